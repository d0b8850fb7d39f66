#pragma once

// Fakes of the models and the desktop for the tests of the launcher's window and start-up.

#include <QList>
#include <QSettings>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/app_delegate.hpp"
#include "app/models.hpp"
#include "app/workspace.hpp"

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

// A session whose business the test sets; it records what the launcher asked of it.
class FakeSession final : public VRSessionModel {
 public:
  int stops = 0;
  std::vector<VRResolution> resolutions;

  bool busy() const override { return busy_; }
  void stop() override { ++stops; }
  void setResolution(VRResolution resolution) override { resolutions.push_back(resolution); }
  void setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT busyChanged();
  }

 private:
  bool busy_ = false;
};

class FakeSetup final : public SetupModel {
 public:
  int cancels = 0;
  // What cancelling does; nothing by default (a command that does not end).
  std::function<void(FakeSetup&)> onCancel;

  bool busy() const override { return busy_; }
  void cancelForQuit() override {
    ++cancels;
    if (onCancel) onCancel(*this);
  }
  void setBusy(bool busy) {
    busy_ = busy;
    Q_EMIT busyChanged();
  }

 private:
  bool busy_ = false;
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

// The user preferences of the test program, emptied for each test that uses it.
inline void clearPreferences() {
  QSettings().clear();
  QSettings().sync();
}

}  // namespace kyv::launcher::testing
