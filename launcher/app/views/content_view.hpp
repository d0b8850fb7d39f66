#pragma once

// The Play tab: Start VR and Stop VR with the session's choices and counters, the installed
// components with Verify, Update Kyv, the Normal hair preparation and the audio test, on the VR
// session and setup controllers. What it shows and enables comes from presentPlay(); the widget
// applies it on every change of either controller and, for the game-folder file tests, when the
// window is activated and once a second.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/models.hpp"
#include "core/base/launcher_error.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/graphics_mode.hpp"
#include "core/environment/quest_device.hpp"
#include "core/session/bridge_snapshot.hpp"
#include "core/session/vr_session_state.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QButtonGroup;

namespace kyv::launcher {

class SetupModel;
class VRSessionModel;
class Workspace;

struct ComponentRow {
  QString title;
  bool ready = false;
  QString status;

  friend bool operator==(const ComponentRow&, const ComponentRow&) = default;
};

// Everything the Play tab is drawn from: the two controllers' published values, the two file tests
// and the page's own values.
struct PlayInputs {
  VRSessionState state;
  std::optional<BridgeSnapshot> snapshot;
  bool hasRunDirectory = false;
  QString audioStatus = QStringLiteral("Off");
  bool sessionBusy = false;
  std::optional<QString> usbSetupIssue;
  VRTransport transport = VRTransport::wifi;
  VRGraphicsMode graphicsMode = VRGraphicsMode::performance;
  QStringList missing;  // of the selected configuration
  std::array<ComponentRow, 5> components;
  bool setupBusy = false;
  double setupProgress = 0;
  QString setupMessage = QStringLiteral("Check your Mac to begin.");
  bool prefsPresent = false;   // "prefs.json" in the regular game folder
  bool kyvExePresent = false;  // Kyv.exe in the regular game folder
  // The page's own values.
  bool hairPreparing = false;
  bool renderScaleResetting = false;
  std::optional<QString> hairMessage;
  std::optional<QString> gameSettingsMessage;
  bool acceptedAppleEngine = false;
};

struct PlayPresentation {
  QString headline;
  bool headlineConnected = false;  // check mark instead of the dotted circle
  std::optional<QString> failure;
  std::optional<QString> missingLine;
  std::optional<QString> usbIssue;  // with "Open USB setup"
  QString graphicsDetail;
  bool graphicsDetailOrange = false;
  bool showsHairBlock = false;
  bool showsHairTerms = false;  // link, acceptance toggle and "Prepare Normal hair"
  bool showsHairProgress = false;
  std::optional<QString> hairMessage;
  std::optional<QString> gameSettingsMessage;
  std::optional<BridgeSnapshot> counters;
  bool showsSetupProgress = false;
  std::optional<QString> setupMessage;
  // Enabled controls.
  bool verify = false;
  bool pickers = false;
  bool openUSBSetup = false;
  bool prepareHair = false;
  bool resetRenderScale = false;
  bool startVR = false;
  bool stopVR = false;
  bool showLogs = false;
  bool updateKyv = false;
  bool audioToggle = false;

  friend bool operator==(const PlayPresentation&, const PlayPresentation&) = default;
};

PlayPresentation presentPlay(const PlayInputs& inputs);

// The headline of the session group.
QString playHeadline(const VRSessionState& state, const std::optional<BridgeSnapshot>& snapshot,
                     bool somethingMissing);

// The address behind "Read the Apple renderer license".
QUrl appleRendererReleasePage();

class ContentView final : public QWidget {
  Q_OBJECT

 public:
  // `resources` is the application's resources folder (the header's icon, Verify and Update Kyv).
  // Without `prepareHair` the Normal hair preparation is the core's `prepareFiles`.
  ContentView(VRSessionModel& session, SetupModel& setup, Workspace& workspace,
              std::filesystem::path resources, NormalHairPrepare prepareHair, std::function<void()> openSetup,
              QWidget* parent = nullptr);
  ~ContentView() override;

  const PlayPresentation& presentation() const { return presentation_; }
  // Starts the Normal hair preparation (nothing without the accepted terms, with a busy session or
  // setup, or while one runs).
  void prepareNormalHair();
  // The Normal hair preparation runs: it holds the installation, so the window keeps the Setup tab
  // from acting meanwhile.
  bool hairPreparing() const { return hairPreparing_; }

 Q_SIGNALS:
  void hairPreparingChanged();

 protected:
  bool event(QEvent* event) override;

 private:
  PlayInputs inputs() const;
  void redraw();
  void setHairPreparing(bool preparing);
  void resetRenderScale();

  VRSessionModel& session_;
  SetupModel& setup_;
  Workspace& workspace_;
  std::filesystem::path resources_;
  NormalHairPrepare prepareHair_;
  std::function<void()> openSetup_;
  // View-local values.
  bool audio_ = false;
  std::optional<QString> gameSettingsMessage_;
  bool renderScaleResetting_ = false;
  bool hairPreparing_ = false;
  std::optional<QString> hairMessage_;
  bool acceptedAppleEngine_ = false;
  // Shared with a running preparation or reset, which outlives neither the page nor its own texts.
  std::shared_ptr<ContentView*> alive_;

  PlayPresentation presentation_;
  QTimer* fileCheck_;
  std::array<QLabel*, 5> componentIcons_{};
  std::array<QLabel*, 5> componentTitles_{};
  std::array<QLabel*, 5> componentStatuses_{};
  QPushButton* verify_;
  QLabel* headlineSymbol_;
  QLabel* headline_;
  QLabel* failure_;
  QLabel* missingLine_;
  QButtonGroup* transport_;
  QWidget* transportRow_;
  QLabel* usbIssue_;
  QPushButton* openUSBSetup_;
  QComboBox* resolution_;
  QButtonGroup* graphics_;
  QWidget* graphicsRow_;
  QLabel* graphicsDetail_;
  QWidget* hairBlock_;
  QWidget* hairTerms_;
  QCheckBox* acceptAppleEngine_;
  QPushButton* prepareHairButton_;
  QProgressBar* hairProgress_;
  QLabel* hairMessageLabel_;
  QPushButton* resetScale_;
  QLabel* gameSettingsLabel_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* showLogs_;
  QPushButton* updateKyv_;
  QProgressBar* setupProgress_;
  QLabel* setupMessage_;
  QCheckBox* audioToggle_;
  QLabel* audioStatus_;
  QWidget* counters_;
  std::array<QLabel*, 3> counterValues_{};
};

}  // namespace kyv::launcher
