#pragma once

// The Play tab: Start VR and Stop VR with the session's choices and counters, on the VR session and
// setup models. `openSetup` selects the Setup tab.

#include <QWidget>

#include <functional>

namespace kyv::launcher {

class SetupModel;
class VRSessionModel;
class Workspace;

class ContentView final : public QWidget {
  Q_OBJECT

 public:
  ContentView(VRSessionModel& session, SetupModel& setup, Workspace& workspace,
              std::function<void()> openSetup, QWidget* parent = nullptr);

 private:
  VRSessionModel& session_;
  SetupModel& setup_;
  Workspace& workspace_;
  std::function<void()> openSetup_;
};

}  // namespace kyv::launcher
