#pragma once

// A stand-in for the VR session controller until the application is built on it: never busy, so
// quitting ends at once and "Stop VR" stays greyed out.

#include "app/models.hpp"

namespace kyv::launcher {

class IdleSessionModel final : public VRSessionModel {
 public:
  bool busy() const override { return false; }
  void stop() override {}
  void setResolution(VRResolution) override {}
};

}  // namespace kyv::launcher
