#pragma once

// The Setup tab: the installation brought up step by step on the setup model. The window disables
// the whole page while a VR session is busy.

#include <QWidget>

namespace kyv::launcher {

class SetupModel;
class Workspace;

class SetupView final : public QWidget {
  Q_OBJECT

 public:
  SetupView(SetupModel& setup, Workspace& workspace, QWidget* parent = nullptr);

 private:
  SetupModel& setup_;
  Workspace& workspace_;
};

}  // namespace kyv::launcher
