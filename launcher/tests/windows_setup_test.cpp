// The Windows environment step and Verify over installation fixtures: a recording Wine program that
// answers the registry queries with the values a test chooses, the stand-ins of the macOS tools and
// of Whisky, pinned downloads put into "Downloads". Under Debian's Wine: setup_wine_system_test.cpp.

#include <gtest/gtest.h>

#include "core/base/lock_file.hpp"
#include "core/base/platform.hpp"
#include "core/installation/game_fonts.hpp"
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
using testing::writeFile;
using Step = InstallationStep;

// Folder given by the build through KYV_SETUP_STAND_INS; SetUp asserts the bundle image is there
// before anything else runs.
const fs::path kStandIns = KYV_SETUP_STAND_INS;

using testing::executable;

// Pins down registryDWORD: the value is read from the first REG_DWORD entry of `reg query` output,
// in hex with 0x or 0X or in decimal, separated by spaces or tabs, over the full unsigned 32-bit
// range. A bad first entry gives nullopt even when a later entry is valid, as the "A … nope / B …
// 0x1" case shows. For example, 0x80ea8 traces to 528040.
TEST(RegistryDWORD, ReadsTheFirstEntryOfAQuery) {
  // Each pair is the raw query output and the value expected, nullopt meaning rejected: overflow
  // past 32 bits, a sign, trailing letters, missing digits, another value type, an error text or
  // empty output.
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full\n    Release    "
       "REG_DWORD    "
       "0x80ea8\n",
       528040},
      {"Release\tREG_DWORD\t0X1", 1},
      {"Release REG_DWORD 528040", 528040},
      {"Installed REG_DWORD 0x0", 0},
      {"Installed REG_DWORD 0xffffffff", 0xFFFFFFFFu},
      {"Installed REG_DWORD 0x100000000", std::nullopt},
      {"Installed REG_DWORD 4294967296", std::nullopt},
      {"Release REG_DWORD", std::nullopt},
      {"Release REG_DWORD 0x", std::nullopt},
      {"Release REG_DWORD 0x80eg8", std::nullopt},
      {"Release REG_DWORD -1", std::nullopt},
      {"Release REG_DWORD +1", std::nullopt},
      {"Release REG_DWORD 12a", std::nullopt},
      {"A REG_DWORD nope\nB REG_DWORD 0x1", std::nullopt},
      {"A REG_SZ 0x1", std::nullopt},
      {"ERROR: The system was unable to find the specified registry key or value.", std::nullopt},
      {"", std::nullopt},
  };
  // The output is streamed after the check so a failing case names its input.
  for (const auto& [output, value] : cases)
    EXPECT_EQ(SetupController::registryDWORD(QString::fromUtf8(output)), value) << output;
}

// An installation whose Whisky, Libraries and downloads are in place, with a Wine program that
// notes every call and answers the two registry queries with `release` and `installed`.
class WindowsStep : public ::testing::Test {
 public:
  // Builds an installation with the mac and whisky steps done, engine runtime files, the three
  // installers and the fonts, but no Libraries archive; each test calls `libraries` to choose the
  // registry answers.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kStandIns / "Whisky-3.7.0.dmg")) << "the native build makes the stand-ins";
    fs::create_directories(layout().whisky().parent_path());
    // The image is read with tar, which unpacks the bundle next to where layout().whisky() expects
    // it.
    ASSERT_EQ(runProgram({"tar", "-xf", (kStandIns / "Whisky-3.7.0.dmg").string(), "-C",
                          layout().whisky().parent_path().string()}),
              0);
    // prepareWindows refuses to run unless whisky is completed in this record (see
    // NeedsWhiskyAndAnIdleController).
    writeFile(layout().state(), R"({"schema":1,"completed":["mac","whisky"]})");
    // The step copies these two files from the engine folder to drive C; their contents are
    // checked after it.
    writeFile(resources() / "Engine/kyv_openxr.dll", "runtime dll");
    writeFile(resources() / "Engine/kyv_openxr.json", "runtime manifest");
    // Each installer is written with content "MZ " plus its name, so a test can tell which file
    // landed where by reading it back.
    for (const auto& [pin, name] :
         std::vector<std::pair<Pin, std::string>>{{Pin::dotnet40, "dotNetFx40_Full_x86_x64.exe"},
                                                  {Pin::dotnet48, "ndp48-x86-x64-allos-enu.exe"},
                                                  {Pin::vcRuntime, "vc_redist.x64.exe"}}) {
      // The FilePin is kept in `pins` for the fixture's whole life.
      pins.emplace_back(std::make_unique<FilePin>(pin, writeFile(layout().downloads() / name, "MZ " + name)));
    }
    // With the Arial files present, the font stage needs no download.
    placeFonts();
  }

  // Returns a fresh layout rooted at temp/Root on every call; the path is its only state.
  InstallationLayout layout() const { return InstallationLayout(temp / "Root"); }
  fs::path resources() const { return temp / "Resources"; }
  // The recording Wine script appends one line per invocation to this file.
  fs::path calls() const { return temp / "wine.calls"; }
  // Splits the call record into lines in invocation order.
  std::vector<std::string> callLines() const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(calls()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // The Libraries archive with a Wine that answers as given, pinned in "Downloads".
  void libraries(const std::string& release, const std::string& installed) {
    // Staging folder whose Libraries tree becomes the archive.
    const fs::path content = temp / "libraries";
    // Each call logs its arguments, WINEDLLOVERRIDES and W_CACHE (empty when unset), separated by
    // " | ". "--version" prints a version, "wineboot" creates system32 and system.reg, and "reg
    // query" prints a REG_DWORD line holding `release` or `installed`. Any other call prints
    // nothing. An empty argument leaves the line without a value, which registryDWORD rejects.
    const std::string wine = "printf '%s\\n' \"$* | $WINEDLLOVERRIDES | ${W_CACHE:-}\" >> '" +
                             calls().string() +
                             "'\n"
                             "case \"$1\" in\n"
                             "  --version) echo wine-8.0 ;;\n"
                             "  wineboot) mkdir -p \"$WINEPREFIX/drive_c/windows/system32\" && touch "
                             "\"$WINEPREFIX/system.reg\" ;;\n"
                             "  reg) if [ \"$2\" = query ]; then\n"
                             "         case \"$*\" in\n"
                             "           *Release*) printf '\\n    Release    REG_DWORD    " +
                             release +
                             "\\n' ;;\n"
                             "           *Installed*) printf '\\n    Installed    REG_DWORD    " +
                             installed +
                             "\\n' ;;\n"
                             "         esac\n"
                             "       fi ;;\n"
                             "esac\n";
    // The script is written and made executable at the path the step runs Wine from.
    executable(content / "Libraries/Wine/bin/wine", wine);
    // The stand-in Wine starts no server: "-k" finds none.
    executable(content / "Libraries/Wine/bin/wineserver", "exit 1\n");
    // The length 10 is needed because the literal begins with NUL bytes, which would end a plain C
    // string.
    writeFile(content / "Libraries/Wine/share/wine/fonts/tahoma.ttf",
              std::string("\x00\x01\x00\x00tahoma", 10));
    // Each graphics DLL holds its own name, so the copy into system32 can be checked by content.
    for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
      writeFile(content / "Libraries/DXMT/x64" / dll, dll);
    // Packed with Libraries at the top so that extracting into the installation root recreates
    // layout().libraries().
    const fs::path archive = layout().downloads() / "Libraries-3.1.1.tar.gz";
    ASSERT_EQ(runProgram({"tar", "-czf", archive.string(), "-C", content.string(), "Libraries"}), 0);
    pins.emplace_back(std::make_unique<FilePin>(Pin::libraries, archive));
  }

  // The four Arial files pinned and present: the font stage has nothing to install but Tahoma.
  void placeFonts() {
    // Fonts are written straight into the prefix's fonts folder, where the font stage finds them
    // already matching their pins.
    for (const PinnedFont& font : arialFonts()) {
      const fs::path file = writeFile(GameFonts::fontsFolder(layout().prefix()) / font.artifact.name,
                                      "font " + font.artifact.name);
      pins.emplace_back(std::make_unique<FilePin>(pinOfFont(font.artifact.name), file));
    }
  }
  // Maps a font file name to its pin; any name other than the first three maps to the italic pin.
  static Pin pinOfFont(const std::string& name) {
    if (name == "arial.ttf") return Pin::arialRegular;
    if (name == "arialbd.ttf") return Pin::arialBold;
    if (name == "arialbi.ttf") return Pin::arialBoldItalic;
    return Pin::arialItalic;
  }

  // The Libraries of `libraries` unpacked into the installation, as the Windows step leaves them.
  void installLibraries(const std::string& release, const std::string& installed) {
    // Also rebuilds and pins the archive, so the Wine inside answers with the new values.
    libraries(release, installed);
    // Old Libraries are removed first, so an earlier Wine script cannot survive alongside the new
    // one.
    fs::remove_all(layout().libraries());
    ASSERT_EQ(runProgram({"tar", "-xzf", (layout().downloads() / "Libraries-3.1.1.tar.gz").string(), "-C",
                          layout().root().string()}),
              0);
  }

  // Owns every path the tests touch.
  TempFolder temp;
  std::vector<std::unique_ptr<FilePin>> pins;
  // Tool and version overrides, emplaced by single cases and reset so later cases run with the
  // real tools.
  std::optional<platform::ToolOverride> arch;
  std::optional<platform::ToolOverride> codesign;
  std::optional<platform::SystemVersionOverride> version;
};

TEST_F(WindowsStep, PreparesTheEnvironmentInStages) {
  // 0x80ea8 is 528040, the lowest release the failure cases accept, and 0x1 marks the Visual C++
  // runtime installed, so every check passes.
  libraries("0x80ea8", "0x1");
  // An older runtime on drive C is replaced.
  writeFile(layout().prefix() / "drive_c/kyv_openxr.dll", "older runtime");
  SetupController setup(layout());
  std::vector<QString> messages;
  // Every message is recorded in order, so stages shown only briefly can still be checked.
  QObject::connect(&setup, &SetupController::messageChanged, [&] { messages.push_back(setup.message()); });
  runTask(setup.prepareWindows(resources()));

  EXPECT_EQ(setup.message(),
            QStringLiteral("Private Windows environment prepared. You can install or import Kyv."));
  EXPECT_TRUE(setup.completed().contains(Step::windows));
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac","whisky","windows"]})");
  EXPECT_FALSE(setup.busy());
  EXPECT_FALSE(setup.activeStep());
  EXPECT_EQ(setup.statusStep(), Step::windows);
  EXPECT_FALSE(setup.rosettaRequired());
  // The older content is gone; drive C now holds the engine folder's file.
  EXPECT_EQ(readFile(layout().prefix() / "drive_c/kyv_openxr.dll"), "runtime dll");
  EXPECT_EQ(readFile(layout().prefix() / "drive_c/kyv_openxr.json"), "runtime manifest");
  EXPECT_EQ(readFile(layout().prefix() / "drive_c/windows/system32/winemetal.dll"), "winemetal.dll");
  // The installers in winetricks' cache, each under its verb.
  EXPECT_EQ(readFile(layout().downloads() / "winetricks/dotnet48/ndp48-x86-x64-allos-enu.exe"),
            "MZ ndp48-x86-x64-allos-enu.exe");
  EXPECT_TRUE(fs::exists(layout().downloads() / "winetricks/dotnet40/dotNetFx40_Full_x86_x64.exe"));

  // The DLL overrides every installer and registry call gets; wineboot gets its own shorter set.
  const std::string overrides =
      "openvr_api=n;msvcp140=n,b;vcruntime140=n,b;vcruntime140_1=n,b;d3d11=n,b;dxgi=n,b;d3d10core=n,b;"
      "winemetal=b;winemenubuilder.exe=d";
  const std::string cache = (layout().downloads() / "winetricks").string();
  const std::string downloads = layout().downloads().string();
  // The first four Wine calls: the version check, wineboot without the cache variable, the .NET
  // 4.8 installer run quietly from winetricks' cache, and the Visual C++ installer run directly
  // from Downloads, both with the cache set.
  const std::vector<std::string> expected = {
      "--version |  | ",
      "wineboot --init | mscoree=d;winemenubuilder.exe=d | ",
      cache + "/dotnet48/ndp48-x86-x64-allos-enu.exe /q /norestart | " + overrides + " | " + cache,
      downloads + "/vc_redist.x64.exe /norestart | " + overrides + " | " + cache,
  };
  const auto lines = callLines();
  ASSERT_GE(lines.size(), expected.size());
  // Only the first four lines are fixed; the calls between them and the registry tail may vary.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
  // The last seven calls are the five registry writes followed by the two verification queries.
  const std::vector<std::string> registry(lines.end() - 7, lines.end());
  const std::string tail = " | " + overrides + " | " + cache;
  EXPECT_EQ(registry,
            (std::vector<std::string>{
                "reg add HKCU\\Software\\Wine\\Mac Driver /v RetinaMode /t REG_SZ /d y /f" + tail,
                "reg add HKCU\\Control Panel\\Desktop /v LogPixels /t REG_DWORD /d 96 /f" + tail,
                "reg add HKCU\\Software\\Microsoft\\Avalon.Graphics /v DisableHWAcceleration /t REG_DWORD "
                "/d 1 /f" +
                    tail,
                "reg add HKCU\\Software\\Wine /v Version /t REG_SZ /d win10 /f" + tail,
                "reg add HKLM\\Software\\Khronos\\OpenXR\\1 /v ActiveRuntime /t REG_SZ /d "
                "C:\\kyv_openxr.json /f" +
                    tail,
                "reg query HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full /v Release" + tail,
                "reg query HKLM\\Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64 /v "
                "Installed" +
                    tail}));
  // The first message must be the start message; the stages below are checked for presence only,
  // not order.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), QStringLiteral("Starting Windows setup\u2026"));
  for (const QString& stage :
       {QStringLiteral("Checking Rosetta 2 for the Windows compatibility tools\u2026"),
        QStringLiteral("Creating your private Windows environment\u2026"),
        QStringLiteral("Installing the Metal graphics components\u2026"),
        QStringLiteral(
            "Follow the Microsoft .NET installer windows. Microsoft license acceptance is your choice."),
        QStringLiteral("Follow the Microsoft Visual C++ installer window, then return here."),
        QStringLiteral("Installing fonts for the game menus\u2026"),
        QStringLiteral("Configuring Windows and the VR runtime\u2026"),
        QStringLiteral("Checking that .NET and Visual C++ installed successfully\u2026")})
    EXPECT_NE(std::find(messages.begin(), messages.end(), stage), messages.end()) << stage.toStdString();
}

// Every case starts from the same reset state and must end with the step unmarked, the controller
// idle and a failure written into the state record.
TEST_F(WindowsStep, EachStageFailureLeavesTheStepUnmarked) {
  // Shared by the case one below 528040 and the case with no value at all.
  const QString dotNet = QStringLiteral(".NET 4.8 verification failed. Retry the Microsoft installer.");
  // An empty `arrange` or `check` is skipped in the loop.
  struct Case {
    const char* name;
    std::string release;
    std::string installed;
    std::function<void(WindowsStep&)> arrange;
    QString message;
    std::function<void(WindowsStep&, SetupController&)> check;
  };
  // Release 528039 is one below the accepted minimum; an empty release makes the query line carry
  // no value; 0x0 marks Visual C++ not installed.
  const std::vector<Case> cases = {
      {"release one below 4.8", "528039", "1", {}, dotNet, {}},
      {"no release", "", "1", {}, dotNet, {}},
      {"Visual C++ not installed",
       "528040",
       "0x0",
       {},
       QStringLiteral("Visual C++ installation is incomplete."),
       {}},
      {"x86-64 programs do not run", "528040", "1",
       [](WindowsStep& t) {
         // A failing arch makes the Rosetta check fail before anything else, so no Libraries are
         // unpacked and Wine is never called.
         t.arch.emplace(Tool::Arch,
                        executable(t.temp / "bin/arch", "echo 'Bad CPU type in executable' >&2\nexit 1\n"));
       },
       QStringLiteral(
           "Rosetta 2 is required for Wine on this Mac. Use Install Rosetta 2 below, then click Prepare "
           "again. Details: Setup command failed: arch -x86_64 (exit code 1).\nBad CPU type in executable"),
       [](WindowsStep& t, SetupController& setup) {
         EXPECT_TRUE(setup.rosettaRequired());
         EXPECT_FALSE(fs::exists(t.layout().libraries()));
         EXPECT_FALSE(fs::exists(t.calls()));
       }},
      {"runtime file missing from the engine folder", "528040", "1",
       [](WindowsStep& t) { fs::remove(t.resources() / "Engine/kyv_openxr.json"); },
       QStringLiteral("Could not read %1: No such file or directory"),
       [](WindowsStep& t, SetupController&) {
         // The registry values of the stage before stay.
         EXPECT_NE(readFile(t.calls()).find("ActiveRuntime"), std::string::npos);
       }},
  };
  // The loop undoes the previous case: Libraries, the call record, the state, the runtime
  // manifest, the winetricks cache and the arch override.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(layout().root() / "Libraries");
    fs::remove(calls());
    writeFile(layout().state(), R"({"schema":1,"completed":["mac","whisky"]})");
    writeFile(resources() / "Engine/kyv_openxr.json", "runtime manifest");
    fs::remove_all(layout().downloads() / "winetricks");
    arch.reset();
    libraries(c.release, c.installed);
    if (c.arrange) c.arrange(*this);
    SetupController setup(layout());
    runTask(setup.prepareWindows(resources()));
    // The expected message names the manifest path, which depends on the temporary folder, so it
    // is filled in here.
    const QString expected =
        c.message.contains(QStringLiteral("%1"))
            ? c.message.arg(QString::fromStdString((resources() / "Engine/kyv_openxr.json").string()))
            : c.message;
    EXPECT_EQ(setup.message(), expected);
    EXPECT_FALSE(setup.completed().contains(Step::windows));
    EXPECT_FALSE(setup.busy());
    EXPECT_FALSE(setup.activeStep());
    // The failed run records a "failure" key in the state record.
    EXPECT_NE(readFile(layout().state()).find("\"failure\":"), std::string::npos);
    if (c.check) c.check(*this, setup);
  }
}

// A copy in winetricks' cache that does not match its pin (cut short by a full disk, or changed)
// is replaced by the verified download; the step goes on and no temporary copy stays.
TEST_F(WindowsStep, ADamagedOrCutShortCacheCopyIsReplaced) {
  // The folder the step copies the .NET 4.8 installer into.
  const fs::path folder = layout().downloads() / "winetricks/dotnet48";
  const fs::path cached = folder / "ndp48-x86-x64-allos-enu.exe";
  // One copy is cut short; the other has the full length but differs in one character, so a size
  // check alone would not catch it.
  for (const std::string damaged : {"MZ ndp4", "MZ ndp49-x86-x64-allos-enu.exe"}) {
    SCOPED_TRACE(damaged);
    // The Libraries tree and the state are reset so each damaged copy meets a fresh step.
    fs::remove_all(layout().root() / "Libraries");
    writeFile(layout().state(), R"({"schema":1,"completed":["mac","whisky"]})");
    libraries("0x80ea8", "0x1");
    writeFile(cached, damaged);
    SetupController setup(layout());
    runTask(setup.prepareWindows(resources()));
    EXPECT_TRUE(setup.completed().contains(Step::windows)) << setup.message().toStdString();
    EXPECT_EQ(readFile(cached), "MZ ndp48-x86-x64-allos-enu.exe");
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    // After the replacement, only the verified installer is in the folder.
    EXPECT_EQ(entries, std::vector<fs::path>{cached});
  }
}

TEST_F(WindowsStep, NeedsWhiskyAndAnIdleController) {
  libraries("528040", "1");
  // Only mac is completed, so the whisky precondition fails before any Wine call.
  writeFile(layout().state(), R"({"schema":1,"completed":["mac"]})");
  SetupController setup(layout());
  runTask(setup.prepareWindows(resources()));
  EXPECT_EQ(setup.message(), QStringLiteral("Install or verify Whisky before preparing Windows."));
  EXPECT_FALSE(setup.statusStep());
  EXPECT_FALSE(fs::exists(calls()));

  // With whisky marked, beginStep makes the controller busy with the game step.
  ASSERT_TRUE(setup.mark(Step::whisky));
  setup.beginStep(Step::game);
  // A second operation while busy does nothing: the active step stays game and Wine is never
  // called.
  runTask(setup.prepareWindows(resources()));
  EXPECT_EQ(setup.activeStep(), Step::game);
  EXPECT_FALSE(fs::exists(calls()));
}

TEST_F(WindowsStep, ASessionHoldingTheEnvironmentStopsTheStep) {
  libraries("528040", "1");
  // The prefix has to exist before the lock file can be created in it.
  fs::create_directories(layout().prefix());
  // The test holds the session lock itself, as a running VR session would.
  auto session = LockFile::acquire(layout().prefix() / ".kyv-session.lock");
  ASSERT_TRUE(session);
  SetupController setup(layout());
  runTask(setup.prepareWindows(resources()));
  EXPECT_EQ(setup.message(),
            QStringLiteral("Stop VR or wait for the other setup window before changing this installation."));
  EXPECT_FALSE(fs::exists(calls()));
  EXPECT_FALSE(setup.busy());
}

// --- Verify ------------------------------------------------------------------------------------

class Verify : public WindowsStep {
 public:
  // Recreates what a finished Windows step leaves, plus an engine, a game matching its pins, a
  // pairing and ample disk space, so Verify passes until a case removes one piece.
  void SetUp() override {
    WindowsStep::SetUp();
    // What the Windows step leaves.
    installLibraries("0x80ea8", "0x1");
    // Empty, but its presence is what Verify checks for the environment.
    writeFile(layout().prefix() / "system.reg", "");
    writeFile(layout().prefix() / "drive_c/windows/Fonts/Tahoma.ttf",
              std::string("\x00\x01\x00\x00tahoma", 10));
    for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"})
      writeFile(layout().prefix() / "drive_c/windows/system32" / dll, dll);
    for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
      writeFile(layout().prefix() / "drive_c" / file, file);
    // Empty but executable: Verify checks the streamer's execute permission, not its content.
    executable(resources() / "Engine/kyv-streamer", "");
    writeFile(resources() / "Engine" / platform::kEngineLibraryName, "engine");
    // A game matching its pins, with the pinned OpenComposite.
    for (const auto& [pin, file] : std::vector<std::pair<Pin, std::string>>{
             {Pin::kyvExe, "Kyv.exe"},
             {Pin::unityPlayer, "UnityPlayer.dll"},
             {Pin::assemblyCSharp, "Kyv_Data/Managed/Assembly-CSharp.dll"},
             {Pin::openComposite, "Kyv_Data/Plugins/openvr_api.dll"}})
      pins.emplace_back(std::make_unique<FilePin>(pin, writeFile(layout().game() / file, "game " + file)));
    // A trusted client connection is what makes the quest count as configured.
    writeFile(layout().pairing() / "session.json", R"({"client_connections":{"q":{"trusted":true}}})");
    // The volume reports 40,000,000,000 bytes of capacity, and the second callback reports no
    // value.
    platform::VolumeSpace space{[](const fs::path&) -> Result<platform::VolumeCapacity> {
                                  return platform::VolumeCapacity{40'000'000'000};
                                },
                                [](const fs::path&) -> std::optional<std::int64_t> { return std::nullopt; }};
    // Kept in the fixture so the override lasts for every verify call.
    volume.emplace(std::move(space));
  }
  // With no step, all five steps are verified in turn; with one, only that step is checked.
  void run(SetupController& setup, std::optional<Step> step = std::nullopt) {
    runTask(setup.verify(resources(), step));
  }
  std::optional<platform::VolumeSpaceOverride> volume;
};

TEST_F(Verify, CompleteInstallationPassesAndDownloadsNothing) {
  // Starts with only connection completed and an old failure, to show Verify marks what passes,
  // keeps connection and clears the failure.
  writeFile(layout().state(), R"({"schema":1,"completed":["connection"],"failure":"Old."})");
  SetupController setup(layout());
  std::vector<double> progress;
  QObject::connect(&setup, &SetupController::progressChanged, [&] { progress.push_back(setup.progress()); });
  std::vector<QString> verifying;
  QObject::connect(&setup, &SetupController::messageChanged, [&] {
    if (setup.message().startsWith(QStringLiteral("Verifying "))) verifying.push_back(setup.message());
  });
  run(setup);
  EXPECT_EQ(setup.message(),
            QStringLiteral("Installed components verified. Nothing was downloaded or reinstalled. "
                           "Open Orvo, then Start VR."));
  // mac to game marked, connection kept, quest counted through the pairing.
  EXPECT_EQ(setup.completed(),
            (std::set<Step>{Step::mac, Step::whisky, Step::windows, Step::game, Step::connection}));
  EXPECT_TRUE(setup.configuredQuest());
  EXPECT_EQ(readFile(layout().state()),
            R"({"schema":1,"completed":["mac","whisky","windows","game","connection"]})");
  // Five steps verified, each adding a fifth to the progress.
  EXPECT_EQ(progress, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
  EXPECT_EQ(verifying,
            (std::vector<QString>{QStringLiteral("Verifying Check your Mac locally\u2026"),
                                  QStringLiteral("Verifying Install Whisky locally\u2026"),
                                  QStringLiteral("Verifying Prepare Windows environment locally\u2026"),
                                  QStringLiteral("Verifying Install Kyv locally\u2026"),
                                  QStringLiteral("Verifying Set up Quest 3 locally\u2026")}));
  // After a full pass the status points at the quest step.
  EXPECT_EQ(setup.statusStep(), Step::quest);
  EXPECT_FALSE(setup.activeStep());
  EXPECT_FALSE(setup.busy());
}

// Each case breaks one piece of the complete installation, verifies only the affected step and
// expects that step's line in the message and the failure record.
TEST_F(Verify, EachFailingCheckGivesItsLine) {
  const QString windows = QStringLiteral("Prepare Windows environment: ");
  struct Case {
    const char* name;
    std::function<void(Verify&)> arrange;
    Step step;
    QString line;
  };
  const std::vector<Case> cases = {
      {"no system.reg", [](Verify& t) { fs::remove(t.layout().prefix() / "system.reg"); }, Step::windows,
       windows + QStringLiteral("Windows environment is missing.")},
      {"release one below", [](Verify& t) { t.installLibraries("528039", "1"); }, Step::windows,
       windows + QStringLiteral("Microsoft runtime verification failed.")},
      {"Visual C++ not installed", [](Verify& t) { t.installLibraries("528040", "0"); }, Step::windows,
       windows + QStringLiteral("Microsoft runtime verification failed.")},
      {"no REG_DWORD line", [](Verify& t) { t.installLibraries("", "1"); }, Step::windows,
       windows + QStringLiteral("Microsoft runtime verification failed.")},
      {"dxgi and winemetal missing",
       [](Verify& t) {
         // With both DLLs gone, only the first missing one, dxgi.dll, is reported.
         for (const char* dll : {"dxgi.dll", "winemetal.dll"})
           fs::remove(t.layout().prefix() / "drive_c/windows/system32" / dll);
       },
       Step::windows, windows + QStringLiteral("Graphics component missing: dxgi.dll")},
      {"manifest missing", [](Verify& t) { fs::remove(t.layout().prefix() / "drive_c/kyv_openxr.json"); },
       Step::windows, windows + QStringLiteral("VR runtime missing: kyv_openxr.json")},
      {"both runtime files missing",
       [](Verify& t) {
         // With both runtime files gone, the DLL is the one reported.
         fs::remove(t.layout().prefix() / "drive_c/kyv_openxr.json");
         fs::remove(t.layout().prefix() / "drive_c/kyv_openxr.dll");
       },
       Step::windows, windows + QStringLiteral("VR runtime missing: kyv_openxr.dll")},
      {"streamer not executable",
       [](Verify& t) { fs::permissions(t.resources() / "Engine/kyv-streamer", fs::perms(0644)); },
       Step::windows, windows + QStringLiteral("Bundled VR engine is missing.")},
      {"Tahoma missing",
       [](Verify& t) { fs::remove(t.layout().prefix() / "drive_c/windows/Fonts/Tahoma.ttf"); }, Step::windows,
       windows + QStringLiteral(
                     "Game menu fonts are missing or invalid. Use Repair fonts in Setup; Verify does not "
                     "download files.")},
      {"whisky without its executable",
       [](Verify& t) {
         // The bundle loses its executable; the codesign override leaves a marker file if it ever
         // runs, and it must not here.
         fs::remove(t.layout().whisky() / "Contents/MacOS/Whisky");
         t.codesign.emplace(Tool::Codesign, executable(t.temp / "bin/codesign",
                                                       "touch '" + (t.temp / "signed").string() + "'\n"));
       },
       Step::whisky, QStringLiteral("Install Whisky: Whisky is missing.")},
      {"whisky of another maker",
       [](Verify& t) {
         // Replaces the bundle identifier in Info.plist with another string of the same 15
         // characters, leaving the rest of the file intact.
         const fs::path plist = t.layout().whisky() / "Contents/Info.plist";
         std::string info = readFile(plist);
         info.replace(info.find("com.tarn.Whisky"), 15, "com.example.App");
         writeFile(plist, info);
       },
       Step::whisky, QStringLiteral("Install Whisky: Whisky is missing.")},
      {"no pairing", [](Verify& t) { fs::remove(t.layout().pairing() / "session.json"); }, Step::quest,
       QStringLiteral(
           "Set up Quest 3: Quest pairing is missing. Configure your headset; no download was started.")},
      {"old macOS",
       [](Verify& t) {
         // 14.0.0 is below the macOS 15 the check requires.
         t.version.emplace(platform::SystemVersion{14, 0, 0});
       },
       Step::mac, QStringLiteral("Check your Mac: macOS 15 or later is required.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Snapshots the whole temporary tree, symlinks included, so the complete installation can be
    // restored afterwards.
    TempFolder saved;
    fs::copy(temp.path(), saved.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    writeFile(layout().state(),
              R"({"schema":1,"completed":["mac","whisky","windows","game","quest","connection"]})");
    c.arrange(*this);
    SetupController setup(layout());
    run(setup, c.step);
    EXPECT_EQ(setup.message(), QStringLiteral("Verification finished without downloading.\n") + c.line);
    EXPECT_FALSE(setup.completed().contains(c.step));
    EXPECT_NE(readFile(layout().state()).find("\"failure\":\"" + c.line.toStdString() + "\""),
              std::string::npos)
        << readFile(layout().state());
    // The check stops before signing when the bundle is incomplete.
    EXPECT_FALSE(fs::exists(temp / "signed")) << "codesign runs only on a whole bundle";
    // The next case starts from the complete installation again.
    codesign.reset();
    version.reset();
    fs::remove_all(temp.path());
    fs::copy(saved.path(), temp.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

TEST_F(Verify, OneFailedStepOfFiveAndTheConnectionAlone) {
  // With the manifest gone, only the Windows step fails a full verify.
  fs::remove(layout().prefix() / "drive_c/kyv_openxr.json");
  // quest is already recorded as completed, and it stays in the record.
  writeFile(layout().state(), R"({"schema":1,"completed":["connection","quest"]})");
  SetupController setup(layout());
  run(setup);
  const std::string line = "Prepare Windows environment: VR runtime missing: kyv_openxr.json";
  EXPECT_EQ(setup.message().toStdString(), "Verification finished without downloading.\n" + line);
  // quest stays as it was: completed here, kept.
  EXPECT_EQ(
      readFile(layout().state()),
      R"({"schema":1,"completed":["mac","whisky","game","quest","connection"],"failure":")" + line + "\"}");

  // Verifying the connection alone succeeds and clears the failure, but windows stays unmarked
  // because it was not checked again.
  run(setup, Step::connection);
  EXPECT_EQ(setup.message(),
            QStringLiteral("Installed components verified. Nothing was downloaded or reinstalled. "
                           "Open Orvo, then Start VR."));
  EXPECT_EQ(readFile(layout().state()),
            R"({"schema":1,"completed":["mac","whisky","game","quest","connection"]})");
  EXPECT_EQ(setup.statusStep(), Step::connection);
}

TEST_F(Verify, HeldBackByARunningSessionOrAnUnreadableRecord) {
  // The lock is released at the end of this block, before the unreadable records are tried.
  writeFile(layout().state(), R"({"schema":1,"completed":["mac"]})");
  {
    auto session = LockFile::acquire(layout().prefix() / ".kyv-session.lock");
    ASSERT_TRUE(session);
    SetupController setup(layout());
    run(setup);
    EXPECT_EQ(
        setup.message(),
        QStringLiteral("Stop VR or wait for the other setup window before changing this installation."));
    EXPECT_EQ(setup.completed(), std::set<Step>{Step::mac});
    // Progress never moved, since Verify stopped before its first step.
    EXPECT_EQ(setup.progress(), 0.0);
    EXPECT_FALSE(setup.busy());
    EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["mac"]})");
  }
  // An unknown schema and a truncated record are both left untouched: Verify keeps the message the
  // controller showed on construction and writes nothing.
  for (const std::string record : {R"({"schema":2,"completed":["mac"]})", "{\"schema\":"}) {
    writeFile(layout().state(), record);
    SetupController setup(layout());
    const QString shown = setup.message();
    run(setup);
    EXPECT_EQ(setup.message(), shown);
    EXPECT_EQ(readFile(layout().state()), record);
  }
}

// A root with nothing in it: only the mac check passes.
TEST_F(Verify, EmptyRootFailsEveryStepButTheMac) {
  TempFolder empty;
  const InstallationLayout bare(empty / "Root");
  SetupController setup(bare);
  // Called directly rather than through `run`, so the engine folder is the empty tree too.
  runTask(setup.verify(empty / "Resources"));
  EXPECT_TRUE(fs::is_directory(bare.prefix())) << "the lock makes the root and the prefix";
  const QString message = setup.message();
  EXPECT_TRUE(message.startsWith(
      QStringLiteral("Verification finished without downloading.\nInstall Whisky: Whisky is "
                     "missing.\nPrepare Windows environment: ")))
      << message.toStdString();
  // Four newlines: the heading line, then the whisky, Windows, game and quest lines.
  EXPECT_EQ(message.count(QLatin1Char('\n')), 4);
  EXPECT_EQ(setup.completed(), std::set<Step>{Step::mac});
  // Verify never creates Downloads, since it downloads nothing.
  EXPECT_FALSE(fs::exists(bare.downloads()));
}

}  // namespace
}  // namespace kyv::launcher
