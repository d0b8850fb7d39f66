// The setup record, the installation lock and the game switch journal, over small folder fixtures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/base/lock_file.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/game_transaction.hpp"
#include "core/installation/installation_record.hpp"
#include "core/installation/setup_controller.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using Step = InstallationStep;

const QString kNewer = QStringLiteral("This setup record requires a newer launcher.");

// Checks, in table order, the order of `kAllInstallationSteps`, each raw value, each title, and
// the parse back from the raw value.
TEST(InstallationStep, RawValuesTitlesAndOrder) {
  const std::vector<std::tuple<Step, const char*, const char*>> steps = {
      {Step::mac, "mac", "Check your Mac"},
      {Step::whisky, "whisky", "Install Whisky"},
      {Step::windows, "windows", "Prepare Windows environment"},
      {Step::game, "game", "Install Kyv"},
      {Step::quest, "quest", "Set up Quest 3"},
      {Step::connection, "connection", "Test VR connection"},
  };
  // Asserted first so the indexed loop below cannot read past the end of `kAllInstallationSteps`.
  ASSERT_EQ(kAllInstallationSteps.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [step, raw, text] = steps[i];
    EXPECT_EQ(kAllInstallationSteps[i], step);
    EXPECT_EQ(rawValue(step), raw);
    EXPECT_EQ(title(step), QString(text));
    EXPECT_EQ(installationStepFromRawValue(raw), step);
  }
  // Parsing is exact: different letter case, a leading blank, an empty string and an unknown word
  // all give an empty optional.
  for (const char* text : {"", "Mac", "MAC", " mac", "hair"})
    EXPECT_FALSE(installationStepFromRawValue(text)) << text;
}

// One load scenario. A null `contents` writes no file. A non-null `error` means loading must fail
// with a description starting with that text; otherwise the four value fields are expected.
struct LoadCase {
  const char* name;
  const char* contents;  // nullptr: no file
  std::set<Step> completed;
  std::optional<QString> failure;
  const char* error;  // the start of the error's text, or nullptr
  std::optional<Step> failureStep = std::nullopt;
};

TEST(InstallationRecord, LoadsTheCasesOfTheFormat) {
  // Longer than any sentence of the launcher: cut to 8192 UTF-16 units and "…", never inside a
  // character that takes two.
  const auto recordFailing = [](const std::string& failure) {
    // Builds a schema-1 record with no completed steps and the given failure text. The text is
    // pasted in unescaped, so it must not contain quotes.
    return R"({"schema":1,"completed":[],"failure":")" + failure + R"("})";
  };
  const std::string huge = recordFailing(std::string(900000, 'x'));
  // 8191 letters followed by two emoji, each two UTF-16 units. A cut at 8192 units would split the
  // first emoji's pair, so the expected result keeps 8191 letters plus the ellipsis.
  const std::string emojiAtTheCut = recordFailing(std::string(8191, 'x') + "\U0001F600\U0001F600");
  // Exactly 8192 letters is kept whole with no ellipsis, so the limit is inclusive.
  const std::string asLongAsAllowed = recordFailing(std::string(8192, 'x'));
  // These rows pin down the format. A missing file loads as an empty record. A null or absent
  // failure gives no failure, and a failure step without a failure is dropped. An unknown or
  // numeric failure step rejects the whole record. Schema 0 and schema 2 both give the
  // newer-launcher message. Mixed-case steps are rejected, while exact duplicates collapse into
  // the set.
  const std::vector<LoadCase> cases = {
      {"a failure of 900,000 letters", huge.c_str(), {}, QString(8192, u'x') + QChar(0x2026), nullptr},
      {"a failure cut before an emoji",
       emojiAtTheCut.c_str(),
       {},
       QString(8191, u'x') + QChar(0x2026),
       nullptr},
      {"a failure as long as allowed", asLongAsAllowed.c_str(), {}, QString(8192, u'x'), nullptr},
      {"missing file", nullptr, {}, std::nullopt, nullptr},
      {"two steps",
       R"({"schema":1,"completed":["mac","whisky"]})",
       {Step::mac, Step::whisky},
       std::nullopt,
       nullptr},
      {"keys in another order, unknown key",
       R"({"extra":[1],"completed":["quest"],"schema":1})",
       {Step::quest},
       std::nullopt,
       nullptr},
      {"duplicates collapse",
       R"({"schema":1,"completed":["mac","mac"]})",
       {Step::mac},
       std::nullopt,
       nullptr},
      {"failure", R"({"schema":1,"completed":[],"failure":"Boom."})", {}, QStringLiteral("Boom."), nullptr},
      {"null failure", R"({"schema":1,"completed":[],"failure":null})", {}, std::nullopt, nullptr},
      {"failure of a step",
       R"({"schema":1,"completed":[],"failure":"Boom.","failureStep":"quest"})",
       {},
       QStringLiteral("Boom."),
       nullptr,
       Step::quest},
      {"step without a failure",
       R"({"schema":1,"completed":[],"failureStep":"quest"})",
       {},
       std::nullopt,
       nullptr},
      {"failure of an unknown step",
       R"({"schema":1,"completed":[],"failure":"Boom.","failureStep":"hair"})",
       {},
       std::nullopt,
       "The setup record"},
      {"failure step as number",
       R"({"schema":1,"completed":[],"failure":"Boom.","failureStep":2})",
       {},
       std::nullopt,
       "The setup record"},
      {"newer schema",
       R"({"schema":2,"completed":[]})",
       {},
       std::nullopt,
       "This setup record requires a newer launcher."},
      {"newer schema with a step of its own",
       R"({"schema":2,"completed":["hair"]})",
       {},
       std::nullopt,
       "This setup record requires a newer launcher."},
      {"schema 0",
       R"({"schema":0,"completed":[]})",
       {},
       std::nullopt,
       "This setup record requires a newer launcher."},
      {"step in another case",
       R"({"schema":1,"completed":["mac","Mac"]})",
       {},
       std::nullopt,
       "The setup record"},
      {"no schema", R"({"completed":[]})", {}, std::nullopt, "The setup record"},
      {"schema as text", R"({"schema":"1","completed":[]})", {}, std::nullopt, "The setup record"},
      {"schema as fraction", R"({"schema":1.5,"completed":[]})", {}, std::nullopt, "The setup record"},
      {"no completed", R"({"schema":1})", {}, std::nullopt, "The setup record"},
      {"completed of numbers", R"({"schema":1,"completed":[1]})", {}, std::nullopt, "The setup record"},
      {"failure as number",
       R"({"schema":1,"completed":[],"failure":3})",
       {},
       std::nullopt,
       "The setup record"},
      {"array", "[]", {}, std::nullopt, "The setup record"},
      {"not JSON", "{\"schema\":1,", {}, std::nullopt, "The setup record"},
      {"empty", "", {}, std::nullopt, "The setup record"},
  };
  // Each row gets its own folder, and the tree is compared before and after, so loading must never
  // write anything, on success or on failure.
  for (const auto& c : cases) {
    TempFolder temp;
    const fs::path file = temp / "installation.json";
    if (c.contents) writeFile(file, c.contents);
    const auto before = treeContents(temp.path());
    const auto loaded = InstallationRecord::load(file);
    if (c.error) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_TRUE(loaded.error().description().startsWith(c.error))
          << c.name << ": " << loaded.error().description().toStdString();
    } else {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().description().toStdString();
      // Every successful load reports schema 1, including the missing-file case.
      EXPECT_EQ(loaded->schema, 1) << c.name;
      EXPECT_EQ(loaded->completed, c.completed) << c.name;
      EXPECT_EQ(loaded->failure, c.failure) << c.name;
      EXPECT_EQ(loaded->failureStep, c.failureStep) << c.name;
    }
    EXPECT_EQ(treeContents(temp.path()), before) << c.name << ": loading changed the folder";
  }
}

// A folder at the record's path yields a System-kind error, not a format error.
TEST(InstallationRecord, UnreadableRecordIsTheFileSystemsError) {
  TempFolder temp;
  fs::create_directories(temp / "installation.json");
  const auto loaded = InstallationRecord::load(temp / "installation.json");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), LauncherError::Kind::System);
}

// A record that is not this installation's own file (a link to another installation's record, a
// second name of it, another user's file) is never read: no step shows as done, none is saved
// through it, and the other record stays as it was.
TEST(InstallationRecord, ARecordThatIsNotTheInstallationsOwnFileIsRefused) {
  const QString refused =
      QStringLiteral("A managed file is not the launcher's own. Nothing was read from it: installation.json");
  struct Case {
    const char* name;
    // `arrange` returns false when the setup cannot be made, and the loop then skips that row.
    std::function<bool(const fs::path& other, const fs::path& record)> arrange;  // false: not here
  };
  const Case cases[] = {
      {"a link to another installation's record",
       [](const fs::path& other, const fs::path& record) {
         fs::create_symlink(other, record);
         return true;
       }},
      {"a second name of it",
       [](const fs::path& other, const fs::path& record) {
         fs::create_hard_link(other, record);
         return true;
       }},
      {"another user's file",
       [](const fs::path& other, const fs::path& record) {
         fs::copy_file(other, record);
         // Changing the copy's owner only works with enough privilege. Without it, the row is
         // skipped.
         return ::chown(record.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const InstallationLayout layout(temp / "Root");
    const fs::path other = writeFile(temp / "Other/installation.json",
                                     R"({"schema":1,"completed":["mac","whisky","windows","game"]})");
    fs::create_directories(layout.root());
    if (!c.arrange(other, layout.state())) continue;
    const auto before = treeContents(temp / "Other");

    const auto loaded = InstallationRecord::load(layout.state());
    // A successful load is mapped to an empty string so that the comparison fails and shows what
    // was loaded.
    EXPECT_EQ(loaded ? QString() : loaded.error().description(), refused);
    // The setup controller built on the same layout must also show no completed step, report the
    // refusal, and refuse to mark a step. The unchanged "Other" tree shows that nothing was
    // written through the link.
    SetupController setup(layout);
    EXPECT_TRUE(setup.completed().empty());
    EXPECT_EQ(setup.message(), refused);
    EXPECT_FALSE(setup.mark(Step::mac));
    EXPECT_EQ(treeContents(temp / "Other"), before);
  }
}

// Steps are written in step order, mac before whisky, even though they are assigned in reverse.
// There is no failure key while `failure` is empty.
TEST(InstallationRecord, SavesCompactWithoutAFailureKeyWhenThereIsNone) {
  InstallationRecord record;
  record.completed = {Step::whisky, Step::mac};
  EXPECT_EQ(record.encoded(), R"({"schema":1,"completed":["mac","whisky"]})");
  record.failure = QStringLiteral("Setup took too long. \"Quoted\" \u2026");
  EXPECT_EQ(record.encoded(),
            "{\"schema\":1,\"completed\":[\"mac\",\"whisky\"],\"failure\":\"Setup took too long. "
            "\\\"Quoted\\\" \xE2\x80\xA6\"}");
  record.failureStep = Step::windows;
  EXPECT_EQ(record.encoded(),
            "{\"schema\":1,\"completed\":[\"mac\",\"whisky\"],\"failure\":\"Setup took too long. "
            "\\\"Quoted\\\" \xE2\x80\xA6\",\"failureStep\":\"windows\"}");
  TempFolder temp;
  ASSERT_TRUE(record.save(temp / "installation.json"));
  // Loading what was saved gives back an equal record, failure and failure step included.
  EXPECT_EQ(InstallationRecord::load(temp / "installation.json"), record);
}

// Save creates missing parent folders with mode 700 and the file with mode 600. A second save
// replaces a 0644 file as 600 but leaves an existing 0755 folder as it is.
TEST(InstallationRecord, SaveMakesAPrivateRootAndReplacesTheFileAsPrivate) {
  TempFolder temp;
  const fs::path root = temp / "Support/Launcher";
  InstallationRecord record;
  record.completed = {Step::game};
  ASSERT_TRUE(record.save(root / "installation.json"));
  EXPECT_EQ(modeOf(temp / "Support"), "700");
  EXPECT_EQ(modeOf(root), "700");
  EXPECT_EQ(modeOf(root / "installation.json"), "600");

  fs::permissions(root / "installation.json", fs::perms(0644));
  fs::permissions(root, fs::perms(0755));
  ASSERT_TRUE(InstallationRecord{}.save(root / "installation.json"));
  EXPECT_EQ(modeOf(root / "installation.json"), "600");
  EXPECT_EQ(modeOf(root), "755") << "an existing folder keeps its permissions";
  // A default record encodes as schema 1 with an empty completed list.
  EXPECT_EQ(readFile(root / "installation.json"), R"({"schema":1,"completed":[]})");
}

// Neither failure leaves anything behind: the tree check at the end shows no new file beside the
// folder and the plain file.
TEST(InstallationRecord, FailedSaveLeavesThePreviousRecord) {
  TempFolder temp;
  // A folder of the record's name cannot be replaced by a file.
  writeFile(temp / "installation.json/keep", "x");
  EXPECT_FALSE(InstallationRecord{}.save(temp / "installation.json"));
  EXPECT_EQ(readFile(temp / "installation.json/keep"), "x");
  // A root that is a file.
  writeFile(temp / "file", "y");
  EXPECT_FALSE(InstallationRecord{}.save(temp / "file/installation.json"));
  // `treeContents` lists folders with a trailing slash and an empty value, and files with their
  // contents.
  EXPECT_EQ(treeContents(temp.path()),
            (std::map<std::string, std::string>{
                {"file", "y"}, {"installation.json/", ""}, {"installation.json/keep", "x"}}));
}

// --- Installation lock ---

const QString kHeld =
    QStringLiteral("Stop VR or wait for the other setup window before changing this installation.");
const QString kOutside =
    QStringLiteral("A managed folder points outside this installation. Nothing was changed there: Windows");

// Without the Windows environment, the lock creates the root (mode 700) and setup.lock (mode 600),
// counts one lock, and creates no Windows folder. With it, a second lock file inside Windows
// brings the count to two.
TEST(InstallationLock, MakesTheRootAndTheWindowsEnvironmentWithTheirLockFiles) {
  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  {
    auto lock = InstallationLock::acquire(layout, false);
    ASSERT_TRUE(lock) << lock.error().description().toStdString();
    EXPECT_EQ(lock->held(), 1u);
    EXPECT_EQ(modeOf(temp / "Root"), "700");
    EXPECT_EQ(modeOf(temp / "Root/setup.lock"), "600");
    EXPECT_FALSE(fs::exists(temp / "Root/Windows"));
  }
  auto lock = InstallationLock::acquire(layout, true);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->held(), 2u);
  EXPECT_EQ(modeOf(temp / "Root/Windows"), "700");
  EXPECT_EQ(modeOf(temp / "Root/Windows/.kyv-session.lock"), "600");
  lock->release();
  lock->release();
  EXPECT_EQ(lock->held(), 0u);
  // `flock -n` exits 0 only when nobody else holds the file, so this shows that both releases gave
  // the setup lock up.
  EXPECT_EQ(testing::runProgram({"flock", "-n", (temp / "Root/setup.lock").string(), "true"}), 0);
}

// A session lock already held on the Windows environment makes a lock that includes the
// environment fail with `kHeld`. The setup lock taken first is given back, so a lock without the
// environment still succeeds.
TEST(InstallationLock, ASessionHoldingTheEnvironmentStopsOnlyLocksOfThatEnvironment) {
  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  fs::create_directories(layout.prefix());
  auto session = LockFile::acquire(layout.prefix() / ".kyv-session.lock");
  ASSERT_TRUE(session);

  const auto refused = InstallationLock::acquire(layout, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), kHeld);
  // The setup lock taken before was given up.
  EXPECT_EQ(testing::runProgram({"flock", "-n", (layout.root() / "setup.lock").string(), "true"}), 0);

  auto withoutPrefix = InstallationLock::acquire(layout, false);
  EXPECT_TRUE(withoutPrefix);
  // Another process holding the setup lock is refused the same way.
  EXPECT_EQ(testing::runProgram({"flock", "-n", (layout.root() / "setup.lock").string(), "true"}), 1);
}

// A second lock of the same root is refused at once with `kHeld` instead of waiting. Once the
// first is released, a new lock succeeds.
TEST(InstallationLock, ASecondLockOfTheSameRootWaitsForNothing) {
  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  auto first = InstallationLock::acquire(layout, false);
  ASSERT_TRUE(first);
  const auto second = InstallationLock::acquire(layout, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description(), kHeld);
  first->release();
  EXPECT_TRUE(InstallationLock::acquire(layout, false));
}

// Extra environment folders passed as the third argument are checked in turn.
TEST(InstallationLock, FurtherEnvironmentsMustBeRealFoldersInsideTheRoot) {
  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  fs::create_directories(temp / "Root/NormalHair/Windows");
  fs::create_directories(temp / "Elsewhere/Windows");
  fs::create_directory_symlink(temp / "Root/NormalHair/Windows", temp / "Root/LinkedInside");
  fs::create_directory_symlink(temp / "Elsewhere", temp / "Root/NormalHair2");

  struct Case {
    fs::path folder;
    std::optional<QString> error;
    std::size_t held;
  };
  // The refusal names the first entry that leads elsewhere.
  auto outside = [](const QString& entry) {
    return QStringLiteral("A managed folder points outside this installation. Nothing was changed there: %1")
        .arg(entry);
  };
  // A missing folder inside the root is accepted but not created (count 1). A real folder gets its
  // own lock file (count 2). A link, even one pointing inside the root, is refused and named
  // relative to the root. A path through a linked parent is refused and names that parent. A path
  // outside the root is refused and named in full.
  const std::vector<Case> cases = {
      {temp / "Root/Missing/Windows", std::nullopt, 1},
      {temp / "Root/NormalHair/Windows", std::nullopt, 2},
      {temp / "Root/LinkedInside", outside("LinkedInside"), 0},
      {temp / "Root/NormalHair2/Windows", outside("NormalHair2"), 0},
      {temp / "Elsewhere/Windows", outside(QString::fromStdString((temp / "Elsewhere/Windows").string())), 0},
  };
  for (const auto& c : cases) {
    auto lock = InstallationLock::acquire(layout, false, {c.folder});
    if (c.error) {
      ASSERT_FALSE(lock) << c.folder;
      EXPECT_EQ(lock.error().description(), *c.error) << c.folder;
      // After every refusal the setup lock is free again.
      EXPECT_EQ(testing::runProgram({"flock", "-n", (layout.root() / "setup.lock").string(), "true"}), 0);
    } else {
      ASSERT_TRUE(lock) << c.folder << ": " << lock.error().description().toStdString();
      EXPECT_EQ(lock->held(), c.held) << c.folder;
    }
  }
  EXPECT_FALSE(fs::exists(temp / "Root/Missing")) << "a missing environment is not made";
  // No folder was created for the missing environment, and no lock file was written outside the
  // root.
  EXPECT_FALSE(fs::exists(temp / "Elsewhere/Windows/.kyv-session.lock"));
}

// The layout's own Windows environment is judged before anything is made: one that is a link, or
// leads outside the root, gets no lock file, and the root gets none either.
TEST(InstallationLock, TheWindowsEnvironmentIsJudgedBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> arrange;
  };
  const Case cases[] = {
      {"linked outside",
       [](const fs::path& root, const fs::path& outside) {
         fs::create_directory_symlink(outside, root / "Windows");
       }},
      {"linked inside",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "Real");
         fs::create_directory_symlink(root / "Real", root / "Windows");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const InstallationLayout layout(temp / "Root");
    fs::create_directories(layout.root());
    fs::create_directories(temp / "Outside");
    c.arrange(layout.root(), temp / "Outside");
    const auto before = treeContents(temp.path());
    const auto lock = InstallationLock::acquire(layout, true);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().description(), kOutside);
    EXPECT_EQ(treeContents(temp.path()), before);
  }
}

// A setup.lock that is a link is refused, and the file it points to keeps its contents.
TEST(InstallationLock, ALinkedLockFileIsRefused) {
  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  fs::create_directories(layout.root());
  writeFile(temp / "target", "keep");
  fs::create_symlink(temp / "target", layout.root() / "setup.lock");
  const auto lock = InstallationLock::acquire(layout, false);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().description(), QStringLiteral("Cannot lock the installation folder."));
  EXPECT_EQ(readFile(temp / "target"), "keep");
}

// --- Game switch journal ---

const std::string kBackupA = "Game-backup-0A1B2C3D-0000-4000-8000-000000000001";
// Backup names are "Game-backup-" followed by a UUID. The update test shows that only entries
// matching this form and being real folders are pruned.
const std::string kBackupB = "Game-backup-0A1B2C3D-0000-4000-8000-000000000002";

// A fixture whose root is a fresh temporary folder for each test. `stage` writes a Kyv.exe with
// the given contents into a folder directly under the root, named "Game-staging-1" by default.
class GameSwitch : public ::testing::Test {
 protected:
  fs::path root() const { return temp / "Root"; }
  InstallationLayout layout() const { return InstallationLayout(root()); }
  fs::path stage(const std::string& content, const std::string& name = "Game-staging-1") {
    writeFile(root() / name / "Kyv.exe", content);
    return root() / name;
  }
  // The names of the root's entries that start with "Game-backup-".
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Game-backup-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempFolder temp;
};

// Refused are a staging folder with the wrong name, one outside the root, and one nested under
// Sub. Each is refused with the same message and leaves the tree unchanged.
TEST_F(GameSwitch, StagingFolderMustBeNamedAndInTheRoot) {
  writeFile(root() / "Game/Kyv.exe", "old");
  const auto before = treeContents(temp.path());
  for (const fs::path& folder :
       {stage("a", "Stage-1"), temp / "Game-staging-2", root() / "Sub/Game-staging-3"}) {
    fs::create_directories(folder);
    const auto tree = treeContents(temp.path());
    const auto committed = GameTransaction(layout()).commit(folder);
    ASSERT_FALSE(committed) << folder;
    EXPECT_EQ(committed.error().description(), QStringLiteral("Invalid update staging folder."));
    EXPECT_EQ(treeContents(temp.path()), tree);
  }
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "old");
}

// With no Game folder, the staged folder is simply moved in. No backup is made, the existing
// backup is left alone, and no journal remains.
TEST_F(GameSwitch, FirstGameMovesInWithoutABackupAndPrunesNothing) {
  fs::create_directories(root() / kBackupA);
  const fs::path staged = stage("new");
  ASSERT_TRUE(GameTransaction(layout()).commit(staged));
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "new");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(root() / "game-switch.json"));
  EXPECT_EQ(backups(), std::vector<std::string>{kBackupA});
}

// After the update the four backup entries are: the non-UUID folder, the plain file B, the link
// (its target untouched), and one new backup holding the old game. Only the older UUID folder A
// was removed.
TEST_F(GameSwitch, UpdateKeepsThePreviousGameAsTheOnlyBackup) {
  writeFile(root() / "Game/Kyv.exe", "old");
  writeFile(root() / kBackupA / "Kyv.exe", "older");
  writeFile(root() / "Game-backup-old/Kyv.exe", "not a UUID");
  writeFile(root() / kBackupB, "a file");
  fs::create_directories(temp / "Outside");
  writeFile(temp / "Outside/keep", "x");
  const std::string linkName = "Game-backup-0A1B2C3D-0000-4000-8000-000000000003";
  fs::create_directory_symlink(temp / "Outside", root() / linkName);

  ASSERT_TRUE(GameTransaction(layout()).commit(stage("new")));
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "new");
  EXPECT_FALSE(fs::exists(root() / "game-switch.json"));
  const auto names = backups();
  ASSERT_EQ(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_FALSE(fs::exists(root() / kBackupA)) << "an older backup folder is removed";
  EXPECT_EQ(readFile(root() / "Game-backup-old/Kyv.exe"), "not a UUID");
  EXPECT_EQ(readFile(root() / kBackupB), "a file");
  EXPECT_TRUE(fs::is_symlink(root() / linkName));
  EXPECT_EQ(readFile(temp / "Outside/keep"), "x");
  int newBackups = 0;
  for (const auto& name : names) {
    if (fs::exists(root() / name / "Kyv.exe") && readFile(root() / name / "Kyv.exe") == "old") ++newBackups;
  }
  EXPECT_EQ(newBackups, 1);
}

// A leftover journal blocks any new commit until recovery, and nothing on disk changes.
TEST_F(GameSwitch, AnExistingJournalStopsASecondCommit) {
  writeFile(root() / "Game/Kyv.exe", "old");
  writeFile(root() / "game-switch.json", R"({"stage":"Game-staging-1","backup":")" + kBackupA + "\"}");
  stage("new");
  const auto before = treeContents(temp.path());
  const auto committed = GameTransaction(layout()).commit(root() / "Game-staging-1");
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().description(), QStringLiteral("Recover the interrupted update first."));
  EXPECT_EQ(treeContents(temp.path()), before);
}

// The injected move succeeds once (the old game into a backup) and fails every time after. This
// leaves no Game folder, a private journal, and one backup for `recover` to undo.
TEST_F(GameSwitch, AFaultBetweenTheTwoMovesIsUndoneByRecovery) {
  writeFile(root() / "Game/Kyv.exe", "old");
  const fs::path staged = stage("new");
  // The launcher stops after the old game moved away: every later move fails.
  int moves = 0;
  GameTransaction interrupted(layout(), [&](const fs::path& from, const fs::path& to) -> Result<void> {
    if (++moves > 1)
      return fail(LauncherError::system(std::make_error_code(std::errc::io_error), "move", from));
    fs::rename(from, to);
    return {};
  });
  const auto committed = interrupted.commit(staged);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code(), std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(fs::exists(root() / "Game"));
  ASSERT_TRUE(fs::exists(root() / "game-switch.json"));
  EXPECT_EQ(modeOf(root() / "game-switch.json"), "600");
  EXPECT_EQ(backups().size(), 1u);

  ASSERT_TRUE(GameTransaction(layout()).recover());
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "old");
  EXPECT_FALSE(fs::exists(root() / "game-switch.json"));
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(readFile(staged / "Kyv.exe"), "new") << "the staging folder stays for the next run";
}

// Only the second move (staging into Game) fails. The third move, which puts the backup back as
// Game, succeeds, so the commit undoes itself: no journal, no backup, and the staging folder kept.
TEST_F(GameSwitch, AFailedSecondMovePutsTheOldGameBackAtOnce) {
  writeFile(root() / "Game/Kyv.exe", "old");
  const fs::path staged = stage("new");
  int moves = 0;
  GameTransaction failing(layout(), [&](const fs::path& from, const fs::path& to) -> Result<void> {
    if (++moves == 2)
      return fail(LauncherError::system(std::make_error_code(std::errc::io_error), "move", from));
    fs::rename(from, to);
    return {};
  });
  ASSERT_FALSE(failing.commit(staged));
  EXPECT_EQ(readFile(root() / "Game/Kyv.exe"), "old");
  EXPECT_FALSE(fs::exists(root() / "game-switch.json"));
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(fs::exists(staged));
}

// One recovery scenario. `journal`, `game` and `backup` say what exists before `recover`.
// `gameAfter` is the expected Kyv.exe contents, empty when a failure is expected.
struct RecoveryCase {
  const char* name;
  std::optional<std::string> journal;
  bool game;
  bool backup;
  std::optional<QString> error;
  // After: what the game folder holds ("" for none) and whether the journal is left.
  std::string gameAfter;
  bool journalAfter;
};

TEST_F(GameSwitch, RecoveryFollowsWhatIsOnDisk) {
  const std::string journal = R"({"stage":"Game-staging-1","backup":")" + kBackupB + "\"}";
  // Every row also has Game-staging-1 and the older backup A. "between the moves" has no Game
  // folder but has the backup, so recovery restores the backup's contents. "neither folder" and
  // the invalid names fail and keep the journal.
  const std::vector<RecoveryCase> cases = {
      {"no journal", std::nullopt, true, true, std::nullopt, "game", false},
      {"switched, journal left", journal, true, true, std::nullopt, "game", false},
      {"old game never moved", journal, true, false, std::nullopt, "game", false},
      {"between the moves", journal, false, true, std::nullopt, "backup", false},
      {"neither folder", journal, false, false,
       QStringLiteral("Interrupted update needs recovery. Your staging folder was preserved."), "", true},
      {"backup name climbing out", R"({"stage":"Game-staging-1","backup":"Game-backup-../x"})", false, true,
       QStringLiteral("Invalid update recovery record. Your game folders were preserved."), "", true},
      {"backup with a slash", R"({"stage":"Game-staging-1","backup":"Game-backup-a/b"})", false, true,
       QStringLiteral("Invalid update recovery record. Your game folders were preserved."), "", true},
      {"stage wrongly named", R"({"stage":"Stage-1","backup":")" + kBackupB + "\"}", false, true,
       QStringLiteral("Invalid update recovery record. Your game folders were preserved."), "", true},
      {"not JSON", std::string("{\"stage\":"), false, true, std::nullopt, "", true},
      {"missing backup", std::string(R"({"stage":"Game-staging-1"})"), false, true, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const fs::path r = folder / "Root";
    fs::create_directories(r / "Game-staging-1");
    writeFile(r / kBackupA / "Kyv.exe", "older");
    if (c.journal) writeFile(r / "game-switch.json", *c.journal);
    if (c.game) writeFile(r / "Game/Kyv.exe", "game");
    if (c.backup) writeFile(r / kBackupB / "Kyv.exe", "backup");
    const auto before = treeContents(folder.path());
    const auto recovered = GameTransaction(InstallationLayout(r)).recover();
    // Rows with a journal, no expected error text and no expected game contents are undecodable
    // journals. For these any failure counts.
    const bool decodeFailure = c.gameAfter.empty() && !c.error && c.journal;
    if (c.error || decodeFailure) {
      ASSERT_FALSE(recovered) << c.name;
      if (c.error) {
        EXPECT_EQ(recovered.error().description(), *c.error) << c.name;
      }
      // A failed recovery must leave the whole tree unchanged.
      EXPECT_EQ(treeContents(folder.path()), before) << c.name << ": nothing may change";
      continue;
    }
    ASSERT_TRUE(recovered) << c.name << ": " << recovered.error().description().toStdString();
    EXPECT_EQ(readFile(r / "Game/Kyv.exe"), c.gameAfter) << c.name;
    EXPECT_EQ(fs::exists(r / "game-switch.json"), c.journalAfter) << c.name;
    EXPECT_TRUE(fs::exists(r / "Game-staging-1")) << c.name;
    // Older backups go only when the switch had finished and its backup is there.
    const bool pruned = c.journal && c.game && c.backup;
    EXPECT_EQ(fs::exists(r / kBackupA), !pruned) << c.name;
  }
}

}  // namespace
}  // namespace kyv::launcher
