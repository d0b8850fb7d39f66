/*
 * The Setup tab: a scrolling column with the installation status group, the step rows, and the
 * game menu fonts, Quest 3 and Uninstall groups, all driven by the setup controller held in
 * SetupModel. Every redraw gathers the controller's values and the page's own choices (license
 * toggles, chosen headset, typed address) into SetupInputs. presentSetup turns those into a
 * SetupPresentation, and redraw applies it to the widgets; it runs on each of eleven controller
 * signals and on every page toggle. Buttons pass the controller's tasks to setup_.start, and the
 * headset scan is a coroutine that checks whether the view still exists once it resumes.
 */
#include "app/views/setup_view.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dialogs.hpp"
#include "app/models.hpp"
#include "app/style.hpp"
#include "app/workspace.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace {

using Step = InstallationStep;

using style::toned;
using style::withFont;

// Maps a row's StepTone to a style tone. The secondary case breaks out to the shared return at the
// end, which also covers any value outside the three named ones.
style::Tone toneOf(StepTone tone) {
  switch (tone) {
    case StepTone::green:
      return style::Tone::green;
    case StepTone::orange:
      return style::Tone::orange;
    case StepTone::secondary:
      break;
  }
  return style::Tone::secondary;
}

}  // namespace

// Text of one headset entry in the picker: the model, a middle dot, then the serial, so two
// headsets of the same model can still be told apart.
QString headsetEntry(const QuestDevice& device) {
  return QString::fromStdString(device.model) + QStringLiteral(" · ") + QString::fromStdString(device.serial);
}

QUrl androidSdkTermsPage() {
  return QUrl(QStringLiteral("https://developer.android.com/studio/terms"));
}

QUrl appleSoftwareLicensePage() {
  return QUrl(QStringLiteral("https://www.apple.com/legal/sla/"));
}

// A pure function of its inputs. Each step's button needs the previous step completed and no busy
// command, so the chain runs mac, whisky, windows, game. Example, with completed = {mac} and not
// busy: whisky shows "Install" enabled, windows shows "Prepare" disabled and game shows "Install"
// disabled with Import offered.
SetupPresentation presentSetup(const SetupInputs& in) {
  SetupPresentation out;
  // The status group goes to the top of the page only when no step claims it.
  out.statusGroupOnTop = !in.statusStep.has_value();
  const auto done = [&](Step step) { return in.completed.contains(step); };
  for (Step step : kAllInstallationSteps) {
    StepRowPresentation& row = out.rows[std::size_t(step)];
    row.ready = in.ready[std::size_t(step)];
    row.status = in.statuses[std::size_t(step)];
    // The active step is orange even if it is also ready; otherwise a ready step is green and the
    // rest are secondary.
    row.statusTone = in.activeStep == step ? StepTone::orange
                     : row.ready           ? StepTone::green
                                           : StepTone::secondary;
    // statusStep names at most one step, so at most one row carries the status group.
    row.showsStatusGroup = in.statusStep == step;
    switch (step) {
      case Step::mac:
        row.button = QStringLiteral("Check");
        row.buttonEnabled = !in.busy;
        break;
      case Step::whisky:
        row.button = done(Step::whisky) ? QStringLiteral("Verify") : QStringLiteral("Install");
        row.buttonEnabled = !in.busy && done(Step::mac);
        break;
      case Step::windows:
        row.button = done(Step::windows) ? QStringLiteral("Verify") : QStringLiteral("Prepare");
        row.buttonEnabled = !in.busy && done(Step::whisky);
        break;
      case Step::game:
        row.button = done(Step::game) ? QStringLiteral("Update Kyv") : QStringLiteral("Install");
        row.buttonEnabled = !in.busy && done(Step::windows);
        // Import copy is offered only until the game step is completed; afterwards the row offers
        // only Update Kyv.
        row.showsImport = !done(Step::game);
        break;
      // These rows get no button text and stay disabled; the constructor also creates no button
      // for them.
      case Step::quest:
      case Step::connection:
        break;
    }
  }
  out.verify = !in.busy;
  // Repair fonts also needs system.reg in the Windows prefix, which inputs() checks on disk.
  out.repairFonts = !in.busy && in.systemRegPresent;
  out.findHeadsets = in.sdkAccepted && !in.busy;
  out.installOrvo = in.headsetSelected && !in.busy;
  // Only requires some typed text; judging whether the address is valid is left to the trust step.
  out.trustQuest = !in.busy && !in.headsetIP.isEmpty();
  out.uninstall = !in.busy;

  out.message = in.message;
  // The working line exists only while busy. Example: commandElapsed 12 gives "Working · 12s on
  // the current command".
  if (in.busy) {
    out.working = QStringLiteral("Working · ") + QString::number(in.commandElapsed) +
                  QStringLiteral("s on the current command");
    // The determinate bar appears only for messages starting with "Downloading" or "Removing"; any
    // other busy step shows only the spinner of the working line.
    out.showsProgressBar = in.message.startsWith(QStringLiteral("Downloading")) ||
                           in.message.startsWith(QStringLiteral("Removing"));
  }
  out.showsCommandOutput = !in.commandOutput.isEmpty();
  out.showsSetupLog = in.hasLatestCommandLog;
  out.showsRosetta = in.rosettaRequired;
  // Installing Rosetta needs the license toggle checked as well as an idle controller.
  out.installRosetta = in.rosettaLicenseAccepted && !in.busy;
  return out;
}

SetupView::SetupView(SetupModel& setup, Workspace& workspace, Dialogs& dialogs,
                     std::filesystem::path resources, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      workspace_(workspace),
      dialogs_(dialogs),
      resources_(std::move(resources)) {
  setObjectName(QStringLiteral("SetupView"));
  SetupController& controller = setup_.controller();
  // Widgets are parented to page, the widget that holds the column layout.
  auto* column = style::scrollingColumn(*this, 30, 20, true);
  QWidget* page = column->parentWidget();

  column->addWidget(
      withFont(style::plainLabel(page, QStringLiteral("Set up KYV for Mac")), style::largeTitleFont(font())));
  column->addWidget(toned(
      style::plainLabel(
          page, QStringLiteral("Your existing games and Whisky environments stay in their own folders.")),
      style::Tone::secondary));
  // An empty slot at the top of the page; redraw places the status group here when no step row
  // claims it.
  topSlot_ = new QVBoxLayout;
  topSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(topSlot_);

  // The status group and its details box, moved to where statusStep says.
  auto* statusBox = new QGroupBox(QStringLiteral("Installation status"), page);
  // Kept as a member because redraw moves this one group between the top slot and the row slots
  // rather than building a new one.
  statusGroup_ = statusBox;
  auto* details = new QVBoxLayout(statusBox);
  details->setSpacing(10);
  message_ = style::selectableLabel(statusBox);
  details->addWidget(message_);
  workingRow_ = new QWidget(statusBox);
  auto* workingLine = new QHBoxLayout(workingRow_);
  workingLine->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(workingRow_);
  // A 0..0 range makes QProgressBar show a busy indicator with no value.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumSize(48, 10);
  working_ =
      withFont(toned(style::plainLabel(workingRow_), style::Tone::secondary), style::captionFont(font()));
  workingLine->addWidget(spinner);
  workingLine->addWidget(working_, 1);
  details->addWidget(workingRow_);
  progress_ = new QProgressBar(statusBox);
  // Per-mille range: redraw scales the 0..1 progress by 1000, so 0.4273 becomes 427.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  details->addWidget(progress_);
  detailsSection_ = new QWidget(statusBox);
  auto* detailsColumn = new QVBoxLayout(detailsSection_);
  detailsColumn->setContentsMargins(0, 0, 0, 0);
  detailsToggle_ = new QToolButton(detailsSection_);
  detailsToggle_->setText(QStringLiteral("Installation details"));
  detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle_->setArrowType(Qt::RightArrow);
  detailsToggle_->setCheckable(true);
  detailsToggle_->setAutoRaise(true);
  commandOutput_ = withFont(style::selectableLabel(detailsSection_), style::monospacedCaptionFont(font()));
  // Command output stays hidden until the details toggle is opened; the toggle lambda flips the
  // arrow and the visibility together.
  commandOutput_->setVisible(false);
  detailsColumn->addWidget(detailsToggle_, 0, Qt::AlignLeft);
  detailsColumn->addWidget(commandOutput_);
  connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
    detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    commandOutput_->setVisible(open);
  });
  details->addWidget(detailsSection_);
  showSetupLog_ = new QPushButton(QStringLiteral("Show setup log"), statusBox);
  details->addWidget(showSetupLog_, 0, Qt::AlignLeft);
  connect(showSetupLog_, &QPushButton::clicked, this, [this] {
    // Does nothing when the controller holds no command log.
    if (const auto& log = setup_.controller().latestCommandLog()) workspace_.revealFile(*log);
  });
  rosettaBlock_ = new QWidget(statusBox);
  auto* rosetta = new QVBoxLayout(rosettaBlock_);
  rosetta->setContentsMargins(0, 0, 0, 0);
  rosetta->addWidget(style::plainLabel(
      rosettaBlock_, QStringLiteral("Wine needs Apple's Rosetta 2 to run on Apple Silicon.")));
  QLabel* appleTerms =
      style::linkLabel(rosettaBlock_, QStringLiteral("Read Apple's software license agreements"));
  connect(appleTerms, &QLabel::linkActivated, this,
          [this] { workspace_.openWebPage(appleSoftwareLicensePage()); });
  rosetta->addWidget(appleTerms);
  rosettaToggle_ =
      new QCheckBox(QStringLiteral("I accept Apple's Rosetta 2 software license"), rosettaBlock_);
  // The acceptance lives in the view, not the controller, so redraw must run for the Install
  // Rosetta 2 button to follow it.
  connect(rosettaToggle_, &QCheckBox::toggled, this, [this](bool on) {
    rosettaLicenseAccepted_ = on;
    redraw();
  });
  rosetta->addWidget(rosettaToggle_);
  installRosetta_ = new QPushButton(QStringLiteral("Install Rosetta 2"), rosettaBlock_);
  connect(installRosetta_, &QPushButton::clicked, this,
          [this, &controller] { setup_.start(controller.installRosetta(rosettaLicenseAccepted_)); });
  rosetta->addWidget(installRosetta_, 0, Qt::AlignLeft);
  details->addWidget(rosettaBlock_);

  verify_ = new QPushButton(QStringLiteral("Verify"), page);
  verify_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  connect(verify_, &QPushButton::clicked, this,
          [this, &controller] { setup_.start(controller.verify(resources_)); });
  column->addWidget(verify_, 0, Qt::AlignLeft);
  column->addWidget(withFont(
      toned(style::plainLabel(
                page, QStringLiteral("Saved installation status is shown on launch. Verify checks local "
                                     "files and Windows components; it never downloads or reinstalls "
                                     "them.")),
            style::Tone::secondary),
      style::calloutFont(font())));

  // The step rows.
  for (Step step : kAllInstallationSteps) {
    // Steps index every per-row array by their enum value, the same indexing presentSetup uses for
    // rows.
    const std::size_t index = std::size_t(step);
    auto* row = new QWidget(page);
    auto* rowColumn = new QVBoxLayout(row);
    rowColumn->setContentsMargins(10, 10, 10, 10);
    rowColumn->setSpacing(8);
    auto* line = new QHBoxLayout;
    rowIcons_[index] = style::plainLabel(row);
    rowIcons_[index]->setWordWrap(false);
    auto* rowTitle = style::plainLabel(row, title(step));
    rowTitle->setWordWrap(false);
    rowStatuses_[index] = style::plainLabel(row);
    rowStatuses_[index]->setWordWrap(false);
    line->addWidget(rowIcons_[index]);
    line->addWidget(rowTitle);
    line->addStretch(1);
    line->addWidget(rowStatuses_[index]);
    // Only the game row gets the extra Import button; quest and connection get no button, leaving
    // their rowButtons_ entries null, which redraw checks.
    if (step == Step::game) {
      rowButtons_[index] = new QPushButton(row);
      importButton_ = new QPushButton(QStringLiteral("Import copy…"), row);
      line->addWidget(rowButtons_[index]);
      line->addWidget(importButton_);
    } else if (step != Step::quest && step != Step::connection) {
      rowButtons_[index] = new QPushButton(row);
      line->addWidget(rowButtons_[index]);
    }
    rowColumn->addLayout(line);
    if (step == Step::game) {
      // Under the game row's buttons, aligned with them.
      QLabel* caption = withFont(
          toned(style::plainLabel(
                    row, QStringLiteral("When the official Kyv Updater says installation is complete, "
                                        "close its window. This launcher will verify the game and "
                                        "continue automatically.")),
                style::Tone::secondary),
          style::captionFont(font()));
      caption->setAlignment(Qt::AlignRight);
      rowColumn->addWidget(caption);
    }
    // Each row's slot holds the status group while that step is statusStep.
    rowSlots_[index] = new QVBoxLayout;
    rowSlots_[index]->setContentsMargins(0, 0, 0, 0);
    rowColumn->addLayout(rowSlots_[index]);
    rowWidgets_[index] = row;
    column->addWidget(row);
  }
  connect(rowButtons_[std::size_t(Step::mac)], &QPushButton::clicked, this,
          [&controller] { controller.checkMac(); });
  // Reads the button text from presentation_ as of the last redraw, so the click starts the action
  // the user saw on the button.
  connect(rowButtons_[std::size_t(Step::whisky)], &QPushButton::clicked, this, [this, &controller] {
    // The row offers what the presentation shows: Verify once the step is recorded, else Install.
    const bool verifying = presentation_.rows[std::size_t(Step::whisky)].button == QStringLiteral("Verify");
    setup_.start(verifying ? controller.verify(resources_, Step::whisky) : controller.installWhisky());
  });
  connect(rowButtons_[std::size_t(Step::windows)], &QPushButton::clicked, this, [this, &controller] {
    const bool verifying = presentation_.rows[std::size_t(Step::windows)].button == QStringLiteral("Verify");
    setup_.start(verifying ? controller.verify(resources_, Step::windows)
                           : controller.prepareWindows(resources_));
  });
  // Passes no source folder plus whether the game step is already completed; importGame instead
  // passes the chosen folder and false.
  connect(rowButtons_[std::size_t(Step::game)], &QPushButton::clicked, this, [this, &controller] {
    setup_.start(
        controller.installGame(resources_, std::nullopt, controller.completed().contains(Step::game)));
  });
  connect(importButton_, &QPushButton::clicked, this, &SetupView::importGame);
  // Game menu fonts.
  auto* fonts = new QGroupBox(QStringLiteral("Game menu fonts"), page);
  auto* fontsColumn = new QVBoxLayout(fonts);
  fontsColumn->setSpacing(8);
  fontsColumn->addWidget(style::plainLabel(
      fonts, QStringLiteral(
                 "Arial and Tahoma keep Kyv menu labels visible. Installed fonts are kept when you update "
                 "the game or launcher.")));
  repairFonts_ = new QPushButton(QStringLiteral("Repair fonts"), fonts);
  connect(repairFonts_, &QPushButton::clicked, this,
          [this, &controller] { setup_.start(controller.repairGameFonts(resources_)); });
  fontsColumn->addWidget(repairFonts_, 0, Qt::AlignLeft);
  fontsColumn->addWidget(withFont(
      toned(style::plainLabel(
                fonts, QStringLiteral("Missing Arial fonts use the original Microsoft installer. Accept "
                                      "its license if you wish to continue. If it asks to restart, "
                                      "choose Restart later or No; the launcher restarts its private "
                                      "Windows environment automatically.")),
            style::Tone::secondary),
      style::captionFont(font())));
  column->addWidget(fonts);

  // Quest 3.
  auto* quest = new QGroupBox(QStringLiteral("Quest 3"), page);
  auto* questColumn = new QVBoxLayout(quest);
  questColumn->setSpacing(8);
  questColumn->setContentsMargins(8, 8, 8, 8);
  questColumn->addWidget(withFont(
      style::plainLabel(
          quest, QStringLiteral("Enable Developer Mode in Meta Horizon on your phone. Connect Quest 3 by "
                                "USB and allow USB debugging in the headset.")),
      style::calloutFont(font())));
  sdkToggle_ = new QCheckBox(QStringLiteral("I accept the Android SDK license for Google's tools"), quest);
  connect(sdkToggle_, &QCheckBox::toggled, this, [this](bool on) {
    sdkAccepted_ = on;
    redraw();
  });
  questColumn->addWidget(sdkToggle_);
  QLabel* sdkTerms = style::linkLabel(quest, QStringLiteral("Read Android SDK license"));
  connect(sdkTerms, &QLabel::linkActivated, this, [this] { workspace_.openWebPage(androidSdkTermsPage()); });
  questColumn->addWidget(sdkTerms);
  auto* usbLine = new QHBoxLayout;
  findHeadsets_ = new QPushButton(QStringLiteral("Find USB headsets"), quest);
  headsets_ = new QComboBox(quest);
  headsets_->addItem(QStringLiteral("Choose Quest 3"));
  // Entry 0 is the placeholder and entry i is devices_[i - 1]. Example: with two devices, choosing
  // entry 2 selects devices_[1]. The placeholder or any out-of-range index clears the selection.
  connect(headsets_, &QComboBox::activated, this, [this](int index) {
    if (index <= 0 || std::size_t(index) > devices_.size())
      selected_.reset();
    else
      selected_ = devices_[std::size_t(index) - 1].serial;
    redraw();
  });
  installOrvo_ = new QPushButton(QStringLiteral("Install Orvo"), quest);
  usbLine->addWidget(findHeadsets_);
  usbLine->addWidget(style::plainLabel(quest, QStringLiteral("Headset")));
  usbLine->addWidget(headsets_, 1);
  usbLine->addWidget(installOrvo_);
  questColumn->addLayout(usbLine);
  auto* wifiLine = new QHBoxLayout;
  headsetIP_ = new QLineEdit(quest);
  headsetIP_->setPlaceholderText(QStringLiteral("Quest IP for Wi-Fi (shown in Orvo)"));
  // Redraws on every keystroke so Trust this Quest is enabled exactly while the field holds text.
  connect(headsetIP_, &QLineEdit::textChanged, this, &SetupView::redraw);
  trustQuest_ = new QPushButton(QStringLiteral("Trust this Quest"), quest);
  wifiLine->addWidget(headsetIP_, 1);
  wifiLine->addWidget(trustQuest_);
  questColumn->addLayout(wifiLine);
  questColumn->addWidget(withFont(
      toned(style::plainLabel(
                quest, QStringLiteral("After installation, open Orvo from Unknown Sources in Quest. For "
                                      "Wi-Fi, connect both devices to the same network. USB keeps its "
                                      "own configuration and never falls back to Wi-Fi.")),
            style::Tone::secondary),
      style::captionFont(font())));
  column->addWidget(quest);
  // The scan runs as a coroutine that keeps only a QPointer to this view, so it can tell
  // afterwards whether the page still exists.
  connect(findHeadsets_, &QPushButton::clicked, this, [this] { setup_.start(scan(this, sdkAccepted_)); });
  connect(installOrvo_, &QPushButton::clicked, this, [this, &controller] {
    // Looks up the selected serial in the current device list; if no device carries it, nothing is
    // started.
    for (const QuestDevice& device : devices_) {
      if (selected_ && device.serial == *selected_) {
        setup_.start(controller.installQuest(device, resources_));
        return;
      }
    }
  });
  // The address goes to the step exactly as typed: the step judges it.
  connect(trustQuest_, &QPushButton::clicked, this,
          [this, &controller] { setup_.start(controller.trustWiFi(headsetIP_->text(), resources_)); });

  // Uninstall.
  auto* removal = new QGroupBox(QStringLiteral("Uninstall"), page);
  auto* removalColumn = new QVBoxLayout(removal);
  removalColumn->setSpacing(8);
  removalColumn->addWidget(style::plainLabel(
      removal,
      QStringLiteral("Remove this launcher's Kyv installation, scenes, add-ons, game backups, private "
                     "Windows environment and downloaded Mac components.")));
  removalColumn->addWidget(
      toned(style::plainLabel(
                removal, QStringLiteral("Other Kyv and Whisky installations, Rosetta and Orvo on your Quest "
                                        "stay in place.")),
            style::Tone::secondary));
  // "&&": a single ampersand would mark the next character as the button's shortcut and vanish.
  uninstall_ = new QPushButton(QStringLiteral("Uninstall Kyv && components"), removal);
  style::setTone(*uninstall_, style::Tone::red);
  connect(uninstall_, &QPushButton::clicked, this, &SetupView::confirmUninstall);
  removalColumn->addWidget(uninstall_, 0, Qt::AlignLeft);
  column->addWidget(removal);
  column->addStretch(1);

  // Each of these controller signals triggers a full redraw; a controller value whose signal is
  // missing here would only show up on the next redraw caused by something else.
  for (auto signal :
       {&SetupController::completedChanged, &SetupController::busyChanged, &SetupController::progressChanged,
        &SetupController::messageChanged, &SetupController::activeStepChanged,
        &SetupController::statusStepChanged, &SetupController::rosettaRequiredChanged,
        &SetupController::commandOutputChanged, &SetupController::commandElapsedChanged,
        &SetupController::latestCommandLogChanged, &SetupController::configuredQuestChanged})
    connect(&controller, signal, this, &SetupView::redraw);
  // First draw, so the widgets show the controller's saved state before any signal arrives.
  redraw();
}

// The scan is requested while the view exists, but after the co_await the view may have been
// destroyed, hence the QPointer check. A single found headset is selected automatically. The
// picker is rebuilt with the placeholder first, and it points at the entry whose serial equals
// selected_, or at the placeholder when none matches.
Task<void> SetupView::scan(QPointer<SetupView> view, bool sdkAccepted) {
  auto found = view->setup_.controller().scanQuests(sdkAccepted);
  std::vector<QuestDevice> devices = co_await std::move(found);
  if (!view) co_return;
  view->devices_ = std::move(devices);
  if (view->devices_.size() == 1) view->selected_ = view->devices_.front().serial;
  view->headsets_->clear();
  view->headsets_->addItem(QStringLiteral("Choose Quest 3"));
  int current = 0;
  for (const QuestDevice& device : view->devices_) {
    view->headsets_->addItem(headsetEntry(device));
    if (view->selected_ == device.serial) current = view->headsets_->count() - 1;
  }
  view->headsets_->setCurrentIndex(current);
  view->redraw();
}

// Snapshot of everything presentSetup reads: the controller's published values, each step's status
// and readiness, one file test, and the page's own choices.
SetupInputs SetupView::inputs() const {
  const SetupController& setup = setup_.controller();
  SetupInputs in;
  in.busy = setup.busy();
  in.completed = setup.completed();
  in.progress = setup.progress();
  in.message = setup.message();
  in.activeStep = setup.activeStep();
  in.statusStep = setup.statusStep();
  in.rosettaRequired = setup.rosettaRequired();
  in.commandOutput = setup.commandOutput();
  in.commandElapsed = setup.commandElapsed();
  in.hasLatestCommandLog = setup.latestCommandLog().has_value();
  for (Step step : kAllInstallationSteps) {
    in.statuses[std::size_t(step)] = setup.status(step);
    in.ready[std::size_t(step)] = setup.ready(step);
  }
  std::error_code ignored;
  // The error_code overload makes a filesystem error count as an absent file instead of throwing.
  in.systemRegPresent = std::filesystem::exists(setup.layout().prefix() / "system.reg", ignored);
  in.sdkAccepted = sdkAccepted_;
  in.rosettaLicenseAccepted = rosettaLicenseAccepted_;
  in.headsetSelected = selected_.has_value();
  in.headsetIP = headsetIP_->text();
  return in;
}

// Recomputes the presentation from fresh inputs and stores it, which the whisky and windows
// buttons read later, then applies it to the widgets.
void SetupView::redraw() {
  const SetupInputs in = inputs();
  presentation_ = presentSetup(in);
  const SetupPresentation& p = presentation_;

  // The one status group: at the top, or under the row of the step it belongs to.
  QVBoxLayout* slot = topSlot_;
  for (Step step : kAllInstallationSteps)
    if (p.rows[std::size_t(step)].showsStatusGroup) slot = rowSlots_[std::size_t(step)];
  // Moves the group only when it is not already in the target slot: it is first removed from every
  // slot, so it never sits in two layouts, then added and shown.
  if (slot->indexOf(statusGroup_) < 0) {
    topSlot_->removeWidget(statusGroup_);
    for (QVBoxLayout* other : rowSlots_) other->removeWidget(statusGroup_);
    slot->addWidget(statusGroup_);
    statusGroup_->show();
  }

  for (Step step : kAllInstallationSteps) {
    const std::size_t index = std::size_t(step);
    const StepRowPresentation& row = p.rows[index];
    rowIcons_[index]->setText(row.ready ? style::kCheckSymbol : style::kOpenSymbol);
    style::setTone(*rowIcons_[index], row.ready ? style::Tone::green : style::Tone::secondary);
    rowStatuses_[index]->setText(row.status);
    style::setTone(*rowStatuses_[index], toneOf(row.statusTone));
    // Null for the quest and connection rows, which have no button.
    if (QPushButton* button = rowButtons_[index]) {
      button->setText(row.button.value_or(QString()));
      button->setEnabled(row.buttonEnabled);
    }
  }
  const StepRowPresentation& game = p.rows[std::size_t(Step::game)];
  importButton_->setVisible(game.showsImport);
  // Import follows the game button's enabled state, so it too waits for the windows step and an
  // idle controller.
  importButton_->setEnabled(game.buttonEnabled);

  verify_->setEnabled(p.verify);
  repairFonts_->setEnabled(p.repairFonts);
  findHeadsets_->setEnabled(p.findHeadsets);
  installOrvo_->setEnabled(p.installOrvo);
  trustQuest_->setEnabled(p.trustQuest);
  uninstall_->setEnabled(p.uninstall);

  message_->setText(p.message);
  workingRow_->setVisible(p.working.has_value());
  working_->setText(p.working.value_or(QString()));
  progress_->setVisible(p.showsProgressBar);
  // Clamped before scaling: a progress of 1.2 draws as 1000 and -0.1 as 0.
  progress_->setValue(int(std::clamp(in.progress, 0.0, 1.0) * 1000));
  detailsSection_->setVisible(p.showsCommandOutput);
  // Set even while hidden, so opening the details toggle shows the latest output.
  commandOutput_->setText(in.commandOutput);
  showSetupLog_->setVisible(p.showsSetupLog);
  rosettaBlock_->setVisible(p.showsRosetta);
  installRosetta_->setEnabled(p.installRosetta);
}

// A cancelled folder choice starts nothing. The chosen folder goes to installGame as the source,
// with false as the third argument.
void SetupView::importGame() {
  const std::optional<std::filesystem::path> folder = dialogs_.chooseFolder(
      QStringLiteral("Choose your existing Kyv folder. The launcher creates a separate copy."), {});
  if (!folder) return;
  setup_.start(setup_.controller().installGame(resources_, *folder, false));
}

// Shows the managed root folder in the confirmation text; the removal starts only when the user
// confirms with Uninstall.
void SetupView::confirmUninstall() {
  const QString root = QString::fromStdString(setup_.controller().layout().root().string());
  const Alert alert{
      QStringLiteral("Permanently remove Kyv and its components?"),
      QStringLiteral(
          "This permanently deletes the launcher's game, including scenes, add-ons and backups, and its "
          "private Mac components from:\n\n") +
          root + QStringLiteral("\n\nOther Kyv and Whisky installations stay untouched."),
      QStringLiteral("Cancel"), QStringLiteral("Uninstall")};
  if (!dialogs_.confirm(alert)) return;
  setup_.start(setup_.controller().uninstallManagedInstallation());
}

}  // namespace kyv::launcher
