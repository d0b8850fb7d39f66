/*
 * Builds the main play window and keeps it in step with the shared VR session and setup models.
 * presentPlay is a pure function from a PlayInputs snapshot to a PlayPresentation. redraw gathers
 * inputs(), which also checks two files in the game folder, computes the presentation and applies
 * it. redraw runs on every model signal, on window activation, on local toggles and on a
 * one-second timer. The render scale reset and the Normal hair preparation run as tasks; their
 * results reach the page through the shared `alive_` cell, which the destructor clears so late
 * results are dropped.
 */
#include "app/views/content_view.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/models.hpp"
#include "app/style.hpp"
#include "app/workspace.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/renderer/normal_hair_preparation.hpp"
#include "core/session/vr_session_controller.hpp"

namespace kyv::launcher {

namespace {

using Kind = VRSessionState::Kind;

// Order of the component rows: index i of componentIcons_, componentTitles_, componentStatuses_
// and PlayInputs::components is step i here.
constexpr std::array<InstallationStep, 5> kComponentSteps = {InstallationStep::mac, InstallationStep::whisky,
                                                             InstallationStep::windows,
                                                             InstallationStep::game, InstallationStep::quest};

// Setup's idle greeting; presentPlay hides the setup message while it equals this text and setup
// is not busy.
const QString kFirstSetupMessage = QStringLiteral("Check your Mac to begin.");

using style::toned;
using style::withFont;

// A row of exclusive buttons standing for a segmented picker.
QWidget* segmented(QWidget* parent, const QString& caption, QButtonGroup*& group, const QStringList& titles) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(style::plainLabel(row, caption));
  layout->addSpacing(8);
  group = new QButtonGroup(row);
  group->setExclusive(true);
  for (int index = 0; index < titles.size(); ++index) {
    auto* button = new QPushButton(titles[index], row);
    button->setCheckable(true);
    // Button ids are positions in `titles`, counting from 0, and the exclusive group keeps one
    // button checked at most.
    group->addButton(button, index);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return row;
}

}  // namespace

// Picks the session line from the state alone, except that idle depends on missing components and
// running on the snapshot. Example: running with no snapshot yet gives "Waiting for Quest 3".
QString playHeadline(const VRSessionState& state, const std::optional<BridgeSnapshot>& snapshot,
                     bool somethingMissing) {
  switch (state.kind()) {
    case Kind::idle:
      return somethingMissing ? QStringLiteral("Complete setup to play") : QStringLiteral("Ready to play");
    case Kind::starting:
      return QStringLiteral("Starting VR…");
    case Kind::running:
      return snapshot && snapshot->connected ? QStringLiteral("Quest 3 connected")
                                             : QStringLiteral("Waiting for Quest 3");
    case Kind::stopping:
      return QStringLiteral("Stopping VR…");
    case Kind::failed:
      return QStringLiteral("VR needs attention");
  }
  // Reached only for a kind value outside those listed, which yields an empty headline.
  return {};
}

QUrl appleRendererReleasePage() {
  // The release of the pinned renderer archive that the preparation downloads (same host as its pin).
  return QUrl(QStringLiteral("https://renderer-release.invalid/Game-Porting-Toolkit-3.0-3/"));
}

// Example: idle session, nothing missing, Wi-Fi, setup idle with its greeting, the game's prefs
// and executable present. The presentation then has headline "Ready to play", no failure or
// missing line, and no setup message. verify, the pickers, reset, startVR and update are all on,
// and stopVR is off.
PlayPresentation presentPlay(const PlayInputs& in) {
  PlayPresentation out;
  const bool missing = !in.missing.isEmpty();
  out.headline = playHeadline(in.state, in.snapshot, missing);
  out.headlineConnected = in.snapshot && in.snapshot->connected;
  if (in.state.is(Kind::failed)) out.failure = in.state.sentence();
  if (missing)
    out.missingLine = QStringLiteral("Missing components: ") + in.missing.join(QStringLiteral(", "));
  if (in.transport == VRTransport::usb && in.usbSetupIssue) out.usbIssue = in.usbSetupIssue;
  out.graphicsDetail = detail(in.graphicsMode);
  out.graphicsDetailOrange = in.graphicsMode == VRGraphicsMode::normalHair;
  // Normal hair mode tints the detail orange and opens the hair block.
  out.showsHairBlock = in.graphicsMode == VRGraphicsMode::normalHair;
  // The licence terms and the Prepare button show inside that block only while components are
  // missing.
  out.showsHairTerms = out.showsHairBlock && missing;
  out.showsHairProgress = out.showsHairBlock && in.hairPreparing;
  if (out.showsHairBlock) out.hairMessage = in.hairMessage;
  out.gameSettingsMessage = in.gameSettingsMessage;
  out.counters = in.snapshot;
  out.showsSetupProgress = in.setupBusy;
  // Example: setup idle with "Check your Mac to begin." shows no line; the same text while busy,
  // or any other text, is shown.
  if (in.setupBusy || in.setupMessage != kFirstSetupMessage) out.setupMessage = in.setupMessage;

  const bool busy = in.sessionBusy;
  out.verify = !busy && !in.setupBusy && !in.hairPreparing;
  out.pickers = !busy && !in.hairPreparing;
  out.openUSBSetup = !busy && !in.hairPreparing;
  out.prepareHair = in.acceptedAppleEngine && !in.hairPreparing && !busy && !in.setupBusy;
  // A reset holds the game's preferences until it ends; Start VR would edit them next.
  out.resetRenderScale = !busy && !in.hairPreparing && !in.renderScaleResetting && in.prefsPresent;
  // Besides the reset and preparation, Start waits for setup to finish, needs nothing missing and,
  // on USB, no setup issue.
  out.startVR = !busy && !in.setupBusy && !in.hairPreparing && !in.renderScaleResetting && !missing &&
                !(in.transport == VRTransport::usb && in.usbSetupIssue);
  out.stopVR = busy;
  out.showLogs = in.hasRunDirectory;
  // Update is offered only when the game's executable exists in the game folder.
  out.updateKyv = !busy && !in.setupBusy && !in.hairPreparing && in.kyvExePresent;
  out.audioToggle = !busy;
  return out;
}

// `prepareHair` may be empty. The default runs NormalHairPreparation::prepareFiles on the regular
// configuration and forwards its progress texts to the given callback.
ContentView::ContentView(VRSessionModel& session, SetupModel& setup, Workspace& workspace,
                         std::filesystem::path resources, NormalHairPrepare prepareHair,
                         std::function<void()> openSetup, QWidget* parent)
    : QWidget(parent),
      session_(session),
      setup_(setup),
      workspace_(workspace),
      resources_(std::move(resources)),
      prepareHair_(prepareHair ? std::move(prepareHair)
                               : [](const DevelopmentConfiguration& regular,
                                    const std::function<void(QString)>& progress) {
                                   return NormalHairPreparation::prepareFiles(
                                       regular, [&progress](const QString& text) { progress(text); });
                                 }),
      openSetup_(std::move(openSetup)),
      alive_(std::make_shared<ContentView*>(this)) {
  setObjectName(QStringLiteral("ContentView"));
  auto* column = style::scrollingColumn(*this, 28, 22, true);
  QWidget* page = column->parentWidget();

  // Header.
  auto* header = new QHBoxLayout;
  header->setAlignment(Qt::AlignTop);
  // The icon is optional: without a loadable AppIcon.png in the resources folder the header shows
  // text only.
  QPixmap icon(QString::fromStdString((resources_ / "AppIcon.png").string()));
  if (!icon.isNull()) {
    auto* image = new QLabel(page);
    image->setPixmap(icon.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    header->addWidget(image, 0, Qt::AlignTop);
  }
  auto* headerText = new QVBoxLayout;
  headerText->setSpacing(5);
  headerText->addWidget(
      withFont(style::plainLabel(page, QStringLiteral("KYV for Mac Launcher")), style::titleFont(font())));
  headerText->addWidget(
      toned(style::plainLabel(page, QStringLiteral("Quest 3 · Wi-Fi and USB")), style::Tone::secondary));
  header->addLayout(headerText, 1);
  column->addLayout(header);

  // Installed components.
  auto* components = new QGroupBox(QStringLiteral("Installed components"), page);
  auto* componentColumn = new QVBoxLayout(components);
  componentColumn->setSpacing(6);
  componentColumn->setContentsMargins(8, 8, 8, 8);
  // One row per step, each an icon, a title and a status label; redraw fills icon and status and
  // tints all three.
  for (std::size_t index = 0; index < kComponentSteps.size(); ++index) {
    auto* row = new QHBoxLayout;
    componentIcons_[index] = style::plainLabel(components);
    componentIcons_[index]->setWordWrap(false);
    componentTitles_[index] = style::plainLabel(components, title(kComponentSteps[index]));
    componentTitles_[index]->setWordWrap(false);
    componentStatuses_[index] = style::plainLabel(components);
    componentStatuses_[index]->setWordWrap(false);
    row->addWidget(componentIcons_[index]);
    row->addWidget(componentTitles_[index]);
    row->addStretch(1);
    row->addWidget(componentStatuses_[index]);
    componentColumn->addLayout(row);
  }
  verify_ = new QPushButton(QStringLiteral("Verify"), components);
  verify_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  auto* verifyRow = new QHBoxLayout;
  verifyRow->addWidget(verify_);
  verifyRow->addStretch(1);
  componentColumn->addLayout(verifyRow);
  componentColumn->addWidget(withFont(
      toned(style::plainLabel(components,
                              QStringLiteral("Saved status · No downloads on launch. Verify checks local "
                                             "components only.")),
            style::Tone::secondary),
      style::captionFont(font())));
  column->addWidget(components);

  // Session group.
  auto* sessionBox = new QGroupBox(page);
  auto* sessionColumn = new QVBoxLayout(sessionBox);
  sessionColumn->setSpacing(10);
  sessionColumn->setContentsMargins(10, 10, 10, 10);
  auto* headlineRow = new QHBoxLayout;
  headlineSymbol_ = withFont(style::plainLabel(sessionBox), style::headlineFont(font()));
  headlineSymbol_->setWordWrap(false);
  headline_ = withFont(style::plainLabel(sessionBox), style::headlineFont(font()));
  headlineRow->addWidget(headlineSymbol_);
  headlineRow->addWidget(headline_, 1);
  sessionColumn->addLayout(headlineRow);
  sessionColumn->addWidget(
      toned(style::plainLabel(sessionBox,
                              QStringLiteral("Open Orvo on your Quest 3, then start VR here. Removing your "
                                             "headset leaves the scene open.")),
            style::Tone::secondary));
  failure_ = toned(style::selectableLabel(sessionBox), style::Tone::red);
  sessionColumn->addWidget(failure_);
  missingLine_ = toned(style::plainLabel(sessionBox), style::Tone::orange);
  sessionColumn->addWidget(missingLine_);

  QStringList transports;
  for (VRTransport transport : kAllTransports) transports << title(transport);
  // Ids are positions in kAllTransports, while redraw checks button(int(transport)); the two agree
  // only while that list follows enum order.
  transportRow_ = segmented(sessionBox, QStringLiteral("Connection"), transport_, transports);
  sessionColumn->addWidget(transportRow_);
  usbIssue_ =
      withFont(toned(style::selectableLabel(sessionBox), style::Tone::orange), style::calloutFont(font()));
  sessionColumn->addWidget(usbIssue_);
  openUSBSetup_ = new QPushButton(QStringLiteral("Open USB setup"), sessionBox);
  sessionColumn->addWidget(openUSBSetup_, 0, Qt::AlignLeft);

  auto* resolutionRow = new QHBoxLayout;
  resolutionRow->addWidget(style::plainLabel(sessionBox, QStringLiteral("VR resolution")));
  resolution_ = new QComboBox(sessionBox);
  for (VRResolution resolution : kAllResolutions) resolution_->addItem(title(resolution));
  resolutionRow->addWidget(resolution_);
  resolutionRow->addStretch(1);
  sessionColumn->addLayout(resolutionRow);
  sessionColumn->addWidget(withFont(
      toned(style::plainLabel(sessionBox,
                              QStringLiteral("Lower resolution reduces GPU work and image transfer. Stop "
                                             "VR before changing it; your choice is saved.")),
            style::Tone::secondary),
      style::captionFont(font())));

  QStringList modes;
  // Only modes available for VR get buttons, so a button's id is the mode's position among the
  // offered modes, not among kAllGraphicsModes.
  for (VRGraphicsMode mode : kAllGraphicsModes)
    if (availableForVR(mode)) modes << title(mode);
  graphicsRow_ = segmented(sessionBox, QStringLiteral("Graphics"), graphics_, modes);
  sessionColumn->addWidget(graphicsRow_);
  graphicsDetail_ = withFont(style::plainLabel(sessionBox), style::captionFont(font()));
  sessionColumn->addWidget(graphicsDetail_);

  hairBlock_ = new QWidget(sessionBox);
  auto* hairColumn = new QVBoxLayout(hairBlock_);
  hairColumn->setContentsMargins(0, 0, 0, 0);
  hairColumn->setSpacing(10);
  hairColumn->addWidget(withFont(
      style::plainLabel(hairBlock_,
                        QStringLiteral("Normal hair uses the full Kyv hairstyle set and scene simulation. "
                                       "It keeps a separate Windows environment while using your "
                                       "installed game, scenes and Quest setup.")),
      style::calloutFont(font())));
  hairTerms_ = new QWidget(hairBlock_);
  auto* termsColumn = new QVBoxLayout(hairTerms_);
  termsColumn->setContentsMargins(0, 0, 0, 0);
  QLabel* licence = style::linkLabel(hairTerms_, QStringLiteral("Read the Apple renderer license"));
  connect(licence, &QLabel::linkActivated, this,
          [this] { workspace_.openWebPage(appleRendererReleasePage()); });
  termsColumn->addWidget(licence);
  acceptAppleEngine_ =
      new QCheckBox(QStringLiteral("I accept the Apple renderer license for this installation"), hairTerms_);
  termsColumn->addWidget(acceptAppleEngine_);
  prepareHairButton_ = new QPushButton(QStringLiteral("Prepare Normal hair"), hairTerms_);
  prepareHairButton_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  termsColumn->addWidget(prepareHairButton_, 0, Qt::AlignLeft);
  hairColumn->addWidget(hairTerms_);
  hairProgress_ = new QProgressBar(hairBlock_);
  hairProgress_->setRange(0, 0);
  hairProgress_->setTextVisible(false);
  hairColumn->addWidget(hairProgress_);
  hairMessageLabel_ = withFont(style::selectableLabel(hairBlock_), style::calloutFont(font()));
  hairColumn->addWidget(hairMessageLabel_);
  sessionColumn->addWidget(hairBlock_);

  resetScale_ = new QPushButton(QStringLiteral("Reset Kyv render scale"), sessionBox);
  resetScale_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  sessionColumn->addWidget(resetScale_, 0, Qt::AlignLeft);
  gameSettingsLabel_ = withFont(style::selectableLabel(sessionBox), style::captionFont(font()));
  sessionColumn->addWidget(gameSettingsLabel_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  start_ = new QPushButton(QStringLiteral("Start VR"), sessionBox);
  start_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  start_->setDefault(true);
  stop_ = new QPushButton(QStringLiteral("Stop VR"), sessionBox);
  stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  showLogs_ = new QPushButton(QStringLiteral("Show logs"), sessionBox);
  showLogs_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  actions->addWidget(start_);
  actions->addWidget(stop_);
  actions->addStretch(1);
  actions->addWidget(showLogs_);
  sessionColumn->addSpacing(8);
  sessionColumn->addLayout(actions);
  updateKyv_ = new QPushButton(QStringLiteral("Update Kyv"), sessionBox);
  updateKyv_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  sessionColumn->addWidget(updateKyv_, 0, Qt::AlignLeft);
  sessionColumn->addWidget(withFont(
      toned(style::plainLabel(
                sessionBox,
                QStringLiteral("Updates use the official Kyv updater in a separate copy. Only the latest "
                               "game backup is kept; older backups are removed after a successful "
                               "update.")),
            style::Tone::secondary),
      style::captionFont(font())));
  setupProgress_ = new QProgressBar(sessionBox);
  // A range of 0 to 1000 lets redraw show the fraction in steps of a tenth of a percent.
  setupProgress_->setRange(0, 1000);
  setupProgress_->setTextVisible(false);
  sessionColumn->addWidget(setupProgress_);
  setupMessage_ =
      withFont(toned(style::selectableLabel(sessionBox), style::Tone::secondary), style::captionFont(font()));
  sessionColumn->addWidget(setupMessage_);
  column->addWidget(sessionBox);

  // Audio test.
  auto* audioBox = new QGroupBox(QStringLiteral("Audio test"), page);
  auto* audioColumn = new QVBoxLayout(audioBox);
  audioColumn->setSpacing(8);
  audioColumn->setContentsMargins(8, 8, 8, 8);
  audioToggle_ = new QCheckBox(QStringLiteral("Capture audio from Kyv only"), audioBox);
  audioColumn->addWidget(audioToggle_);
  audioColumn->addWidget(withFont(
      toned(style::plainLabel(audioBox,
                              QStringLiteral("macOS may ask for audio capture permission. Enable this before "
                                             "starting a test. No BlackHole is required.")),
            style::Tone::secondary),
      style::calloutFont(font())));
  audioStatus_ = withFont(style::selectableLabel(audioBox), style::calloutFont(font()));
  audioColumn->addWidget(audioStatus_);
  column->addWidget(audioBox);

  // Counters.
  counters_ = new QWidget(page);
  auto* counterColumn = new QVBoxLayout(counters_);
  counterColumn->setContentsMargins(0, 0, 0, 0);
  auto* counterRow = new QHBoxLayout;
  counterRow->setSpacing(28);
  const QString captions[] = {QStringLiteral("Game images"), QStringLiteral("Encoded images"),
                              QStringLiteral("Skipped images")};
  // Three fixed counters: images written, encoded and dropped, filled in that order by redraw.
  for (int index = 0; index < 3; ++index) {
    auto* metric = new QVBoxLayout;
    metric->setSpacing(4);
    QFont digits = style::title2Font(font());
    // The monospace hint keeps the digits aligned as the numbers change.
    digits.setStyleHint(QFont::Monospace);
    counterValues_[index] = withFont(style::plainLabel(counters_), digits);
    metric->addWidget(counterValues_[index]);
    metric->addWidget(withFont(toned(style::plainLabel(counters_, captions[index]), style::Tone::secondary),
                               style::captionFont(font())));
    counterRow->addLayout(metric);
  }
  counterRow->addStretch(1);
  counterColumn->addLayout(counterRow);
  counterColumn->addWidget(withFont(
      toned(style::plainLabel(counters_,
                              QStringLiteral("These counters show activity, not headset FPS or confirmed "
                                             "delivery.")),
            style::Tone::secondary),
      style::captionFont(font())));
  column->addWidget(counters_);
  column->addStretch(1);
  column->addWidget(withFont(
      toned(style::plainLabel(
                page, QStringLiteral("Open Orvo in your headset before starting. Setup changes require "
                                     "VR to be stopped.")),
            style::Tone::secondary),
      style::calloutFont(font())));

  // Actions.
  VRSessionController& controller = session_.controller();
  SetupController& setupController = setup_.controller();
  connect(verify_, &QPushButton::clicked, this,
          [this, &setupController] { setup_.start(setupController.verify(resources_)); });
  connect(transport_, &QButtonGroup::idClicked, this,
          [&controller](int index) { controller.setTransport(kAllTransports.at(index)); });
  connect(resolution_, &QComboBox::activated, this,
          [&controller](int index) { controller.setResolution(kAllResolutions.at(index)); });
  connect(graphics_, &QButtonGroup::idClicked, this, [&controller](int index) {
    // Rebuilds the same filtered list the buttons were made from, so the clicked id maps back to
    // that button's mode.
    std::vector<VRGraphicsMode> offered;
    for (VRGraphicsMode mode : kAllGraphicsModes)
      if (availableForVR(mode)) offered.push_back(mode);
    controller.setGraphicsMode(offered.at(index));
  });
  connect(openUSBSetup_, &QPushButton::clicked, this, [this] {
    // The setup opener is optional; without one the click does nothing.
    if (openSetup_) openSetup_();
  });
  connect(acceptAppleEngine_, &QCheckBox::toggled, this, [this](bool on) {
    acceptedAppleEngine_ = on;
    redraw();
  });
  connect(prepareHairButton_, &QPushButton::clicked, this, &ContentView::prepareNormalHair);
  connect(resetScale_, &QPushButton::clicked, this, &ContentView::resetRenderScale);
  connect(start_, &QPushButton::clicked, this, [this, &controller] { controller.start(audio_); });
  connect(stop_, &QPushButton::clicked, this, [this] { session_.stop(); });
  connect(showLogs_, &QPushButton::clicked, this, [this, &controller] {
    if (controller.runDirectory()) workspace_.openFolder(*controller.runDirectory());
  });
  connect(updateKyv_, &QPushButton::clicked, this, [this, &setupController] {
    // Like Verify, the update goes through setup_.start, and its progress reaches the page through
    // the setup controller's signals.
    setup_.start(setupController.installGame(resources_, std::nullopt, true));
  });
  connect(audioToggle_, &QCheckBox::toggled, this, [this](bool on) {
    // Unlike the Hair Test page, this page redraws on the toggle, though presentPlay reads no
    // audio flag.
    audio_ = on;
    redraw();
  });

  // Any change of the session or the setup controller redraws the whole page; redraw recomputes
  // everything, so signal order does not matter.
  for (auto signal : {&VRSessionController::transportChanged, &VRSessionController::resolutionChanged,
                      &VRSessionController::graphicsModeChanged, &VRSessionController::stateChanged,
                      &VRSessionController::snapshotChanged, &VRSessionController::runDirectoryChanged,
                      &VRSessionController::audioStatusChanged, &VRSessionController::busyChanged})
    connect(&controller, signal, this, &ContentView::redraw);
  for (auto signal :
       {&SetupController::completedChanged, &SetupController::busyChanged, &SetupController::progressChanged,
        &SetupController::messageChanged, &SetupController::activeStepChanged,
        &SetupController::statusStepChanged, &SetupController::configuredQuestChanged})
    connect(&setupController, signal, this, &ContentView::redraw);
  // The game folder's files change outside the launcher too.
  fileCheck_ = new QTimer(this);
  // Once a second the page redraws so the prefs.json and executable checks in inputs() follow
  // changes made outside; each tick also rereads every model.
  fileCheck_->setInterval(1000);
  connect(fileCheck_, &QTimer::timeout, this, &ContentView::redraw);
  fileCheck_->start();
  redraw();
}

// Clears the shared cell so task callbacks that arrive later see nullptr and leave the page alone.
ContentView::~ContentView() {
  *alive_ = nullptr;
}

bool ContentView::event(QEvent* event) {
  // Coming back to the window redraws at once instead of waiting for the next timer tick.
  if (event->type() == QEvent::WindowActivate) redraw();
  return QWidget::event(event);
}

PlayInputs ContentView::inputs() const {
  const VRSessionController& session = session_.controller();
  const SetupController& setup = setup_.controller();
  PlayInputs in;
  in.state = session.state();
  in.snapshot = session.snapshot();
  in.hasRunDirectory = session.runDirectory().has_value();
  in.audioStatus = session.audioStatus();
  in.sessionBusy = session.busy();
  in.usbSetupIssue = session.usbSetupIssue();
  in.transport = session.transport();
  in.graphicsMode = session.graphicsMode();
  // Missing components come from the selected configuration, while the game folder checked below
  // comes from configuration().
  in.missing = session.selectedConfiguration().missing();
  for (std::size_t index = 0; index < kComponentSteps.size(); ++index)
    in.components[index] = {title(kComponentSteps[index]), setup.ready(kComponentSteps[index]),
                            setup.status(kComponentSteps[index])};
  in.setupBusy = setup.busy();
  in.setupProgress = setup.progress();
  in.setupMessage = setup.message();
  // Errors from exists are discarded and count as absent, which disables the reset and the update.
  std::error_code ignored;
  const std::filesystem::path& game = session.configuration().game();
  in.prefsPresent = std::filesystem::exists(game / "prefs.json", ignored);
  in.kyvExePresent = std::filesystem::exists(game / "Kyv.exe", ignored);
  in.hairPreparing = hairPreparing_;
  in.renderScaleResetting = renderScaleResetting_;
  in.hairMessage = hairMessage_;
  in.gameSettingsMessage = gameSettingsMessage_;
  in.acceptedAppleEngine = acceptedAppleEngine_;
  return in;
}

void ContentView::redraw() {
  const PlayInputs in = inputs();
  presentation_ = presentPlay(in);
  const PlayPresentation& p = presentation_;

  for (std::size_t index = 0; index < in.components.size(); ++index) {
    const ComponentRow& row = in.components[index];
    // Ready rows show a green check; others show an open circle, with all three labels in the
    // secondary tone.
    const style::Tone tone = row.ready ? style::Tone::green : style::Tone::secondary;
    componentIcons_[index]->setText(row.ready ? style::kCheckSymbol : style::kOpenSymbol);
    componentStatuses_[index]->setText(row.status);
    for (QLabel* label : {componentIcons_[index], componentTitles_[index], componentStatuses_[index]})
      style::setTone(*label, tone);
  }
  verify_->setEnabled(p.verify);

  headlineSymbol_->setText(p.headlineConnected ? style::kCheckSymbol : style::kDottedSymbol);
  headline_->setText(p.headline);
  failure_->setVisible(p.failure.has_value());
  failure_->setText(p.failure.value_or(QString()));
  missingLine_->setVisible(p.missingLine.has_value());
  missingLine_->setText(p.missingLine.value_or(QString()));

  // The button with this id exists while the transport's integer value is a position in
  // kAllTransports.
  transport_->button(int(in.transport))->setChecked(true);
  usbIssue_->setVisible(p.usbIssue.has_value());
  usbIssue_->setText(p.usbIssue.value_or(QString()));
  openUSBSetup_->setVisible(p.usbIssue.has_value());
  openUSBSetup_->setEnabled(p.openUSBSetup);
  resolution_->setCurrentIndex(int(session_.controller().resolution()));
  // Counts offered modes the same way the buttons were made, so button(offered) is the current
  // mode's button; a mode not offered leaves no button checked.
  int offered = 0;
  for (VRGraphicsMode mode : kAllGraphicsModes) {
    if (!availableForVR(mode)) continue;
    if (mode == in.graphicsMode) graphics_->button(offered)->setChecked(true);
    ++offered;
  }
  for (QAbstractButton* button : transport_->buttons()) button->setEnabled(p.pickers);
  for (QAbstractButton* button : graphics_->buttons()) button->setEnabled(p.pickers);
  resolution_->setEnabled(p.pickers);
  graphicsDetail_->setText(p.graphicsDetail);
  style::setTone(*graphicsDetail_, p.graphicsDetailOrange ? style::Tone::orange : style::Tone::secondary);

  hairBlock_->setVisible(p.showsHairBlock);
  hairTerms_->setVisible(p.showsHairTerms);
  prepareHairButton_->setEnabled(p.prepareHair);
  hairProgress_->setVisible(p.showsHairProgress);
  hairMessageLabel_->setVisible(p.hairMessage.has_value());
  hairMessageLabel_->setText(p.hairMessage.value_or(QString()));

  resetScale_->setEnabled(p.resetRenderScale);
  gameSettingsLabel_->setVisible(p.gameSettingsMessage.has_value());
  gameSettingsLabel_->setText(p.gameSettingsMessage.value_or(QString()));
  start_->setEnabled(p.startVR);
  stop_->setEnabled(p.stopVR);
  showLogs_->setEnabled(p.showLogs);
  updateKyv_->setEnabled(p.updateKyv);
  setupProgress_->setVisible(p.showsSetupProgress);
  // The fraction is clamped first; for example 0.4237 becomes 423 of 1000, and 1.7 becomes 1000.
  setupProgress_->setValue(int(std::clamp(in.setupProgress, 0.0, 1.0) * 1000));
  setupMessage_->setVisible(p.setupMessage.has_value());
  setupMessage_->setText(p.setupMessage.value_or(QString()));

  audioToggle_->setEnabled(p.audioToggle);
  audioStatus_->setText(QStringLiteral("Status: ") + in.audioStatus);
  counters_->setVisible(p.counters.has_value());
  // The counter labels keep their last texts while hidden and are written only when a snapshot
  // exists.
  if (p.counters) {
    const QLocale locale;
    // Counters use the user's locale, so 12345 may read "12,345".
    counterValues_[0]->setText(locale.toString(qulonglong(p.counters->framesWritten)));
    counterValues_[1]->setText(locale.toString(qulonglong(p.counters->framesEncoded)));
    counterValues_[2]->setText(locale.toString(qulonglong(p.counters->framesDropped)));
  }
}

void ContentView::resetRenderScale() {
  // A second click during a reset is ignored; the button is also disabled then through
  // resetRenderScale.
  if (renderScaleResetting_) return;
  renderScaleResetting_ = true;
  // Redrawing before the task starts disables Start VR and the reset button while the preferences
  // are held.
  redraw();
  startTask(session_.controller().resetGameRenderScale(),
            std::function<void(Result<void>)>([page = alive_](Result<void> reset) {
              ContentView* view = *page;
              if (view == nullptr) return;
              view->renderScaleResetting_ = false;
              // Success gives a fixed hint; failure shows the error's description in the same
              // label.
              view->gameSettingsMessage_ =
                  reset ? QStringLiteral("Kyv render scale is 100%. Start VR to check the picture.")
                        : reset.error().description();
              view->redraw();
            }));
}

namespace {

// The preparation's task: the blocking work on a worker thread, its texts and outcome back on the
// main thread, written only while the page still exists.
Task<void> runNormalHairPreparation(std::shared_ptr<ContentView*> page, NormalHairPrepare prepare,
                                    DevelopmentConfiguration regular,
                                    std::function<void(ContentView&, std::optional<QString>, bool)> show) {
  // Progress may be reported from the worker thread, so each text is queued to the application
  // object and shown on the main thread.
  const std::function<void(QString)> progress = [page, show](QString text) {
    QMetaObject::invokeMethod(
        qApp,
        [page, show, text = std::move(text)] {
          // A progress text replaces the message and keeps the preparing flag true; it is dropped
          // if the page is gone.
          if (*page) show(**page, text, true);
        },
        Qt::QueuedConnection);
  };
  // A named awaitable: GCC 12 mishandles temporaries inside a co_await expression.
  auto work =
      onWorkerThread<Result<void>>([prepare, regular, progress] { return prepare(regular, progress); });
  const Result<void> outcome = co_await std::move(work);
  // The page was destroyed during the work: the outcome is dropped.
  if (!*page) co_return;
  // The final text ends the preparing state, on success with a hint and on failure with the
  // error's description.
  show(**page,
       outcome ? QStringLiteral("Normal hair is ready. Open Orvo, then Start VR.")
               : outcome.error().description(),
       false);
}

}  // namespace

void ContentView::prepareNormalHair() {
  // Kept even though the button is disabled in the same cases, so a direct call cannot start a
  // second preparation or one during a session or setup.
  if (!acceptedAppleEngine_) return;
  if (hairPreparing_ || session_.controller().busy() || setup_.busy()) return;
  // The message is set before the flag so the first redraw already shows it.
  hairMessage_ = QStringLiteral("Preparing Normal hair…");
  setHairPreparing(true);
  startTask(runNormalHairPreparation(alive_, prepareHair_, session_.controller().configuration(),
                                     [](ContentView& view, std::optional<QString> text, bool stillPreparing) {
                                       view.hairMessage_ = std::move(text);
                                       view.setHairPreparing(stillPreparing);
                                     }));
}

void ContentView::setHairPreparing(bool preparing) {
  // The page redraws on every call, but hairPreparingChanged is emitted only when the flag
  // actually flips; repeated progress texts with true do not emit it.
  const bool changed = hairPreparing_ != preparing;
  hairPreparing_ = preparing;
  redraw();
  if (changed) Q_EMIT hairPreparingChanged();
}

}  // namespace kyv::launcher
