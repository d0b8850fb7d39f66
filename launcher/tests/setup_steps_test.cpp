// The Mac check, Whisky, Rosetta 2 and the Wine libraries over installation fixtures, with the
// stand-ins of the macOS tools and of the pinned downloads (put into "Downloads" and pinned there,
// so nothing is fetched).

#include <gtest/gtest.h>

#include "core/base/platform.hpp"
#include "core/installation/setup_controller.hpp"
#include "pin_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using platform::Tool;
using testing::FilePin;
using testing::readFile;
using testing::runProgram;
using testing::runTask;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using Step = InstallationStep;

// Folder from the KYV_SETUP_STAND_INS build definition; WhiskyStep copies its disk image from
// here.
const fs::path kStandIns = KYV_SETUP_STAND_INS;

using testing::executable;

// Names of the root's entries beginning with `prefix`.
std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
  // Only direct entries, in directory_iterator order, which is unspecified; callers therefore
  // check only counts or emptiness.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

class Steps : public ::testing::Test {
 protected:
  // The root exists by the time a step runs commands (its lock made it).
  void SetUp() override { fs::create_directories(layout().root()); }
  InstallationLayout layout() const { return InstallationLayout(temp / "Root"); }
  void writeRecord(const std::string& json) { writeFile(layout().state(), json); }
  // Heap-allocated so tests can connect signals through get() and create several controllers over
  // one layout.
  std::unique_ptr<SetupController> controller() { return std::make_unique<SetupController>(layout()); }
  // A program that notes each call's arguments in `temp/<name>.calls` and then runs `body`.
  fs::path recorder(const std::string& name, const std::string& body = "") {
    // The script appends its arguments as one line to the calls file before running body, so the
    // file's line count is the number of invocations; a body such as "exit 1" makes the tool fail.
    return executable(temp / "bin" / name, "echo \"$*\" >> '" + calls(name).string() + "'\n" + body);
  }
  fs::path calls(const std::string& name) const { return temp / (name + ".calls"); }
  TempFolder temp;
};

// --- The Mac check -----------------------------------------------------------------------------

struct Space {
  std::optional<std::int64_t> important = std::nullopt;
  std::optional<std::int64_t> available = std::nullopt;
  std::optional<std::int64_t> fileSystem = std::nullopt;
  bool readFails = false;
};

// The first function answers the capacity query, recording each asked path when asked is given;
// the second answers the file system's free size.
platform::VolumeSpace reporting(Space space, std::vector<fs::path>* asked = nullptr) {
  return {[space, asked](const fs::path& path) -> Result<platform::VolumeCapacity> {
            if (asked) asked->push_back(path);
            if (space.readFails) return fail(QStringLiteral("The volume could not be asked."));
            return platform::VolumeCapacity{space.important, space.available};
          },
          [space](const fs::path&) { return space.fileSystem; }};
}

// Requires macOS 15 or later and at least 30 GB free, taken from the first known of important,
// available and file-system sizes: with important at 29,999,999,999 the check fails even though
// available is enough.
TEST_F(Steps, MacCheckJudgesTheVersionAndTheFreeSpace) {
  constexpr std::int64_t kEnough = 30'000'000'000;
  const QString ok = QStringLiteral("Apple Silicon and macOS are supported. You can continue setup.");
  const QString tooOld = QStringLiteral("macOS 15 or later is required.");
  const QString tooFull = QStringLiteral("Keep at least 30 GB free for installation and safe updates.");
  const QString unknown = QStringLiteral("Cannot read the free space on the installation disk.");
  struct Case {
    const char* name;
    platform::SystemVersion version;
    Space space;
    QString message;
  };
  const std::vector<Case> cases = {
      {"macOS 15.0 with exactly 30 GB", {15, 0, 0}, {kEnough, 1, 1}, ok},
      {"macOS 14", {14, 7, 0}, {kEnough, kEnough, kEnough}, tooOld},
      {"one byte less", {15, 0, 0}, {kEnough - 1, kEnough, kEnough}, tooFull},
      {"important usage first", {26, 0, 0}, {1, kEnough, kEnough}, tooFull},
      {"then the available capacity", {15, 1, 0}, {std::nullopt, kEnough, 1}, ok},
      {"then the file system's free size", {15, 0, 0}, {std::nullopt, std::nullopt, kEnough}, ok},
      {"file system too full", {15, 0, 0}, {std::nullopt, std::nullopt, kEnough - 1}, tooFull},
      {"nothing known", {15, 0, 0}, {}, unknown},
      {"volume cannot be asked",
       {15, 0, 0},
       {kEnough, kEnough, kEnough, true},
       QStringLiteral("The volume could not be asked.")},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const InstallationLayout l(folder / "Root");
    // Each case starts with mac and quest completed and an old failure, so a pass must rewrite the
    // record without the failure and a refusal must leave it byte-identical.
    writeFile(l.state(), R"({"schema":1,"completed":["mac","quest"],"failure":"Old."})");
    const std::string saved = readFile(l.state());
    // Both overrides last only for this iteration, so each case sees its own version and space.
    platform::SystemVersionOverride version(c.version);
    platform::VolumeSpaceOverride space(reporting(c.space));
    SetupController setup(l);
    setup.checkMac();
    EXPECT_EQ(setup.message(), c.message) << c.name;
    EXPECT_EQ(setup.statusStep(), Step::mac) << c.name;
    EXPECT_FALSE(setup.busy()) << c.name;
    if (c.message == ok) {
      // A pass saves mac and clears the old failure while keeping quest.
      EXPECT_EQ(setup.completed(), (std::set<Step>{Step::mac, Step::quest})) << c.name;
      EXPECT_EQ(readFile(l.state()), R"({"schema":1,"completed":["mac","quest"]})") << c.name;
    } else {
      // Reported through the message alone: nothing saved, no failure recorded.
      EXPECT_EQ(setup.completed(), std::set<Step>{Step::quest}) << c.name;
      EXPECT_EQ(readFile(l.state()), saved) << c.name;
    }
  }
}

TEST_F(Steps, MacCheckMeasuresTheNearestExistingFolderAndCreatesNothing) {
  std::vector<fs::path> asked;
  // Only the important capacity is known, enough to pass.
  platform::VolumeSpaceOverride space(reporting({30'000'000'000, std::nullopt, std::nullopt}, &asked));
  const InstallationLayout deep(temp / "Not/Yet/Made");
  SetupController setup(deep);
  // The check saves its record: the root is made by that save alone.
  setup.checkMac();
  // The deepest existing ancestor of the three missing levels is asked, which is temp itself.
  ASSERT_EQ(asked, std::vector<fs::path>{temp.path()});
  EXPECT_EQ(readFile(deep.state()), R"({"schema":1,"completed":["mac"]})");
}

// On a pass the check also revalidates saved steps: a non-executable Whisky binary and a prefix
// without system.reg drop out, the game with Kyv.exe stays.
TEST_F(Steps, MacCheckTakesStepsWhoseComponentsAreGoneOutOfTheRecord) {
  platform::VolumeSpaceOverride space(reporting({30'000'000'000}));
  writeRecord(R"({"schema":1,"completed":["whisky","windows","game","quest"]})");
  // Present but not executable; wine is executable yet system.reg is missing; the game is there.
  writeFile(layout().whisky() / "Contents/MacOS/Whisky", "");
  executable(layout().wine(), "");
  writeFile(layout().game() / "Kyv.exe", "MZ");
  auto setup = controller();
  setup->checkMac();
  EXPECT_EQ(setup->completed(), (std::set<Step>{Step::mac, Step::game, Step::quest}));
  // The rewritten record lists steps in step order: mac, game, quest.
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","game","quest"]})");
}

TEST_F(Steps, UnreadableRecordHoldsBackTheMacCheck) {
  // A newer schema and a truncated record: the check does not run, nothing is shown as its step,
  // and the file is unchanged.
  for (const std::string record : {R"({"schema":2,"completed":["mac"]})", R"({"schema":1,"completed":)"}) {
    TempFolder folder;
    const InstallationLayout l(folder / "Root");
    writeFile(l.state(), record);
    SetupController setup(l);
    const QString shown = setup.message();
    setup.checkMac();
    EXPECT_EQ(setup.message(), shown);
    EXPECT_FALSE(setup.statusStep());
    EXPECT_EQ(readFile(l.state()), record);
  }
}

TEST_F(Steps, RecordOfANewerLauncherSurvivesEveryFailedStep) {
  // softwareupdate would fail if reached, so an unchanged message also shows the Rosetta installer
  // never ran.
  platform::ToolOverride update(Tool::Softwareupdate, recorder("softwareupdate", "exit 1\n"));
  for (const std::string record :
       {R"({"schema":2,"completed":["mac","whisky","hair"]})", R"({"schema":1,"completed":["mac",)"}) {
    SCOPED_TRACE(record);
    writeRecord(record);
    auto setup = controller();
    const QString shown = setup->message();
    EXPECT_FALSE(setup->recordValid());
    setup->checkMac();
    EXPECT_EQ(setup->message(), shown);
    runTask(setup->installWhisky());
    EXPECT_EQ(setup->message(), shown) << "nothing is complete: the Mac check comes first";
    runTask(setup->installRosetta(true));
    EXPECT_EQ(setup->message(), shown) << "no step starts";
    // verify runs with a Resources folder that does not exist; the record must still survive.
    runTask(setup->verify(temp / "Resources"));
    EXPECT_FALSE(setup->busy());
    EXPECT_EQ(readFile(layout().state()), record);
  }
}

// --- Whisky ------------------------------------------------------------------------------------

class WhiskyStep : public Steps {
 protected:
  // Mac is saved as completed so the Whisky step may run; the image is copied into downloads and
  // pinned for the whole test.
  void SetUp() override {
    Steps::SetUp();
    // Stops the test early when the build did not produce the image.
    ASSERT_TRUE(fs::exists(kStandIns / "Whisky-3.7.0.dmg")) << "the native build makes the stand-ins";
    writeRecord(R"({"schema":1,"completed":["mac"]})");
    fs::create_directories(layout().downloads());
    fs::copy_file(kStandIns / "Whisky-3.7.0.dmg", image());
    pin.emplace(Pin::whisky, image());
  }
  fs::path image() const { return layout().downloads() / "Whisky-3.7.0.dmg"; }
  // The image's app placed as if an earlier run had copied it.
  void placeApp() {
    fs::create_directories(layout().whisky().parent_path());
    // tar unpacks the image directly next to the Whisky folder, placing the app where an earlier
    // install would.
    ASSERT_EQ(runProgram({"tar", "-xf", image().string(), "-C", layout().whisky().parent_path().string()}),
              0);
  }
  // Optional so SetUp can create the pin after the image has been copied; it lives until the test
  // ends.
  std::optional<FilePin> pin;
};

// The whole success path: first message, saved step, status step, the app's resources in place, no
// mount point left, the image kept and setup.lock released.
TEST_F(WhiskyStep, InstallsTheSignedAppFromTheImage) {
  auto setup = controller();
  std::vector<QString> messages;
  QObject::connect(setup.get(), &SetupController::messageChanged,
                   [&] { messages.push_back(setup->message()); });
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->message(), QStringLiteral("Whisky 3.7.0 is installed in your launcher's private folder."));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), QStringLiteral("Downloading and verifying Whisky 3.7.0\u2026"));
  EXPECT_EQ(setup->completed(), (std::set<Step>{Step::mac, Step::whisky}));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","whisky"]})");
  EXPECT_FALSE(setup->busy());
  EXPECT_FALSE(setup->activeStep());
  EXPECT_EQ(setup->statusStep(), Step::whisky);
  EXPECT_TRUE(fs::exists(layout().whisky() / "Contents/Resources/winetricks"));
  EXPECT_TRUE(entriesStartingWith(layout().root(), "Mount-").empty())
      << "the mount point goes after the detach";
  EXPECT_TRUE(fs::exists(image())) << "the image stays for a later run";
  EXPECT_EQ(runProgram({"flock", "-n", (layout().root() / "setup.lock").string(), "true"}), 0);
}

// With nothing completed installWhisky does nothing visible; after mac is marked, a running game
// step still blocks it, so game stays active and no Whisky folder appears.
TEST_F(WhiskyStep, WaitsForTheMacCheckAndForTheRunningStep) {
  writeRecord(R"({"schema":1,"completed":[]})");
  auto setup = controller();
  const QString shown = setup->message();
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->message(), shown);
  EXPECT_FALSE(setup->statusStep());

  ASSERT_TRUE(setup->mark(Step::mac));
  setup->beginStep(Step::game);
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->activeStep(), Step::game);
  EXPECT_FALSE(fs::exists(layout().whisky()));
}

// An app edited after placement fails codesign; the error carries the tool's output with the app
// path, the edited file stays, and the failure is saved.
TEST_F(WhiskyStep, InstalledAppThatDiffersFromItsSealFailsAndStays) {
  placeApp();
  writeFile(layout().whisky() / "Contents/MacOS/Whisky", "#!/bin/sh\necho changed\n");
  auto setup = controller();
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->message(),
            QStringLiteral("Setup command failed: codesign --verify (exit code 1).\n%1: a sealed "
                           "resource is missing or invalid\nfile modified: Contents/MacOS/Whisky")
                .arg(QString::fromStdString(layout().whisky().string())));
  EXPECT_FALSE(setup->completed().contains(Step::whisky));
  EXPECT_EQ(readFile(layout().whisky() / "Contents/MacOS/Whisky"), "#!/bin/sh\necho changed\n");
  EXPECT_NE(readFile(layout().state()).find("\"failure\":\"Setup command failed: codesign --verify"),
            std::string::npos);
}

TEST_F(WhiskyStep, OtherVersionInPlaceFailsTheVersionCheckAndStays) {
  placeApp();
  const fs::path plist = layout().whisky() / "Contents/Info.plist";
  std::string info = readFile(plist);
  // Changes the first "3.7.0" in Info.plist to another version, leaving the app otherwise as
  // placed.
  info.replace(info.find("3.7.0"), 5, "3.6.0");
  writeFile(plist, info);
  auto setup = controller();
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->message(), QStringLiteral("Whisky version check failed."));
  EXPECT_EQ(readFile(plist), info);
  EXPECT_TRUE(entriesStartingWith(layout().root(), "Mount-").empty());
  EXPECT_FALSE(setup->busy());
}

TEST_F(WhiskyStep, FailedAttachKeepsItsMountPointAndTheNextRunMakesANewOne) {
  // The recorder fails every hdiutil call with the attach error on stderr and exit 1.
  platform::ToolOverride hdiutil(
      Tool::Hdiutil,
      recorder("hdiutil", "echo 'hdiutil: attach failed - no mountable file systems' >&2\nexit 1\n"));
  auto setup = controller();
  runTask(setup->installWhisky());
  EXPECT_EQ(setup->message(),
            QStringLiteral("Setup command failed: hdiutil attach (exit code 1).\nhdiutil: attach "
                           "failed - no mountable file systems"));
  const auto first = entriesStartingWith(layout().root(), "Mount-");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(fs::is_empty(layout().root() / first.front()));
  runTask(setup->installWhisky());
  // Each run makes a new mount point and leaves the failed one, hence two.
  EXPECT_EQ(entriesStartingWith(layout().root(), "Mount-").size(), 2u);
  // Attach only: nothing was attached, so nothing is detached.
  const std::string called = readFile(calls("hdiutil"));
  // Two lines mean two calls, one attach per run.
  EXPECT_EQ(std::count(called.begin(), called.end(), '\n'), 2);
  EXPECT_EQ(called.find("detach"), std::string::npos);
}

TEST_F(WhiskyStep, FailedDetachIsTriedOnceMore) {
  // The real path is read before the override so the recorder can pass calls through to it.
  const std::string real = platform::toolProgram(Tool::Hdiutil).string();
  platform::ToolOverride hdiutil(
      Tool::Hdiutil,
      recorder(
          "hdiutil",
          "if [ \"$1\" = detach ]; then echo 'hdiutil: couldn'\"'\"'t eject \"disk4\" - Resource busy' >&2; "
          "exit 16; fi\nexec '" +
              real + "' \"$@\"\n"));
  auto setup = controller();
  runTask(setup->installWhisky());
  EXPECT_TRUE(
      setup->message().startsWith(QStringLiteral("Setup command failed: hdiutil detach (exit code 16).")))
      << setup->message().toStdString();
  const std::string called = readFile(calls("hdiutil"));
  // Three calls: attach, detach, and the one retried detach.
  EXPECT_EQ(std::count(called.begin(), called.end(), '\n'), 3) << called;
  // The copy stays; the mount point stays with what the stand-in attached.
  EXPECT_TRUE(fs::exists(layout().whisky() / "Contents/Info.plist"));
  EXPECT_EQ(entriesStartingWith(layout().root(), "Mount-").size(), 1u);
}

// --- Rosetta 2 ---------------------------------------------------------------------------------

TEST_F(Steps, RosettaNeedsTheLicenseAndProvesX86Programs) {
  auto setup = controller();
  // Without license acceptance the step refuses at once, shows the license text under the windows
  // step and runs nothing.
  runTask(setup->installRosetta(false));
  EXPECT_EQ(setup->message(), QStringLiteral("Read and accept Apple's Rosetta 2 license before installing."));
  EXPECT_EQ(setup->statusStep(), Step::windows);
  EXPECT_FALSE(setup->busy());

  // The script drops the first argument and executes the rest, so the x86 probe runs natively and
  // succeeds.
  platform::ToolOverride arch(Tool::Arch, recorder("arch", "shift; exec \"$@\"\n"));
  runTask(setup->installRosetta(true));
  EXPECT_EQ(setup->message(),
            QStringLiteral("Rosetta 2 is installed and verified. Click Prepare to continue Windows setup."));
  // The exact probe the step runs: arch with -x86_64 and /usr/bin/true.
  EXPECT_EQ(readFile(calls("arch")), "-x86_64 /usr/bin/true\n");
  EXPECT_TRUE(setup->completed().empty()) << "only the Windows step completes it";
  EXPECT_FALSE(setup->rosettaRequired());
  EXPECT_FALSE(setup->busy());
  EXPECT_FALSE(setup->activeStep());
}

TEST_F(Steps, RosettaInstallerFailureStopsBeforeTheCheck) {
  platform::ToolOverride update(Tool::Softwareupdate,
                                recorder("softwareupdate", "echo 'Installation failed.'\nexit 1\n"));
  platform::ToolOverride arch(Tool::Arch, recorder("arch"));
  auto setup = controller();
  // A running game step blocks the install: softwareupdate is never called.
  setup->beginStep(Step::game);
  runTask(setup->installRosetta(true));
  EXPECT_FALSE(fs::exists(calls("softwareupdate"))) << "nothing while another step runs";
  EXPECT_FALSE(setup->statusStep() == Step::windows);

  auto fresh = controller();
  // A fresh controller with no step running reaches the installer.
  runTask(fresh->installRosetta(true));
  EXPECT_EQ(fresh->message(),
            QStringLiteral("Setup command failed: softwareupdate --install-rosetta (exit code "
                           "1).\nInstallation failed."));
  EXPECT_EQ(readFile(calls("softwareupdate")), "--install-rosetta --agree-to-license\n");
  // The installer's failure stops the step before the arch probe.
  EXPECT_FALSE(fs::exists(calls("arch")));
  EXPECT_FALSE(fresh->busy());
}

// --- Wine libraries ----------------------------------------------------------------------------

class WineLibraries : public Steps {
 protected:
  // A gzip-compressed tar of `tree` (relative path to content; executables end in "*").
  fs::path archive(const std::map<std::string, std::string>& tree) {
    const fs::path content = temp / "archive-content";
    fs::remove_all(content);
    fs::create_directories(content);
    for (const auto& [entry, body] : tree) {
      std::string name = entry;
      // A trailing "*" marks an executable entry and is stripped from its name.
      const bool isExecutable = name.ends_with("*");
      if (isExecutable) name.pop_back();
      if (isExecutable)
        executable(content / name, body);
      else
        writeFile(content / name, body);
    }
    const fs::path file = layout().downloads() / "Libraries-3.1.1.tar.gz";
    fs::create_directories(file.parent_path());
    // Packed from inside the content folder, so entry paths start with "./".
    EXPECT_EQ(runProgram({"tar", "-czf", file.string(), "-C", content.string(), "."}), 0);
    return file;
  }
  // Runs the step to completion and returns its result.
  Result<void> install(SetupController& setup) { return runTask(setup.installWineLibraries()); }
};

// The archive must hold a top folder "Libraries" with an executable Wine/bin/wine; otherwise
// nothing is installed. In every case no staging folder remains and the archive stays.
TEST_F(WineLibraries, ArchivesAreUnpackedIntoPlaceOrLeaveNothing) {
  const QString notExtracted = QStringLiteral("Wine libraries were not extracted correctly.");
  struct Case {
    const char* name;
    std::map<std::string, std::string> tree;  // empty: not an archive at all
    std::optional<QString> error;             // the start of the error
  };
  const std::vector<Case> cases = {
      {"good",
       {{"Libraries/Wine/bin/wine*", "echo wine-8.0\n"}, {"Libraries/DXMT/x64/d3d11.dll", "MZ"}},
       std::nullopt},
      {"wrong top folder", {{"Libraries-3.1.1/Wine/bin/wine*", "echo wine-8.0\n"}}, notExtracted},
      {"no wine", {{"Libraries/DXMT/x64/d3d11.dll", "MZ"}}, notExtracted},
      {"wine not executable", {{"Libraries/Wine/bin/wine", "echo wine-8.0\n"}}, notExtracted},
      {"corrupt", {}, QStringLiteral("Setup command failed: tar -xzf (exit code 2).")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is wiped per case so an earlier case's libraries folder cannot count.
    fs::remove_all(layout().root());
    fs::create_directories(layout().root());
    fs::path file;
    if (c.tree.empty()) {
      // Not a gzip at all, so tar fails with exit code 2.
      file = writeFile(layout().downloads() / "Libraries-3.1.1.tar.gz", "not gzip at all");
    } else {
      file = archive(c.tree);
    }
    FilePin pin(Pin::libraries, file);
    auto setup = controller();
    const auto installed = install(*setup);
    if (!c.error) {
      ASSERT_TRUE(installed) << installed.error().description().toStdString();
      EXPECT_EQ(readFile(layout().libraries() / "DXMT/x64/d3d11.dll"), "MZ");
      // The output of wine --version, with its trailing newline removed.
      EXPECT_EQ(setup->commandOutput(), QStringLiteral("wine-8.0"));
    } else {
      ASSERT_FALSE(installed);
      EXPECT_TRUE(installed.error().description().startsWith(*c.error))
          << installed.error().description().toStdString();
      EXPECT_FALSE(fs::exists(layout().libraries()));
    }
    EXPECT_TRUE(entriesStartingWith(layout().root(), "Libraries-staging-").empty());
    EXPECT_TRUE(fs::exists(file)) << "the archive stays in Downloads";
  }
}

// An existing libraries folder without Wine is refused and never altered; an existing working wine
// is only asked for its version.
TEST_F(WineLibraries, ExistingLibrariesAreNeverChanged) {
  // Without the Wine program: the archive is fetched (a verified copy reused), then refused.
  writeFile(layout().libraries() / "DXMT/x64/d3d11.dll", "theirs");
  const auto before = treeContents(layout().libraries());
  FilePin pin(Pin::libraries, archive({{"Libraries/Wine/bin/wine*", "echo wine-8.0\n"}}));
  auto setup = controller();
  std::vector<QString> messages;
  QObject::connect(setup.get(), &SetupController::messageChanged,
                   [&] { messages.push_back(setup->message()); });
  const auto installed = install(*setup);
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error().description(),
      QStringLiteral("The Wine libraries folder is incomplete. Open the setup log before retrying; your "
                     "existing files were preserved."));
  EXPECT_EQ(treeContents(layout().libraries()), before);
  // Exactly two progress messages, in this order, before the refusal.
  EXPECT_EQ(messages,
            (std::vector<QString>{QStringLiteral("Downloading verified Wine and DXMT libraries\u2026"),
                                  QStringLiteral("Downloading and verifying Libraries-3.1.1.tar.gz\u2026")}));

  // With a working Wine program only "--version" runs: nothing is fetched (the pin is gone).
  executable(layout().wine(), "echo \"$*\" > '" + (temp / "wine-args").string() + "'\necho wine-8.0\n");
  // Removing the archive shows that a success now needs no download.
  fs::remove(layout().downloads() / "Libraries-3.1.1.tar.gz");
  auto again = controller();
  ASSERT_TRUE(install(*again));
  EXPECT_EQ(readFile(temp / "wine-args"), "--version\n");
  EXPECT_EQ(again->message(), QStringLiteral("Checking installed Wine libraries\u2026"));
  EXPECT_FALSE(fs::exists(layout().downloads() / "Libraries-3.1.1.tar.gz"));

  // A failing Wine program fails with the runner's error.
  executable(layout().wine(), "echo 'wine: could not load kernel32.dll' >&2\nexit 1\n");
  // The same controller runs the step again with the broken wine.
  const auto broken = install(*again);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().description(),
            QStringLiteral(
                "Setup command failed: wine --version (exit code 1).\nwine: could not load kernel32.dll"));
}

// With wine given outside the root, installWineLibraries succeeds without creating a libraries
// folder; layout() here names the same root's default libraries path.
TEST_F(WineLibraries, WineElsewhereNeedsNoLibrariesFolder) {
  const fs::path wine = executable(temp / "Elsewhere/wine", "echo wine-8.0\n");
  SetupController setup(InstallationLayout(temp / "Root", {.wine = wine}));
  ASSERT_TRUE(runTask(setup.installWineLibraries()));
  EXPECT_FALSE(fs::exists(layout().libraries()));
}

}  // namespace
}  // namespace kyv::launcher
