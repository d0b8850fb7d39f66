/*
 * Adapts a VRSessionController it owns to VRSessionModel, forwarding its busyChanged signal and
 * each call.
 */
#include "app/session_link.hpp"

namespace kyv::launcher {

SessionLink::SessionLink(std::unique_ptr<VRSessionController> controller, QObject* parent)
    : VRSessionModel(parent), controller_(std::move(controller)) {
  connect(controller_.get(), &VRSessionController::busyChanged, this, &VRSessionModel::busyChanged);
}

}  // namespace kyv::launcher
