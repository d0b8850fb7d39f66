#pragma once

// The VR session controller as the window and the quit see it.

#include <memory>

#include "app/models.hpp"
#include "core/session/vr_session_controller.hpp"

namespace kyv::launcher {

class SessionLink final : public VRSessionModel {
 public:
  explicit SessionLink(std::unique_ptr<VRSessionController> controller, QObject* parent = nullptr);

  VRSessionController& controller() const override { return *controller_; }
  bool busy() const override { return controller_->busy(); }
  void stop() override { controller_->stop(); }
  void setResolution(VRResolution resolution) override { controller_->setResolution(resolution); }

 private:
  std::unique_ptr<VRSessionController> controller_;
};

}  // namespace kyv::launcher
