/*
 * Builds the Hair Test window and keeps it in step with three models: the shared VR session
 * controller, a setup controller owned by the page for the Wi-Fi trust step, and the test copy's
 * preparation model. presentHairTest is a pure function from a HairTestInputs snapshot to a
 * HairTestPresentation of flags and texts. redraw gathers inputs(), computes the presentation and
 * applies it to the widgets. Every model signal, the licence box and the address field lead to
 * redraw. Long actions run as tasks started from button handlers, and readiness is checked again
 * when the page is shown or its window activated.
 */
#include "app/views/apple_hair_test_view.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs.hpp"
#include "app/models.hpp"
#include "app/style.hpp"
#include "app/workspace.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/renderer/hair_test_preparation.hpp"
#include "core/session/vr_session_controller.hpp"

namespace kyv::launcher {

namespace {

using style::toned;
using style::withFont;

// Creates a titled group box and hands its vertical layout back through `column`, so the caller
// fills that layout and adds the returned box to the outer column.
QGroupBox* group(QWidget* parent, const QString& title, QVBoxLayout*& column) {
  auto* box = new QGroupBox(title, parent);
  column = new QVBoxLayout(box);
  column->setSpacing(10);
  column->setContentsMargins(8, 8, 8, 8);
  return box;
}

// The trust step on the page's own setup controller, then the readiness refresh, whatever the
// outcome. Not cancelled when the page goes.
Task<void> trustAndRefresh(QPointer<AppleHairTestView> view, QString address,
                           std::filesystem::path resources) {
  // The trust step receives the address already trimmed by saveQuestAddress and the folder that
  // holds the engine.
  auto trust = view->questSetup().trustWiFi(std::move(address), std::move(resources));
  co_await std::move(trust);
  // After the wait the QPointer is null if the page was destroyed in the meantime, and the
  // readiness refresh is then skipped.
  if (view) view->preparation().refreshReadiness();
}

// Wraps the preparation's own task so the Prepare button can hand it to startTask; the preparation
// reads the configuration through the getter given in the constructor.
Task<void> prepareCopy(QPointer<AppleHairTestView> view) {
  auto prepare = view->preparation().prepare();
  co_await std::move(prepare);
}

}  // namespace

QUrl appleEngineLicencePage() {
  // The release of the pinned renderer archive that the preparation downloads (same host as its pin).
  return QUrl(QStringLiteral("https://renderer-release.invalid/Game-Porting-Toolkit-3.0-3/"));
}

// Pure mapping with no widget access. Example: licence accepted, copy verified, nothing missing,
// no preparation, session or trust step running, transport USB with a setup issue. prepare and
// verify are then on and ready is true. usbIssue carries the issue text, and startVR is off
// because usbBlocked holds.
HairTestPresentation presentHairTest(const HairTestInputs& in) {
  HairTestPresentation out;
  const bool missing = !in.missing.isEmpty();
  const bool usbBlocked = in.transport == VRTransport::usb && in.usbSetupIssue;
  // Preparing needs the licence box ticked and no preparation or VR session running.
  out.prepare = in.accepted && !in.preparing && !in.sessionBusy;
  out.showsProgress = in.preparing;
  // Ready needs both a passed verification and an empty missing list; either one alone leaves the
  // orange needs-preparation line.
  out.ready = in.verified && !missing;
  out.verify = !in.preparing && !in.sessionBusy;
  // Example: missing {"Game", "Quest"} gives "Start VR is unavailable. Missing: Game, Quest.".
  if (missing)
    out.missingLine = QStringLiteral("Start VR is unavailable. Missing: ") +
                      in.missing.join(QStringLiteral(", ")) + QStringLiteral(".");
  out.showsPreparingHint = in.preparing;
  // The transport can only change while neither the session nor the trust step is busy.
  out.connectionPicker = !in.sessionBusy && !in.questSetupBusy;
  // The USB issue is shown only while USB is the chosen transport; on Wi-Fi it stays hidden even
  // when the session still reports one.
  if (usbBlocked) out.usbIssue = in.usbSetupIssue;
  out.showsWiFiRows = in.transport == VRTransport::wifi;
  // The emptiness test does not trim: the step judges the address.
  out.saveAddress = !in.preparing && !in.sessionBusy && !in.questSetupBusy && !in.questAddress.isEmpty();
  // The trust step's message appears only on Wi-Fi and only after the user has saved an address in
  // this page.
  if (out.showsWiFiRows && in.connectionMessageVisible) out.connectionMessage = in.questSetupMessage;
  out.resolutionPicker = !in.sessionBusy;
  out.audioToggle = !in.sessionBusy;
  // Start needs the preparation, session and trust step all idle, a verified copy with nothing
  // missing, and no USB issue when USB is chosen.
  out.startVR =
      !in.preparing && !in.sessionBusy && !in.questSetupBusy && in.verified && !missing && !usbBlocked;
  out.stopVR = in.sessionBusy;
  out.showConnectionLogs = in.hasRunDirectory;
  if (in.state.is(VRSessionState::Kind::failed)) out.failure = in.state.sentence();
  // Without a snapshot the connection block stays hidden and counters stays empty.
  if (in.snapshot) {
    out.connectionLine = in.snapshot->connected
                             ? QStringLiteral("Quest 3 connected")
                             : QStringLiteral("Waiting for Quest 3 — no headset connection yet");
    out.counters = QStringLiteral("Images rendered: ") + QString::number(in.snapshot->framesWritten) +
                   QStringLiteral(" · Encoded: ") + QString::number(in.snapshot->framesEncoded);
  }
  return out;
}

// `controller` below is captured by reference in several lambdas, so the session model must
// outlive this page.
AppleHairTestView::AppleHairTestView(VRSessionModel& session, Workspace& workspace, Dialogs& chooser,
                                     QWidget* parent)
    : QWidget(parent), session_(session), workspace_(workspace) {
  setObjectName(QStringLiteral("AppleHairTestView"));
  VRSessionController& controller = session_.controller();
  // The trust step's layout is built from the configuration as it is now. The preparation, by
  // contrast, reads the configuration afresh through its getter on each use.
  questSetup_ = std::make_unique<SetupController>(InstallationLayout(controller.configuration()));
  preparation_ =
      std::make_unique<HairTestPreparation>([&controller] { return controller.configuration(); }, chooser);

  // scrollingColumn returns the layout inside the scroll area; its parent widget is the page that
  // every content widget is parented to.
  auto* column = style::scrollingColumn(*this, 24, 18, false);
  QWidget* page = column->parentWidget();
  column->addWidget(withFont(style::plainLabel(page, QStringLiteral("KYV for Mac Launcher · Hair Test")),
                             style::titleFont(font())));
  column->addWidget(toned(
      style::plainLabel(page, QStringLiteral("Apple renderer 3.0 · Separate installation · Apple Silicon")),
      style::Tone::secondary));
  column->addWidget(style::plainLabel(
      page,
      QStringLiteral("This build tests visible hair. FPS depends on the scene and hairstyle. Your regular "
                     "launcher, game and settings are kept separately.")));

  // 1. Prepare your test copy.
  QVBoxLayout* first = nullptr;
  column->addWidget(group(page, QStringLiteral("1. Prepare your test copy"), first));
  QWidget* firstBox = first->parentWidget();
  first->addWidget(style::plainLabel(
      firstBox,
      QStringLiteral("Install Kyv with the regular launcher first. This test copies its Game, Windows and "
                     "Quest folders and downloads the separate Apple evaluation engine (about 240 MB).")));
  QLabel* licence = style::linkLabel(firstBox, QStringLiteral("Read the Apple engine license"));
  connect(licence, &QLabel::linkActivated, this,
          [this] { workspace_.openWebPage(appleEngineLicencePage()); });
  first->addWidget(licence);
  acceptToggle_ = new QCheckBox(
      QStringLiteral("I have read and accept the engine license for this evaluation"), firstBox);
  // The flag is stored and the page redrawn so the Prepare button follows the box at once.
  connect(acceptToggle_, &QCheckBox::toggled, this, [this](bool on) {
    accepted_ = on;
    redraw();
  });
  first->addWidget(acceptToggle_);
  prepare_ = new QPushButton(QStringLiteral("Prepare separate test copy"), firstBox);
  // Each click starts a new preparation task; only the button's disabled state during a
  // preparation keeps a second one from starting.
  connect(prepare_, &QPushButton::clicked, this, [this] { startTask(prepareCopy(this)); });
  first->addWidget(prepare_, 0, Qt::AlignLeft);
  progress_ = new QProgressBar(firstBox);
  // A range of 0 to 0 makes the bar an indeterminate busy indicator; it is shown only while
  // preparing.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  first->addWidget(progress_);
  message_ = withFont(style::selectableLabel(firstBox), style::calloutFont(font()));
  first->addWidget(message_);

  // 2. Play and compare.
  QVBoxLayout* second = nullptr;
  column->addWidget(group(page, QStringLiteral("2. Play and compare"), second));
  QWidget* secondBox = second->parentWidget();
  second->addWidget(style::plainLabel(
      secondBox, QStringLiteral("Open Orvo on Quest 3. Use the same scene and resolution on both Macs.")));
  auto* statusRow = new QHBoxLayout;
  readySymbol_ = style::plainLabel(secondBox);
  readySymbol_->setWordWrap(false);
  readyLabel_ = style::plainLabel(secondBox);
  verify_ = new QPushButton(QStringLiteral("Verify"), secondBox);
  // Verify only asks for a readiness check; the result reaches the page through the preparation's
  // verifiedChanged and missingChanged signals.
  connect(verify_, &QPushButton::clicked, this, [this] { preparation_->refreshReadiness(); });
  statusRow->addWidget(readySymbol_);
  statusRow->addWidget(readyLabel_, 1);
  statusRow->addWidget(verify_);
  second->addLayout(statusRow);
  missingBlock_ = new QWidget(secondBox);
  auto* missingColumn = new QVBoxLayout(missingBlock_);
  missingColumn->setContentsMargins(0, 0, 0, 0);
  missingLine_ = toned(style::selectableLabel(missingBlock_), style::Tone::orange);
  missingColumn->addWidget(missingLine_);
  missingColumn->addWidget(withFont(
      style::plainLabel(
          missingBlock_,
          QStringLiteral("Accept the engine license above, click Prepare separate test copy and select "
                         "the regular installation folder containing Game, Windows and Quest. Existing "
                         "test files are reused.")),
      style::calloutFont(font())));
  second->addWidget(missingBlock_);
  preparingHint_ =
      withFont(style::plainLabel(secondBox, QStringLiteral("Start VR becomes available when preparation "
                                                           "finishes.")),
               style::calloutFont(font()));
  second->addWidget(preparingHint_);

  auto* transportRow = new QHBoxLayout;
  transportRow->setSpacing(0);
  transportRow->addWidget(style::plainLabel(secondBox, QStringLiteral("Connection")));
  transportRow->addSpacing(8);
  transport_ = new QButtonGroup(secondBox);
  // Button ids are the enum's integer values, which redraw uses to check the current transport. A
  // click maps its id back through kAllTransports.at, so both paths rely on kAllTransports listing
  // transports in enum order.
  for (VRTransport transport : kAllTransports) {
    auto* button = new QPushButton(title(transport), secondBox);
    button->setCheckable(true);
    transport_->addButton(button, int(transport));
    transportRow->addWidget(button);
  }
  transportRow->addStretch(1);
  connect(transport_, &QButtonGroup::idClicked, this,
          [&controller](int index) { controller.setTransport(kAllTransports.at(index)); });
  second->addLayout(transportRow);
  usbIssue_ =
      withFont(toned(style::selectableLabel(secondBox), style::Tone::orange), style::calloutFont(font()));
  second->addWidget(usbIssue_);

  wifiRows_ = new QWidget(secondBox);
  auto* wifi = new QVBoxLayout(wifiRows_);
  wifi->setContentsMargins(0, 0, 0, 0);
  wifi->addWidget(withFont(
      style::plainLabel(wifiRows_,
                        QStringLiteral("Both devices must use the same local network. If Quest is waiting, "
                                       "stop VR and enter the current IP shown in Orvo.")),
      style::calloutFont(font())));
  auto* addressRow = new QHBoxLayout;
  questAddress_ = new QLineEdit(wifiRows_);
  questAddress_->setPlaceholderText(QStringLiteral("Quest IP address"));
  // Typing redraws so Save Quest address enables as soon as the field is non-empty.
  connect(questAddress_, &QLineEdit::textChanged, this, &AppleHairTestView::redraw);
  saveAddress_ = new QPushButton(QStringLiteral("Save Quest address"), wifiRows_);
  connect(saveAddress_, &QPushButton::clicked, this, &AppleHairTestView::saveQuestAddress);
  addressRow->addWidget(questAddress_, 1);
  addressRow->addWidget(saveAddress_);
  wifi->addLayout(addressRow);
  connectionMessage_ = withFont(style::selectableLabel(wifiRows_), style::calloutFont(font()));
  wifi->addWidget(connectionMessage_);
  second->addWidget(wifiRows_);

  auto* resolutionRow = new QHBoxLayout;
  resolutionRow->addWidget(style::plainLabel(secondBox, QStringLiteral("Resolution")));
  resolution_ = new QComboBox(secondBox);
  // The combo index is the position in kAllResolutions, and redraw selects int(resolution), so the
  // list order must match the enum values.
  for (VRResolution resolution : kAllResolutions) resolution_->addItem(title(resolution));
  connect(resolution_, &QComboBox::activated, this,
          [&controller](int index) { controller.setResolution(kAllResolutions.at(index)); });
  resolutionRow->addWidget(resolution_);
  resolutionRow->addStretch(1);
  second->addLayout(resolutionRow);
  audioToggle_ = new QCheckBox(QStringLiteral("Capture Kyv audio"), secondBox);
  // The capture choice is read only when Start VR is clicked, so toggling needs no redraw.
  connect(audioToggle_, &QCheckBox::toggled, this, [this](bool on) { audio_ = on; });
  second->addWidget(audioToggle_);

  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(QStringLiteral("Start VR"), secondBox);
  start_->setDefault(true);
  connect(start_, &QPushButton::clicked, this, [this, &controller] { controller.start(audio_); });
  stop_ = new QPushButton(QStringLiteral("Stop VR"), secondBox);
  connect(stop_, &QPushButton::clicked, this, [this] { session_.stop(); });
  auto* showFolder = new QPushButton(QStringLiteral("Show test folder"), secondBox);
  connect(showFolder, &QPushButton::clicked, this,
          [this, &controller] { workspace_.openFolder(controller.configuration().root()); });
  showConnectionLogs_ = new QPushButton(QStringLiteral("Show connection logs"), secondBox);
  connect(showConnectionLogs_, &QPushButton::clicked, this, [this, &controller] {
    // There may be no run directory before a first session; the button is then also disabled
    // through showConnectionLogs.
    if (controller.runDirectory()) workspace_.openFolder(*controller.runDirectory());
  });
  for (QPushButton* button : {start_, stop_, showFolder, showConnectionLogs_}) buttons->addWidget(button);
  buttons->addStretch(1);
  second->addLayout(buttons);
  failure_ = toned(style::selectableLabel(secondBox), style::Tone::red);
  second->addWidget(failure_);
  connectionBlock_ = new QWidget(secondBox);
  auto* connection = new QVBoxLayout(connectionBlock_);
  connection->setContentsMargins(0, 0, 0, 0);
  connectionLine_ = style::plainLabel(connectionBlock_);
  counters_ = withFont(style::plainLabel(connectionBlock_), style::captionFont(font()));
  connection->addWidget(connectionLine_);
  connection->addWidget(counters_);
  second->addWidget(connectionBlock_);
  second->addWidget(withFont(
      style::plainLabel(secondBox,
                        QStringLiteral("Stop VR before switching launchers. Updating or removing this test "
                                       "app does not remove your regular installation.")),
      style::captionFont(font())));
  column->addStretch(1);

  // Any change of the session, the trust step or the preparation redraws the whole page. redraw
  // recomputes everything from scratch, so the order in which signals arrive does not matter.
  for (auto signal : {&VRSessionController::transportChanged, &VRSessionController::resolutionChanged,
                      &VRSessionController::stateChanged, &VRSessionController::snapshotChanged,
                      &VRSessionController::runDirectoryChanged, &VRSessionController::busyChanged})
    connect(&controller, signal, this, &AppleHairTestView::redraw);
  for (auto signal : {&SetupController::busyChanged, &SetupController::messageChanged})
    connect(questSetup_.get(), signal, this, &AppleHairTestView::redraw);
  for (auto signal : {&HairTestPreparation::preparingChanged, &HairTestPreparation::messageChanged,
                      &HairTestPreparation::missingChanged, &HairTestPreparation::verifiedChanged})
    connect(preparation_.get(), signal, this, &AppleHairTestView::redraw);
  // The first redraw sets every widget from the models' current state before the page is shown.
  redraw();
}

AppleHairTestView::~AppleHairTestView() = default;

void AppleHairTestView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each time the page is shown, readiness is checked again, even during a preparation, unlike the
  // activation path below.
  preparation_->refreshReadiness();
}

bool AppleHairTestView::event(QEvent* event) {
  // Returning to the window checks readiness again, since the test copy's files can change
  // meanwhile; during a preparation the check is skipped.
  if (event->type() == QEvent::WindowActivate && !preparation_->preparing()) preparation_->refreshReadiness();
  return QWidget::event(event);
}

void AppleHairTestView::saveQuestAddress() {
  // The message row is switched on before the step starts so its messages appear; nothing in this
  // page switches it off again.
  connectionMessageVisible_ = true;
  redraw();
  // The engine's parent folder is the resources folder the trust step needs.
  const std::filesystem::path resources = session_.controller().configuration().engine().parent_path();
  startTask(trustAndRefresh(this, questAddress_->text().trimmed(), resources));
}

// Reads a fresh snapshot of every model and widget value presentHairTest needs; nothing is cached
// between calls.
HairTestInputs AppleHairTestView::inputs() const {
  const VRSessionController& session = session_.controller();
  HairTestInputs in;
  in.preparing = preparation_->preparing();
  in.message = preparation_->message();
  in.missing = preparation_->missing();
  in.verified = preparation_->verified();
  in.sessionBusy = session.busy();
  in.transport = session.transport();
  in.usbSetupIssue = session.usbSetupIssue();
  in.state = session.state();
  in.snapshot = session.snapshot();
  in.hasRunDirectory = session.runDirectory().has_value();
  in.questSetupBusy = questSetup_->busy();
  in.questSetupMessage = questSetup_->message();
  in.accepted = accepted_;
  in.questAddress = questAddress_->text();
  in.connectionMessageVisible = connectionMessageVisible_;
  return in;
}

void AppleHairTestView::redraw() {
  const HairTestInputs in = inputs();
  // The result is kept in presentation_ so the public accessor returns what is on screen.
  presentation_ = presentHairTest(in);
  const HairTestPresentation& p = presentation_;
  prepare_->setEnabled(p.prepare);
  progress_->setVisible(p.showsProgress);
  // The preparation's message is shown as it is, even when empty.
  message_->setText(in.message);
  readySymbol_->setText(p.ready ? style::kCheckSymbol : style::kWarningSymbol);
  readyLabel_->setText(p.ready ? QStringLiteral("Test copy ready")
                               : QStringLiteral("Test copy needs preparation"));
  for (QLabel* label : {readySymbol_, readyLabel_})
    style::setTone(*label, p.ready ? style::Tone::green : style::Tone::orange);
  verify_->setEnabled(p.verify);
  missingBlock_->setVisible(p.missingLine.has_value());
  missingLine_->setText(p.missingLine.value_or(QString()));
  preparingHint_->setVisible(p.showsPreparingHint);
  // The button with this id exists as long as the transport is one of kAllTransports, whose values
  // were used as ids.
  transport_->button(int(in.transport))->setChecked(true);
  for (QAbstractButton* button : transport_->buttons()) button->setEnabled(p.connectionPicker);
  usbIssue_->setVisible(p.usbIssue.has_value());
  usbIssue_->setText(p.usbIssue.value_or(QString()));
  wifiRows_->setVisible(p.showsWiFiRows);
  saveAddress_->setEnabled(p.saveAddress);
  connectionMessage_->setVisible(p.connectionMessage.has_value());
  connectionMessage_->setText(p.connectionMessage.value_or(QString()));
  // The resolution comes straight from the controller, since HairTestInputs has no field for it.
  resolution_->setCurrentIndex(int(session_.controller().resolution()));
  resolution_->setEnabled(p.resolutionPicker);
  audioToggle_->setEnabled(p.audioToggle);
  start_->setEnabled(p.startVR);
  stop_->setEnabled(p.stopVR);
  showConnectionLogs_->setEnabled(p.showConnectionLogs);
  failure_->setVisible(p.failure.has_value());
  failure_->setText(p.failure.value_or(QString()));
  connectionBlock_->setVisible(p.connectionLine.has_value());
  connectionLine_->setText(p.connectionLine.value_or(QString()));
  counters_->setText(p.counters);
}

}  // namespace kyv::launcher
