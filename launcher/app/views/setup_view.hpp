#pragma once

// The Setup tab: the installation brought up step by step on the setup controller, the details of
// the running step (its message, elapsed seconds, download progress, the live command output and
// its log, the Rosetta block) under the row of the step it belongs to, the game menu fonts, the
// headset and the uninstall. What it shows and enables comes from presentSetup(); the widget
// applies it on every change of the controller. The window disables the whole page while a VR
// session is busy.

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/task.hpp"
#include "core/environment/quest_device.hpp"
#include "core/installation/installation_step.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kyv::launcher {

class Dialogs;
class SetupModel;
class Workspace;

struct SetupInputs {
  bool busy = false;
  std::set<InstallationStep> completed;
  double progress = 0;
  QString message;
  std::optional<InstallationStep> activeStep;
  std::optional<InstallationStep> statusStep;
  bool rosettaRequired = false;
  QString commandOutput;
  int commandElapsed = 0;
  bool hasLatestCommandLog = false;
  std::array<QString, 6> statuses;  // status(for:) of each step
  std::array<bool, 6> ready{};      // ready(_:) of each step
  bool systemRegPresent = false;    // "system.reg" in the Windows environment
  // The page's own values.
  bool sdkAccepted = false;
  bool rosettaLicenseAccepted = false;
  bool headsetSelected = false;
  QString headsetIP;
};

enum class StepTone { secondary, green, orange };

struct StepRowPresentation {
  bool ready = false;
  QString status;
  StepTone statusTone = StepTone::secondary;
  std::optional<QString> button;  // title of the row's button
  bool buttonEnabled = false;
  bool showsImport = false;  // "Import copy…"
  bool showsStatusGroup = false;

  friend bool operator==(const StepRowPresentation&, const StepRowPresentation&) = default;
};

struct SetupPresentation {
  bool statusGroupOnTop = false;
  std::array<StepRowPresentation, 6> rows;
  bool verify = false;
  bool repairFonts = false;
  bool findHeadsets = false;
  bool installOrvo = false;
  bool trustQuest = false;
  bool uninstall = false;
  // The details box.
  QString message;
  std::optional<QString> working;  // "Working · Ns on the current command"
  bool showsProgressBar = false;
  bool showsCommandOutput = false;
  bool showsSetupLog = false;
  bool showsRosetta = false;
  bool installRosetta = false;

  friend bool operator==(const SetupPresentation&, const SetupPresentation&) = default;
};

SetupPresentation presentSetup(const SetupInputs& inputs);

// A headset's entry in the picker: model, " · ", serial.
QString headsetEntry(const QuestDevice& device);

QUrl androidSdkTermsPage();
QUrl appleSoftwareLicensePage();

class SetupView final : public QWidget {
  Q_OBJECT

 public:
  // `resources` is the application's resources folder, handed to the operations that need it.
  SetupView(SetupModel& setup, Workspace& workspace, Dialogs& dialogs, std::filesystem::path resources,
            QWidget* parent = nullptr);

  const SetupPresentation& presentation() const { return presentation_; }

 private:
  SetupInputs inputs() const;
  void redraw();
  void importGame();
  // "Find USB headsets": the scan's list replaces the devices; exactly one found is selected.
  static Task<void> scan(QPointer<SetupView> view, bool sdkAccepted);
  void confirmUninstall();

  SetupModel& setup_;
  Workspace& workspace_;
  Dialogs& dialogs_;
  std::filesystem::path resources_;
  // View-local values.
  bool sdkAccepted_ = false;
  bool rosettaLicenseAccepted_ = false;
  std::vector<QuestDevice> devices_;
  std::optional<std::string> selected_;

  SetupPresentation presentation_;
  QVBoxLayout* topSlot_;
  QWidget* statusGroup_;
  std::array<QWidget*, 6> rowWidgets_{};
  std::array<QVBoxLayout*, 6> rowSlots_{};
  std::array<QLabel*, 6> rowIcons_{};
  std::array<QLabel*, 6> rowStatuses_{};
  std::array<QPushButton*, 6> rowButtons_{};
  QPushButton* importButton_;
  QPushButton* verify_;
  QPushButton* repairFonts_;
  QCheckBox* sdkToggle_;
  QPushButton* findHeadsets_;
  QComboBox* headsets_;
  QPushButton* installOrvo_;
  QLineEdit* headsetIP_;
  QPushButton* trustQuest_;
  QPushButton* uninstall_;
  // The details box.
  QLabel* message_;
  QWidget* workingRow_;
  QLabel* working_;
  QProgressBar* progress_;
  QWidget* detailsSection_;
  QToolButton* detailsToggle_;
  QLabel* commandOutput_;
  QPushButton* showSetupLog_;
  QWidget* rosettaBlock_;
  QCheckBox* rosettaToggle_;
  QPushButton* installRosetta_;
};

}  // namespace kyv::launcher
