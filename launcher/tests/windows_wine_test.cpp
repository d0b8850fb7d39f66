// The Windows step under Debian's Wine, in a copy of the prepared prefix on a private X display: the
// stand-ins of the Libraries archive (its Wine is Debian's) and of the Microsoft installers served
// over loopback HTTPS with their pins, the Whisky image's winetricks running the cached installer.
// What the step wrote is read back with `wine reg query`, Verify judges the prefix, and the test game
// finds the runtime there and renders into kyv-streamer's bridge. A hanging installer under winetricks
// is timed out with nothing of the prefix left running.

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/installation/game_fonts.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/session/bridge_snapshot.hpp"
#include "loopback_support.hpp"
#include "served_pins.hpp"
#include "streamer_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyv::test::ChildProcess;
using system_test::VirtualDisplay;
using testing::EnvironmentVariable;
using testing::HttpsTestServer;
using testing::readFile;
using testing::runProgram;
using testing::ServedPins;
using testing::TempFolder;
using testing::writeFile;
using Step = InstallationStep;

const fs::path kWindowsBuild = KYV_WINDOWS_BUILD_DIR;
const fs::path kWindowsStandIns = kWindowsBuild / "setup-stand-ins";
const fs::path kStandIns = KYV_SETUP_STAND_INS;

// How long one setup operation may take before the test calls it hung (the step took 42 s at a load
// of 20, 143 s above 100); well inside the test's ctest time-out, so that a hang still ends here.
constexpr auto kOperationLimit = 300s;

const char kDotNetKey[] = "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const char kVisualCKey[] = "HKLM\\Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";
const char kInstallerWaiting[] = "installer: waiting for the user";

// An installation whose Mac check and Whisky are done (the Whisky stand-in unpacked), with a copy of
// the prepared prefix as its Windows environment holding the four pinned Arial files (the font
// installer under Wine is setup_wine_test's), an engine folder with the mingw build's runtime,
// kyv-streamer and the fake engine, and the step's downloads served.
class WindowsOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(fs::exists(kWindowsStandIns / "Libraries-3.1.1.tar.gz")) << "build the mingw preset first";
    // Every Wine program of the test has the display: without one, a Wine program that wants the
    // desktop starts a desktop process that cannot open it, and runs here have piled them up.
    displayVariable.emplace("DISPLAY", display.name());

    fs::create_directories(layout.whisky().parent_path());
    ASSERT_EQ(runProgram({"tar", "-xf", (kStandIns / "Whisky-3.7.0.dmg").string(), "-C",
                          layout.whisky().parent_path().string()}),
              0);
    writeFile(layout.state(), R"({"schema":1,"completed":["mac","whisky"]})");
    prefix = std::make_unique<testing::WinePrefixCopy>(layout.prefix());
    ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
    for (const auto& [pin, name] :
         std::vector<std::pair<Pin, std::string>>{{Pin::arialRegular, "arial.ttf"},
                                                  {Pin::arialBold, "arialbd.ttf"},
                                                  {Pin::arialBoldItalic, "arialbi.ttf"},
                                                  {Pin::arialItalic, "ariali.ttf"}}) {
      const std::string font = std::string("\x00\x01\x00\x00", 4) + "font " + name;
      writeFile(GameFonts::fontsFolder(layout.prefix()) / name, font);
      pins.pin(pin, font, name);
    }

    fs::create_directories(engine());
    for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
      fs::copy_file(kWindowsBuild / file, engine() / file);
    fs::copy_file(KYV_STREAMER, engine() / "kyv-streamer");
    fs::copy_file(KYV_FAKE_ENGINE, engine() / platform::kEngineLibraryName);

    for (const auto& [pin, name] :
         std::vector<std::pair<Pin, std::string>>{{Pin::libraries, "Libraries-3.1.1.tar.gz"},
                                                  {Pin::dotnet40, "dotNetFx40_Full_x86_x64.exe"},
                                                  {Pin::dotnet48, "ndp48-x86-x64-allos-enu.exe"},
                                                  {Pin::vcRuntime, "vc_redist.x64.exe"}})
      pins.serve(pin, name, readFile(kWindowsStandIns / name));
    setup = std::make_unique<SetupController>(layout);
    setup->setClock([this] { return std::chrono::steady_clock::now() + skipped; });
  }

  void TearDown() override {
    setup.reset();
    // Whatever went wrong, nothing of the prefix outlives the test.
    testing::endEverythingOfPrefix(layout.prefix());
  }

  fs::path resources() const { return temp / "Resources"; }
  fs::path engine() const { return resources() / "Engine"; }

  // Runs a setup operation to its end, calling `each` while it runs. One still running after the
  // limit (hung) is cancelled, which ends its command's processes and the prefix's Wine server.
  void perform(Task<void> operation, const std::function<void()>& each = {}) {
    const TaskHandle handle = startTask(std::move(operation));
    const bool inTime = testing::runUntilWithin(
        [&] {
          if (each) each();
          return handle.finished();
        },
        std::chrono::duration_cast<std::chrono::seconds>(kOperationLimit));
    if (!inTime) {
      handle.cancel();
      EXPECT_TRUE(testing::runUntilWithin([&] { return handle.finished(); }, std::chrono::seconds(120)))
          << "still running once cancelled";
    }
    EXPECT_TRUE(inTime) << "still running after " << kOperationLimit.count()
                        << " s: " << setup->message().toStdString();
  }

  // `wine reg query <key> /v <name>` in the prefix, as a user would run it: its output.
  std::string query(const std::string& key, const std::string& name) {
    if (!prefix->holdDesktop(display.name())) return "no desktop:\n" + prefix->desktopLog();
    ChildProcess child({layout.wine().string(), "reg", "query", key, "/v", name},
                       {"WINEPREFIX=" + layout.prefix().string(), "WINEDEBUG=-all"}, temp / "query");
    const auto code = child.wait(120s);
    if (!code) return "still running after 120 s: " + child.err();
    return *code == 0 ? child.out() : "exit code " + std::to_string(*code) + ": " + child.err();
  }

  TempFolder temp;
  HttpsTestServer server;
  ServedPins pins{server};
  VirtualDisplay display{temp.path()};
  std::optional<EnvironmentVariable> displayVariable;
  InstallationLayout layout{temp / "Root"};
  std::unique_ptr<testing::WinePrefixCopy> prefix;
  std::unique_ptr<SetupController> setup;
  // How far the runner's clock is ahead of the real one.
  std::chrono::seconds skipped{0};
};

TEST_F(WindowsOnWine, PreparedEnvironmentPassesVerifyAndTheGameFindsItsRuntime) {
  perform(setup->prepareWindows(resources()));
  ASSERT_EQ(setup->message(),
            QStringLiteral("Private Windows environment prepared. You can install or import Kyv."))
      << (setup->latestCommandLog() ? readFile(*setup->latestCommandLog()) : "");
  EXPECT_EQ(readFile(layout.state()), R"({"schema":1,"completed":["mac","whisky","windows"]})");
  std::vector<std::string> requested;
  for (const auto& request : server.requests()) requested.push_back(request.path);
  EXPECT_EQ(requested, (std::vector<std::string>{"/Libraries-3.1.1.tar.gz", "/dotNetFx40_Full_x86_x64.exe",
                                                 "/ndp48-x86-x64-allos-enu.exe", "/vc_redist.x64.exe"}));

  struct Value {
    std::string key;
    std::string name;
    std::string typeAndData;  // as `reg query` prints them
  };
  const std::vector<Value> values = {
      {"HKCU\\Software\\Wine\\Mac Driver", "RetinaMode", "REG_SZ    y"},
      {"HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD    0x60"},
      {"HKCU\\Software\\Microsoft\\Avalon.Graphics", "DisableHWAcceleration", "REG_DWORD    0x1"},
      {"HKCU\\Software\\Wine", "Version", "REG_SZ    win10"},
      {"HKLM\\Software\\Khronos\\OpenXR\\1", "ActiveRuntime", "REG_SZ    C:\\kyv_openxr.json"},
      // What the installer stand-ins wrote, under winetricks and directly.
      {kDotNetKey, "Release", "REG_DWORD    0x80ea8"},
      {kVisualCKey, "Installed", "REG_DWORD    0x1"},
  };
  for (const Value& value : values) {
    const std::string output = query(value.key, value.name);
    EXPECT_NE(output.find(value.name + "    " + value.typeAndData), std::string::npos)
        << value.key << " " << value.name << ":\n"
        << output;
  }
  for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
    EXPECT_EQ(readFile(layout.prefix() / "drive_c" / file), readFile(engine() / file)) << file;

  // The game as a session starts it: the performance environment, the streamer's bridge.
  const DevelopmentConfiguration configuration(layout, resources());
  const fs::path session = configuration.runs() / "run";
  fs::create_directories(session);
  auto streamer = testing::startStreamer(session, configuration.pairing(), true);
  ASSERT_TRUE(testing::waitForFile(session / "streamer-ready.json", *streamer)) << streamer->err();
  std::vector<std::string> environment = {"KYVVR_BRIDGE=" + system_test::windows_path(session / "bridge.bin"),
                                          "KYVVR_EYE_SIZE=960"};
  for (const auto& [name, value] : configuration.wineEnvironment(VRGraphicsMode::performance))
    environment.push_back(name + "=" + value);
  ASSERT_TRUE(prefix->holdDesktop(display.name())) << prefix->desktopLog();
  ChildProcess game(
      {layout.wine().string(), (kWindowsBuild / "kyv_test_game.exe").string(), "--frames", "24"}, environment,
      temp / "game");
  EXPECT_EQ(system_test::test_game_code(game.wait(180s).value_or(-1), game.out()), 0) << game.err();
  EXPECT_NE(game.err().find("First stereo frame submitted"), std::string::npos) << game.err();
  const auto snapshot = BridgeSnapshot::takeFrom(session / "bridge.bin");
  ASSERT_TRUE(snapshot);
  EXPECT_GE(snapshot->framesWritten, 24u);
  ::kill(streamer->pid(), SIGTERM);
  EXPECT_EQ(streamer->wait(60s), 0) << streamer->err();

  perform(setup->verify(resources(), Step::windows));
  EXPECT_EQ(setup->message(), QStringLiteral("Installed components verified. Nothing was downloaded or "
                                             "reinstalled. Open Orvo, then Start VR."));

  for (const char* dll : {"dxgi.dll", "winemetal.dll"})
    fs::remove(layout.prefix() / "drive_c/windows/system32" / dll);
  perform(setup->verify(resources(), Step::windows));
  EXPECT_EQ(setup->message(), QStringLiteral("Verification finished without downloading.\nPrepare Windows "
                                             "environment: Graphics component missing: dxgi.dll"));
  EXPECT_FALSE(setup->completed().contains(Step::windows));
}

TEST_F(WindowsOnWine, HangingInstallerTimedOutLeavesNothingOfThePrefixRunning) {
  const EnvironmentVariable hang("KYV_STAND_IN_HANG", "1");
  std::optional<fs::path> waitingLog;
  perform(setup->prepareWindows(resources()), [&] {
    // Once the installer waits under winetricks, the runner's clock passes the command's deadline.
    if (waitingLog || !setup->latestCommandLog()) return;
    if (readFile(*setup->latestCommandLog()).find(kInstallerWaiting) == std::string::npos) return;
    waitingLog = setup->latestCommandLog();
    skipped = 2h;
  });
  ASSERT_TRUE(waitingLog) << setup->message().toStdString();
  EXPECT_EQ(setup->message(), QStringLiteral("Setup took too long. Check the setup log and retry."));
  EXPECT_EQ(readFile(layout.state()),
            R"({"schema":1,"completed":["mac","whisky"],"failure":"Setup took too long. Check the setup log )"
            R"(and retry.","failureStep":"windows"})");
  EXPECT_NE(readFile(*waitingLog).find("Executing " + layout.wine().string()), std::string::npos)
      << "winetricks' log, kept as it was";
  const auto left = testing::processesOfPrefix(layout.prefix());
  EXPECT_TRUE(left.empty()) << testing::commandLinesOf(left);
}

}  // namespace
}  // namespace kyv::launcher
