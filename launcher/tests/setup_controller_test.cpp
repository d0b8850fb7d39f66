// The setup controller's start-up and step bookkeeping over small installation fixtures.

#include <gtest/gtest.h>

#include <functional>

#include "core/base/lock_file.hpp"
#include "core/installation/setup_controller.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runTask;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using Step = InstallationStep;

// kLoaded is the start-up message when the record reads cleanly and holds no failure; tests
// compare against it to show that nothing replaced the start-up text.
const QString kLoaded =
    QStringLiteral("Saved installation status loaded. Verify checks local components without downloading.");
// The reason shown at start, and returned by mark, when the record's schema is higher than this
// controller reads; the tests use schema 2 for it.
const QString kNewer = QStringLiteral("This setup record requires a newer launcher.");
// One client whose "trusted" is the JSON boolean true: the smallest session content that
// hasQuestConfiguration accepts, as the HeadsetConfiguration cases show.
constexpr const char* kTrustedSession = R"({"client_connections":{"quest3.manual":{"trusted":true}}})";
// The text a rejected Wi-Fi address produces; tests expect it both as the shown message and inside
// the saved "failure" field.
const QString kBadAddress = QStringLiteral("Enter the Quest's local IPv4 address, for example 192.168.1.25.");

// Mode 0755 matters: component checks count a file only when it is executable, so a plain
// writeFile would leave the component missing.
void makeExecutable(const fs::path& file) {
  writeFile(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms(0755));
}

// Each test gets a fresh temporary folder; the installation root is its "Root" child, which is not
// created up front, so tests can check what the controller itself creates.
class Setup : public ::testing::Test {
 protected:
  // Every path the tests read or write comes from this layout, so they agree with where the
  // controller looks.
  InstallationLayout layout() const { return InstallationLayout(temp / "Root"); }
  void writeRecord(const std::string& json) { writeFile(layout().state(), json); }
  // Every component of the first three steps present on disk.
  void installComponents() {
    // The Whisky binary and wine need the executable bit, while system.reg and Kyv.exe only need
    // to exist, as the Windows-step cases below confirm.
    makeExecutable(layout().whisky() / "Contents/MacOS/Whisky");
    makeExecutable(layout().wine());
    writeFile(layout().prefix() / "system.reg", "");
    writeFile(layout().game() / "Kyv.exe", "");
  }
  // treeContents over this folder is how several tests prove that a step changed nothing on disk.
  TempFolder temp;
};

// With no record on disk the controller starts valid and empty, and its constructor creates
// nothing: the root still does not exist afterwards.
TEST_F(Setup, FirstStartHasAFreshValidRecordAndWritesNothing) {
  SetupController setup(layout());
  EXPECT_TRUE(setup.recordValid());
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_EQ(setup.message(), kLoaded);
  EXPECT_FALSE(setup.busy());
  EXPECT_EQ(setup.progress(), 0.0);
  EXPECT_FALSE(setup.activeStep());
  EXPECT_FALSE(setup.statusStep());
  EXPECT_FALSE(setup.configuredQuest());
  EXPECT_FALSE(fs::exists(layout().root()));
}

// A saved failure replaces kLoaded as the start-up message while completed steps still load; with
// no failureStep saved, the text is shown without a step title in front.
TEST_F(Setup, SavedFailureIsTheMessage) {
  writeRecord(
      R"({"schema":1,"completed":["mac"],"failure":"Setup took too long. Check the setup log and retry."})");
  SetupController setup(layout());
  EXPECT_EQ(setup.message(), QStringLiteral("Setup took too long. Check the setup log and retry."));
  EXPECT_EQ(setup.completed(), std::set<Step>{Step::mac});
}

// No component files exist, so whisky, windows and game drop out of completed(), while mac, quest
// and connection stay; the record file stays byte for byte as written.
TEST_F(Setup, StepsWhoseComponentsAreGoneAreShownMissingButStaySaved) {
  const std::string saved =
      R"({"schema":1,"completed":["mac","whisky","windows","game","quest","connection"]})";
  writeRecord(saved);
  SetupController setup(layout());
  EXPECT_EQ(setup.completed(), (std::set<Step>{Step::mac, Step::quest, Step::connection}));
  EXPECT_EQ(readFile(layout().state()), saved);

  // The next successful mark publishes the whole record again.
  ASSERT_TRUE(setup.mark(Step::mac));
  // Six, not four: the three steps hidden at start come back because the rewrite starts from the
  // saved list.
  EXPECT_EQ(setup.completed().size(), 6u);
}

// Each case builds its own layout with windows saved as completed; only the case with an
// executable wine and an existing system.reg keeps windows in completed().
TEST_F(Setup, WindowsStepNeedsBothWineAndTheRegistry) {
  struct Case {
    const char* name;
    bool wineExecutable;
    bool systemReg;
    bool windowsShown;
  };
  const std::vector<Case> cases = {
      {"both", true, true, true},
      {"no system.reg", true, false, false},
      {"wine not executable", false, true, false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const InstallationLayout l(folder / "Root");
    writeFile(l.state(), R"({"schema":1,"completed":["windows"]})");
    // wine is always written and only its mode varies, so the second case isolates system.reg and
    // the third isolates the executable bit.
    writeFile(l.wine(), "#!/bin/sh\n");
    if (c.wineExecutable) fs::permissions(l.wine(), fs::perms(0755));
    if (c.systemReg) writeFile(l.prefix() / "system.reg", "");
    SetupController setup(l);
    EXPECT_EQ(setup.completed().contains(Step::windows), c.windowsShown) << c.name;
  }
}

// A schema-2 record makes the controller invalid: nothing shows as completed, the trusted session
// is not reported by configuredQuest, and neither failed nor mark writes the file.
TEST_F(Setup, NewerRecordStaysUntouchedWhateverTheStepsDo) {
  const std::string newer = R"({"schema":2,"completed":["mac","hair"]})";
  writeRecord(newer);
  writeFile(layout().pairing() / "session.json", kTrustedSession);
  SetupController setup(layout());
  EXPECT_FALSE(setup.recordValid());
  EXPECT_EQ(setup.message(), kNewer);
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_FALSE(setup.configuredQuest());

  setup.beginStep(Step::quest);
  // failed still changes the shown message while the record is untrusted; the file comparison
  // further down shows it wrote nothing.
  setup.failed(InstallationError::message(
      QStringLiteral("Enter the Quest's local IPv4 address, for example 192.168.1.25.")));
  EXPECT_EQ(setup.message(),
            QStringLiteral("Enter the Quest's local IPv4 address, for example 192.168.1.25."));
  // mark refuses with an error whose description is kNewer and publishes nothing.
  const auto marked = setup.mark(Step::quest);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().description(), kNewer);
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_EQ(readFile(layout().state()), newer);

  // Removing the installation replaces it on purpose.
  ASSERT_TRUE(setup.resetInstallationAfterRemoval());
  // After the reset the record is an empty schema-1 record and the controller is valid, so the
  // next mark succeeds.
  EXPECT_TRUE(setup.recordValid());
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":[]})");
  ASSERT_TRUE(setup.mark(Step::mac));
}

// While the saved record cannot be trusted, every step refuses before it changes anything: the
// reason stays shown, and nothing is installed, locked or written.
TEST_F(Setup, NoStepStartsWhileTheRecordCannotBeTrusted) {
  installComponents();
  // An empty session object: no headset counts as configured.
  writeFile(layout().pairing() / "session.json", "{}");
  const fs::path resources = temp / "Resources";
  // The streamer exists and is executable, so any refusal below comes from the record and not from
  // a missing resource.
  makeExecutable(resources / "Engine/kyv-streamer");
  struct Case {
    const char* name;
    // Each case wraps one step as a Task<void> so a single loop can drive them all through
    // runTask.
    std::function<Task<void>(SetupController&)> run;
  };
  const Case cases[] = {
      {"Install Whisky", [](SetupController& setup) { return setup.installWhisky(); }},
      {"Install Rosetta", [](SetupController& setup) { return setup.installRosetta(true); }},
      {"Prepare Windows", [&](SetupController& setup) { return setup.prepareWindows(resources); }},
      {"Update Kyv",
       [&](SetupController& setup) { return setup.installGame(resources, std::nullopt, true); }},
      {"Repair fonts", [&](SetupController& setup) { return setup.repairGameFonts(resources); }},
      {"Find USB headsets",
       [](SetupController& setup) -> Task<void> { (void)co_await setup.scanQuests(true); }},
      {"Install Orvo",
       [&](SetupController& setup) {
         return setup.installQuest(QuestDevice{"1WMHH12345", "Meta Quest 3"}, resources);
       }},
      {"Trust the Wi-Fi address",
       [&](SetupController& setup) { return setup.trustWiFi(QStringLiteral("192.168.1.25"), resources); }},
  };
  // Two untrusted records: a newer schema, and JSON cut off in the middle of the array.
  for (const std::string record : {R"({"schema":2,"completed":["mac","whisky","windows","hair"]})",
                                   R"({"schema":1,"completed":["mac",)"}) {
    writeRecord(record);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + record);
      // A fresh controller per case keeps one step's effects from reaching the next.
      SetupController setup(layout());
      const QString reason = setup.message();
      ASSERT_FALSE(setup.recordValid());
      // Snapshot of the whole temporary tree, Resources included; equality after the step shows
      // nothing was created, removed or changed.
      const auto before = treeContents(temp.path());
      runTask(c.run(setup));
      EXPECT_EQ(setup.message(), reason);
      EXPECT_FALSE(setup.busy());
      EXPECT_EQ(treeContents(temp.path()), before);
    }
  }
}

// Two launchers on one installation: each record write changes the record as it is saved then, so
// what one launcher saved stays when the other records a failure or a step; while the other holds
// the installation's lock, a failure is shown and nothing is written.
TEST_F(Setup, TwoLaunchersKeepEachOthersRecord) {
  // Both controllers start before any write, so neither has seen the other's changes in memory.
  SetupController first(layout());
  SetupController second(layout());
  ASSERT_TRUE(second.mark(Step::mac));

  first.beginStep(Step::quest);
  // The saved file gains failure and failureStep next to the "mac" that only second marked, so the
  // write starts from the record as it is on disk and not from first's copy.
  first.failed(InstallationError::message(kBadAddress));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac"],"failure":")" +
                                            kBadAddress.toStdString() + R"(","failureStep":"quest"})");
  // After this mark the saved record lists mac and whisky with no failure, and first's completed()
  // now includes mac, which it never marked.
  ASSERT_TRUE(first.mark(Step::whisky));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","whisky"]})");
  EXPECT_EQ(first.completed(), (std::set<Step>{Step::mac, Step::whisky}));

  // Holding setup.lock from the test plays the other launcher; second still shows "Boom." but the
  // record keeps its last contents.
  auto held = LockFile::acquire(layout().root() / "setup.lock");
  ASSERT_TRUE(held);
  second.beginStep(Step::game);
  second.failed(InstallationError::message(QStringLiteral("Boom.")));
  EXPECT_EQ(second.message(), QStringLiteral("Boom."));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","whisky"]})");
}

// A failure is saved with its step: the next start shows it under that step's row, named. The step
// succeeding later takes it out, also one that completes nothing (a Wi-Fi address); another step's
// success leaves it.
TEST_F(Setup, AFailureIsNamedAtTheNextStartAndGoesWhenItsStepSucceeds) {
  // An empty session, so the headset is not configured at start.
  writeFile(layout().pairing() / "session.json", "{}");
  const fs::path resources = temp / "Resources";
  // The streamer's preparation of the session folder leaves its file as it is.
  makeExecutable(resources / "Engine/kyv-streamer");
  {
    SetupController setup(layout());
    // An octet of 300 is rejected: the quest step fails and its failure is saved with failureStep
    // "quest".
    runTask(setup.trustWiFi(QStringLiteral("10.0.0.300"), resources));
    EXPECT_EQ(setup.message(), kBadAddress);
  }
  {
    SetupController setup(layout());
    EXPECT_EQ(setup.statusStep(), Step::quest);
    // The next start puts the saved step's title in front: "Set up Quest 3: " followed by the
    // saved text.
    EXPECT_EQ(setup.message(), QStringLiteral("Set up Quest 3: ") + kBadAddress);
    runTask(setup.trustWiFi(QStringLiteral("10.0.0.30"), resources));
    // The message is printed on failure, so a broken trust step shows its reason in the test
    // output.
    ASSERT_EQ(setup.status(Step::quest), QStringLiteral("Configured")) << setup.message().toStdString();
  }
  {
    SetupController setup(layout());
    // The quest step's success removed the saved failure: the start message is kLoaded again and
    // the record is an empty schema-1 record.
    EXPECT_EQ(setup.message(), kLoaded);
    EXPECT_FALSE(setup.statusStep());
    EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":[]})");

    setup.beginStep(Step::windows);
    // A cancellation is saved like any failure, under the windows step that was begun.
    setup.failed(LauncherError::cancelled());
  }
  {
    SetupController setup(layout());
    // Another successful quest step; the final controller still shows the windows failure with its
    // step title.
    runTask(setup.trustWiFi(QStringLiteral("10.0.0.30"), resources));
  }
  SetupController setup(layout());
  EXPECT_EQ(setup.statusStep(), Step::windows);
  EXPECT_EQ(setup.message(), QStringLiteral("Prepare Windows environment: The operation was cancelled."));
}

// A record cut off mid-array: invalid, the message starts with "The setup record", and failing or
// marking afterwards leaves the tree byte-identical.
TEST_F(Setup, CorruptRecordShowsTheReadersTextAndStaysByteIdentical) {
  writeRecord("{\"schema\":1,\"completed\":[");
  const auto before = treeContents(temp.path());
  SetupController setup(layout());
  EXPECT_FALSE(setup.recordValid());
  EXPECT_TRUE(setup.message().startsWith(QStringLiteral("The setup record")))
      << setup.message().toStdString();
  setup.beginStep(Step::game);
  setup.failed(InstallationError::message(QStringLiteral("Prepare the Windows environment first.")));
  EXPECT_FALSE(setup.mark(Step::game));
  EXPECT_EQ(treeContents(temp.path()), before);
}

// A game-switch journal naming a backup folder: at start the backup becomes the game folder again,
// the journal is removed, and game stays completed because Kyv.exe exists.
TEST_F(Setup, InterruptedGameSwitchIsRecoveredAtStart) {
  writeFile(layout().root() / "Game-backup-0A1B2C3D-0000-4000-8000-000000000001/Kyv.exe", "old");
  writeFile(layout().root() / "game-switch.json",
            R"({"stage":"Game-staging-1","backup":"Game-backup-0A1B2C3D-0000-4000-8000-000000000001"})");
  writeRecord(R"({"schema":1,"completed":["game"]})");
  SetupController setup(layout());
  EXPECT_TRUE(setup.recordValid());
  EXPECT_EQ(readFile(layout().game() / "Kyv.exe"), "old");
  EXPECT_FALSE(fs::exists(layout().root() / "game-switch.json"));
  EXPECT_EQ(setup.completed(), std::set<Step>{Step::game});
  // flock -n exits 0 only when nobody holds setup.lock, so the recovery released the lock it used.
  EXPECT_EQ(testing::runProgram({"flock", "-n", (layout().root() / "setup.lock").string(), "true"}), 0);
}

// The session lock in the prefix blocks recovery: start fails with the "Stop VR" message, nothing
// shows as completed, and the journal stays for a later start.
TEST_F(Setup, RecoveryWhileASessionHoldsTheEnvironmentFailsTheStart) {
  writeFile(layout().root() / "game-switch.json", R"({"stage":"Game-staging-1","backup":"Game-backup-x"})");
  writeRecord(R"({"schema":1,"completed":["mac"]})");
  fs::create_directories(layout().prefix());
  auto session = LockFile::acquire(layout().prefix() / ".kyv-session.lock");
  ASSERT_TRUE(session);
  SetupController setup(layout());
  EXPECT_FALSE(setup.recordValid());
  EXPECT_EQ(setup.message(),
            QStringLiteral("Stop VR or wait for the other setup window before changing this installation."));
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_TRUE(fs::exists(layout().root() / "game-switch.json"));
  // The record was read: steps may save again.
  ASSERT_TRUE(setup.mark(Step::whisky));
  // The saved mac is kept and whisky is appended in step order.
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","whisky"]})");
}

TEST_F(Setup, StepBookkeepingAndStatusWords) {
  installComponents();
  writeFile(layout().pairing() / "session.json", kTrustedSession);
  SetupController setup(layout());
  int busyChanges = 0;
  // Counts busyChanged emissions; only beginStep changes busy here, hence exactly one.
  QObject::connect(&setup, &SetupController::busyChanged, [&] { ++busyChanges; });
  EXPECT_TRUE(setup.configuredQuest());
  EXPECT_EQ(setup.status(Step::quest), QStringLiteral("Configured"));
  EXPECT_TRUE(setup.ready(Step::quest));
  EXPECT_EQ(setup.status(Step::connection), QStringLiteral("Test in Play"));
  EXPECT_EQ(setup.status(Step::mac), QStringLiteral("Not verified"));
  EXPECT_FALSE(setup.ready(Step::mac));

  // mac is marked before it begins, so its status reads "In progress" while active even though it
  // is completed.
  ASSERT_TRUE(setup.mark(Step::mac));
  setup.beginStep(Step::mac);
  EXPECT_EQ(busyChanges, 1);
  EXPECT_TRUE(setup.busy());
  EXPECT_EQ(setup.activeStep(), Step::mac);
  EXPECT_EQ(setup.statusStep(), Step::mac);
  EXPECT_EQ(setup.message(), kLoaded) << "beginStep leaves the message to the step";
  EXPECT_EQ(setup.status(Step::mac), QStringLiteral("In progress"));
  EXPECT_EQ(setup.status(Step::whisky), QStringLiteral("Not verified"));

  // failed saves the failure with failureStep "mac" next to the completed list, and busy stays
  // true.
  setup.failed(InstallationError::message(QStringLiteral("Boom.")));
  EXPECT_EQ(setup.message(), QStringLiteral("Boom."));
  EXPECT_TRUE(setup.busy()) << "failed() leaves busy to the caller";
  EXPECT_EQ(readFile(layout().state()),
            R"({"schema":1,"completed":["mac"],"failure":"Boom.","failureStep":"mac"})");

  // Marking another step drops the saved failure; connection now reads "Verified", game
  // "Installed", and mac is still "In progress" because its step is still active.
  ASSERT_TRUE(setup.mark(Step::connection));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","connection"]})");
  EXPECT_EQ(setup.status(Step::connection), QStringLiteral("Verified"));
  ASSERT_TRUE(setup.mark(Step::game));
  EXPECT_EQ(setup.status(Step::game), QStringLiteral("Installed"));
  EXPECT_EQ(setup.status(Step::mac), QStringLiteral("In progress"));
}

// With a folder at the record's path every save fails: failed still sets the message, mark returns
// an error without adding mac, and the folder's file is untouched.
TEST_F(Setup, FailedSaveKeepsTheMessageAndTheFile) {
  SetupController setup(layout());
  // A folder where the record goes: nothing can replace it.
  writeFile(layout().state() / "keep", "x");
  setup.failed(InstallationError::message(QStringLiteral("Boom.")));
  EXPECT_EQ(setup.message(), QStringLiteral("Boom."));
  EXPECT_FALSE(setup.mark(Step::mac));
  EXPECT_TRUE(setup.completed().empty()) << "an unsaved mark is not published";
  EXPECT_EQ(readFile(layout().state() / "keep"), "x");
}

// configuredQuest is read at start and read again when quest is marked, but not on other marks:
// the session written after start counts only after mark(Step::quest).
TEST_F(Setup, MarkingTheHeadsetReadsThePairingFolderAgain) {
  SetupController setup(layout());
  EXPECT_FALSE(setup.configuredQuest());
  writeFile(layout().pairing() / "session.json", kTrustedSession);
  ASSERT_TRUE(setup.mark(Step::mac));
  EXPECT_FALSE(setup.configuredQuest());
  ASSERT_TRUE(setup.mark(Step::quest));
  EXPECT_TRUE(setup.configuredQuest());
}

// After the reset no step is ready, every status is back to its start word, rosettaRequired is
// false, and the record is empty.
TEST_F(Setup, ResetAfterRemovalClearsEverything) {
  installComponents();
  writeRecord(
      R"({"schema":1,"completed":["mac","whisky","windows","game","quest","connection"],"failure":"x"})");
  writeFile(layout().pairing() / "session.json", kTrustedSession);
  SetupController setup(layout());
  ASSERT_EQ(setup.completed().size(), 6u);
  ASSERT_TRUE(setup.resetInstallationAfterRemoval());
  for (const Step step : kAllInstallationSteps) {
    EXPECT_FALSE(setup.ready(step)) << rawValue(step);
    EXPECT_EQ(setup.status(step),
              step == Step::connection ? QStringLiteral("Test in Play") : QStringLiteral("Not verified"));
  }
  EXPECT_FALSE(setup.rosettaRequired());
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":[]})");
}

// Pads with spaces to exactly size bytes; trailing whitespace keeps the JSON valid, so the two
// limit cases differ only in length.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

// Configured only when session.json is a JSON object whose client_connections is an object of
// objects and at least one client has trusted set to the boolean true.
TEST(HeadsetConfiguration, NeedsOneTrustedClientInAWellFormedSession) {
  struct Case {
    const char* name;
    std::optional<std::string> session;
    bool configured;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false},
      {"trusted", kTrustedSession, true},
      {"one of two trusted",
       R"({"client_connections":{"a":{"trusted":false},"b":{"trusted":true,"display_name":"Quest"}}})", true},
      {"none trusted", R"({"client_connections":{"a":{"trusted":false}}})", false},
      {"trusted as text", R"({"client_connections":{"a":{"trusted":"true"}}})", false},
      {"a client that is not an object", R"({"client_connections":{"a":{"trusted":true},"b":3}})", false},
      {"clients as array", R"({"client_connections":[{"trusted":true}]})", false},
      {"no clients", R"({"session_settings":{}})", false},
      {"array", "[]", false},
      {"not JSON", "{", false},
      // Read at start-up: a file larger than the engine's is not read whole.
      {"as large as allowed", padded(kTrustedSession, SetupController::kSessionFileLimit), true},
      {"larger", padded(kTrustedSession, SetupController::kSessionFileLimit + 1), false},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    if (c.session) writeFile(temp / "session.json", *c.session);
    EXPECT_EQ(SetupController::hasQuestConfiguration(temp.path()), c.configured) << c.name;
  }
  TempFolder temp;
  writeFile(temp / "elsewhere.json", kTrustedSession);
  // A symlink at session.json is refused even when it points to a valid trusted session.
  fs::create_symlink(temp / "elsewhere.json", temp / "session.json");
  EXPECT_FALSE(SetupController::hasQuestConfiguration(temp.path())) << "a linked session file";
}

// Only an exact dotted quad in a private or link-local block passes; both edges of each block are
// checked, and whitespace, leading zeros, three parts, an octet above 255, loopback, unspecified,
// shared, public, host names, the IPv6-mapped form and an empty string all fail.
TEST(HeadsetConfiguration, OnlyPrivateDottedIPv4AddressesAreTrusted) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"192.168.1.25", true},
      {" 192.168.1.25", false},
      {"192.168.1.25\n", false},
      {"192.168.1.25 ", false},
      {"172.15.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"169.254.10.10", true},
      {"169.253.0.1", false},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"192.169.0.1", false},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"100.64.0.1", false},
      {"8.8.8.8", false},
      {"quest.local", false},
      {"192.168.1", false},
      {"192.168.1.256", false},
      {"192.168.001.025", false},
      {"::ffff:192.168.1.25", false},
      {"", false},
  };
  for (const auto& [address, valid] : cases)
    EXPECT_EQ(SetupController::validLANAddress(QString::fromUtf8(address)), valid) << address;
  // A NUL after a valid address fails, so the whole string is checked and not only a prefix up to
  // the NUL.
  EXPECT_FALSE(
      SetupController::validLANAddress(QStringLiteral("192.168.1.25") + QChar(0) + QStringLiteral("x")));
}

}  // namespace
}  // namespace kyv::launcher
