#pragma once

// Stand-ins for the VR session controller and the setup controller until the application is built
// on them: nothing is ever busy, so quitting ends at once and "Stop VR" stays greyed out.

#include "app/models.hpp"

namespace kyv::launcher {

class IdleSessionModel final : public VRSessionModel {
 public:
  bool busy() const override { return false; }
  void stop() override {}
  void setResolution(VRResolution) override {}
};

class IdleSetupModel final : public SetupModel {
 public:
  bool busy() const override { return false; }
  void cancelForQuit() override {}
};

}  // namespace kyv::launcher
