#pragma once

// The system's request to quit (SIGTERM at logout, SIGINT from a terminal) taken on the main thread
// like the Quit command, so that a busy session is stopped before the launcher ends.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kyv::launcher {

class TerminationSignals final : public QObject {
 public:
  // One per process; `request` runs on this object's thread for each signal.
  explicit TerminationSignals(std::function<void()> request, QObject* parent = nullptr);
  ~TerminationSignals() override;

 private:
  std::function<void()> request_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kyv::launcher
