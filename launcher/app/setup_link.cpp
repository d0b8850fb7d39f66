/*
 * Owns the setup controller and the handles of the tasks it starts, so cancelForQuit can cancel
 * those still running.
 */
#include "app/setup_link.hpp"

#include <algorithm>

namespace kyv::launcher {

SetupLink::SetupLink(std::unique_ptr<SetupController> controller, QObject* parent)
    : SetupModel(parent), controller_(std::move(controller)) {
  connect(controller_.get(), &SetupController::busyChanged, this, &SetupModel::busyChanged);
}

void SetupLink::start(Task<void> operation) {
  // Finished handles are dropped before each new start, so the list only grows with tasks that may
  // still run.
  std::erase_if(running_, [](const TaskHandle& handle) { return handle.finished(); });
  running_.push_back(startTask(std::move(operation)));
}

void SetupLink::cancelForQuit() {
  for (const TaskHandle& handle : running_) {
    if (!handle.finished()) handle.cancel();
  }
}

}  // namespace kyv::launcher
