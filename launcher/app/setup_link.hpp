#pragma once

// The setup controller as the window and the quit see it. Setup operations are started here, as
// tasks on the main thread whose handles only this link keeps, so that a quit can cancel the one
// that runs: the runner then ends its command's process group and the Wine server of its prefix.

#include <memory>
#include <vector>

#include "app/models.hpp"
#include "core/base/task.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

class SetupLink final : public SetupModel {
 public:
  explicit SetupLink(std::unique_ptr<SetupController> controller, QObject* parent = nullptr);

  SetupController& controller() const override { return *controller_; }
  void start(Task<void> operation) override;

  bool busy() const override { return controller_->busy(); }
  void cancelForQuit() override;

 private:
  std::unique_ptr<SetupController> controller_;
  std::vector<TaskHandle> running_;
};

}  // namespace kyv::launcher
