#pragma once

// The launcher window on a real setup controller whose installation lives in a temporary folder,
// for the tests of the Setup tab: the page, its buttons and status group, and screenshots.

#include <QGroupBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/launcher_window.hpp"
#include "app/setup_link.hpp"
#include "app/views/setup_view.hpp"
#include "app_test_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

struct SetupWindow {
  // What the test puts into the temporary folder before the controller loads the installation
  // ("Root" in it).
  using Preparation = std::function<void(const std::filesystem::path& folder)>;

  // With a setup record: the record and what the controller checks of its steps at load.
  explicit SetupWindow(const char* record = nullptr)
      : SetupWindow(record ? Preparation([record](const std::filesystem::path& folder) {
          writeFile(folder / "Root/installation.json", record);
          for (const char* program :
               {"Applications/Whisky.app/Contents/MacOS/Whisky", "Libraries/Wine/bin/wine"})
            executable(folder / "Root" / program, "");
          writeFile(folder / "Root/Windows/system.reg", "WINE REGISTRY Version 2\n");
        })
                           : Preparation()) {}

  // `qtDialogs`: the window asks with Qt's own dialogs instead of the scripted answers.
  explicit SetupWindow(const Preparation& prepare, bool qtDialogs = false)
      : link([&] {
          if (prepare) prepare(temp.path());
          return std::make_unique<SetupController>(InstallationLayout(temp / "Root"));
        }()),
        updates(
            "1.2.3", [](auto) {},
            ServiceSettings{"updates.test", QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}}),
        window(false, session, &link, updates, workspace, qtDialogs ? nullptr : &dialogs,
               temp / "Resources") {}

  SetupView& page() const { return *window.findChild<SetupView*>(); }
  SetupController& controller() const { return link.controller(); }
  QPushButton* button(const QString& text) const {
    for (QPushButton* candidate : page().findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }
  QGroupBox* group(const QString& title) const {
    for (QGroupBox* box : page().findChildren<QGroupBox*>())
      if (box->title() == title) return box;
    return nullptr;
  }
  QGroupBox* statusGroup() const { return group("Installation status"); }
  // `showing`: a part of the page scrolled into view first.
  void screenshot(const char* name, QWidget* showing = nullptr) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    if (showing) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      page().findChild<QScrollArea*>()->ensureWidgetVisible(showing, 0, 10);
    }
    EXPECT_TRUE(saveScreenshot(window, name));
  }

  TempFolder temp;
  FakeSession session;
  SetupLink link;
  RecordingWorkspace workspace;
  ScriptedDialogs dialogs;
  LauncherUpdateChecker updates;
  LauncherWindow window;
};

}  // namespace kyv::launcher::testing
