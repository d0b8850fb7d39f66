#pragma once

// The Hair Test build's whole window: prepare a separate test copy, then play and compare, on the
// application's VR session model.

#include <QWidget>

namespace kyv::launcher {

class VRSessionModel;
class Workspace;

class AppleHairTestView final : public QWidget {
  Q_OBJECT

 public:
  AppleHairTestView(VRSessionModel& session, Workspace& workspace, QWidget* parent = nullptr);

 private:
  VRSessionModel& session_;
  Workspace& workspace_;
};

}  // namespace kyv::launcher
