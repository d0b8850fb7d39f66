#pragma once

// What the window, its commands and the quit path use of the launcher's two long-lived models: the
// VR session controller and the setup controller. The window and the delegate see only these; the
// application builds them around the real controllers.

#include <QObject>

#include "core/graphics_mode.hpp"

namespace kyv::launcher {

class VRSessionModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starting, running, stopping or cleaning up.
  virtual bool busy() const = 0;
  // Ends the session; returns at once, the clean-up follows.
  virtual void stop() = 0;
  // Saved in the user preferences as "vrEyeResolution".
  virtual void setResolution(VRResolution resolution) = 0;

 Q_SIGNALS:
  void busyChanged();
};

class SetupModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // A setup operation runs.
  virtual bool busy() const = 0;
  // Quitting: ends the running command through the runner's cancellation (its process group and
  // the Wine server of its Windows environment), so nothing keeps changing the installation once
  // its locks are gone. The step then ends and `busy` goes false.
  virtual void cancelForQuit() = 0;

 Q_SIGNALS:
  void busyChanged();
};

}  // namespace kyv::launcher
