#pragma once

// What the window, its commands and the quit path use of the launcher's two long-lived models: the
// VR session controller and the setup controller. The window and the delegate see these; the pages
// read the controllers behind them, and the application builds both around the real controllers.

#include <QObject>
#include <QString>

#include <functional>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/graphics_mode.hpp"

namespace kyv::launcher {

class SetupController;
class VRSessionController;

// The one-time build of the Normal hair environment from the regular configuration: blocking, run on
// a worker thread; `progress` may be called from that thread.
using NormalHairPrepare = std::function<Result<void>(const DevelopmentConfiguration& regular,
                                                     const std::function<void(QString)>& progress)>;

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
  // The controller the pages show and act on.
  virtual VRSessionController& controller() const = 0;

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
  // The controller the pages show.
  virtual SetupController& controller() const = 0;
  // Starts an operation of the controller; the pages keep no handle and wait for nothing.
  virtual void start(Task<void> operation) = 0;

 Q_SIGNALS:
  void busyChanged();
};

}  // namespace kyv::launcher
