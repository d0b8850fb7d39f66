#pragma once

// Fakes of the models and the desktop for the tests of the launcher's window and start-up.

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QSettings>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/dialogs.hpp"
#include "app/models.hpp"
#include "app/workspace.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/session/vr_session_controller.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

// What the launcher asked the desktop to open, in order.
class RecordingWorkspace final : public Workspace {
 public:
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
  QList<QUrl> pages;

  void openFolder(const std::filesystem::path& folder) override { folders.push_back(folder); }
  void revealFile(const std::filesystem::path& file) override { files.push_back(file); }
  void openWebPage(const QUrl& address) override { pages.push_back(address); }
};

// Fixed answers to the window's questions, and the questions asked.
class ScriptedDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> folder;
  bool accept = false;
  std::vector<QString> folderMessages;
  std::vector<Alert> alerts;

  std::optional<std::filesystem::path> chooseFolder(const QString& message,
                                                    const std::filesystem::path&) override {
    folderMessages.push_back(message);
    return folder;
  }
  bool confirm(const Alert& alert) override {
    alerts.push_back(alert);
    return accept;
  }
};

// A session whose business the test sets; it records what the launcher asked of it. Its pages show
// an idle controller of an empty installation.
class FakeSession final : public VRSessionModel {
 public:
  int stops = 0;
  std::vector<VRResolution> resolutions;

  bool busy() const override { return busy_; }
  void stop() override { ++stops; }
  void setResolution(VRResolution resolution) override { resolutions.push_back(resolution); }
  VRSessionController& controller() const override { return *controller_; }
  void setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT busyChanged();
  }

 private:
  bool busy_ = false;
  TempFolder folder_;
  std::unique_ptr<VRSessionController> controller_ = std::make_unique<VRSessionController>(
      DevelopmentConfiguration(InstallationLayout(folder_ / "installation"), folder_ / "Resources"), nullptr);
};

class FakeSetup final : public SetupModel {
 public:
  int cancels = 0;
  int starts = 0;
  // The operations started, not run: a test runs one to see what it does.
  std::vector<Task<void>> operations;
  // What cancelling does; nothing by default (a command that does not end).
  std::function<void(FakeSetup&)> onCancel;

  bool busy() const override { return busy_; }
  void cancelForQuit() override {
    ++cancels;
    if (onCancel) onCancel(*this);
  }
  SetupController& controller() const override { return *controller_; }
  void start(Task<void> operation) override {
    ++starts;
    operations.push_back(std::move(operation));
  }
  void setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT busyChanged();
  }

 private:
  bool busy_ = false;
  TempFolder folder_;
  std::unique_ptr<SetupController> controller_ =
      std::make_unique<SetupController>(InstallationLayout(folder_ / "installation"));
};

// Waits that the test lets pass by hand: the delegate's clock.
class ManualClock {
 public:
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> then;
  };
  std::vector<Pending> pending;

  AppDelegate::Wait wait() {
    return [this](std::chrono::milliseconds delay, std::function<void()> then) {
      pending.push_back({delay, std::move(then)});
    };
  }
  // Lets the wait of `delay` end.
  void pass(std::chrono::milliseconds delay) {
    for (auto& wait : pending) {
      if (wait.delay == delay && wait.then) std::exchange(wait.then, nullptr)();
    }
  }
};

// Saves a picture of the window once its pending layout requests have run (a page that just
// changed what it shows is laid out again on the next pass of the event loop).
inline bool saveScreenshot(QWidget& window, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  QDir().mkpath(KYV_SCREENSHOT_DIR);
  return window.grab().save(QStringLiteral(KYV_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// The user preferences of the test program, emptied for each test that uses it.
inline void clearPreferences() {
  QSettings().clear();
  QSettings().sync();
}

}  // namespace kyv::launcher::testing
