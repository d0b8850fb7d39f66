#pragma once

// The Hair Test build's whole window: prepare a separate test copy, then play and compare, on the
// application's VR session, a setup controller of its own for the Wi-Fi trust step and the test
// copy's preparation model. What it shows and enables comes from presentHairTest(); the widget
// applies it on every change of the models, and refreshes readiness when the window is activated
// (unless a preparation runs).

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/environment/quest_device.hpp"
#include "core/session/bridge_snapshot.hpp"
#include "core/session/vr_session_state.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kyv::launcher {

class Dialogs;
class HairTestPreparation;
class SetupController;
class VRSessionModel;
class Workspace;

struct HairTestInputs {
  // The preparation model.
  bool preparing = false;
  QString message;
  QStringList missing;
  bool verified = false;
  // The session.
  bool sessionBusy = false;
  VRTransport transport = VRTransport::wifi;
  std::optional<QString> usbSetupIssue;
  VRSessionState state;
  std::optional<BridgeSnapshot> snapshot;
  bool hasRunDirectory = false;
  // The trust step's controller.
  bool questSetupBusy = false;
  QString questSetupMessage;
  // The page's own values.
  bool accepted = false;
  QString questAddress;
  bool connectionMessageVisible = false;
};

struct HairTestPresentation {
  bool prepare = false;
  bool showsProgress = false;
  bool ready = false;  // "Test copy ready" in green, else "Test copy needs preparation" in orange
  bool verify = false;
  std::optional<QString> missingLine;  // with the instruction below it
  bool showsPreparingHint = false;
  bool connectionPicker = false;
  std::optional<QString> usbIssue;
  bool showsWiFiRows = false;
  bool saveAddress = false;
  std::optional<QString> connectionMessage;
  bool resolutionPicker = false;
  bool audioToggle = false;
  bool startVR = false;
  bool stopVR = false;
  bool showConnectionLogs = false;
  std::optional<QString> failure;
  std::optional<QString> connectionLine;  // with the counters
  QString counters;

  friend bool operator==(const HairTestPresentation&, const HairTestPresentation&) = default;
};

HairTestPresentation presentHairTest(const HairTestInputs& inputs);

// The address behind "Read the Apple engine license".
QUrl appleEngineLicencePage();

class AppleHairTestView final : public QWidget {
  Q_OBJECT

 public:
  // `chooser` asks for the regular installation folder.
  AppleHairTestView(VRSessionModel& session, Workspace& workspace, Dialogs& chooser,
                    QWidget* parent = nullptr);
  ~AppleHairTestView() override;

  const HairTestPresentation& presentation() const { return presentation_; }
  HairTestPreparation& preparation() const { return *preparation_; }
  SetupController& questSetup() const { return *questSetup_; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  HairTestInputs inputs() const;
  void redraw();
  void saveQuestAddress();

  VRSessionModel& session_;
  Workspace& workspace_;
  std::unique_ptr<SetupController> questSetup_;
  std::unique_ptr<HairTestPreparation> preparation_;
  // View-local values.
  bool accepted_ = false;
  bool audio_ = false;
  bool connectionMessageVisible_ = false;

  HairTestPresentation presentation_;
  QCheckBox* acceptToggle_;
  QPushButton* prepare_;
  QProgressBar* progress_;
  QLabel* message_;
  QLabel* readySymbol_;
  QLabel* readyLabel_;
  QPushButton* verify_;
  QWidget* missingBlock_;
  QLabel* missingLine_;
  QLabel* preparingHint_;
  QButtonGroup* transport_;
  QLabel* usbIssue_;
  QWidget* wifiRows_;
  QLineEdit* questAddress_;
  QPushButton* saveAddress_;
  QLabel* connectionMessage_;
  QComboBox* resolution_;
  QCheckBox* audioToggle_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* showConnectionLogs_;
  QLabel* failure_;
  QWidget* connectionBlock_;
  QLabel* connectionLine_;
  QLabel* counters_;
};

}  // namespace kyv::launcher
