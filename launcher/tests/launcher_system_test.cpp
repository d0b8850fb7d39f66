// The launcher core against the real programs: a bridge made by kyv-streamer, and a real Wine prefix
// in which the graphics mode and the runtime synchronisation let the test game render into that
// bridge under Debian's Wine.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/session/bridge_snapshot.hpp"
#include "loopback_support.hpp"
#include "streamer_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyv::test::ChildProcess;
using system_test::VirtualDisplay;
using testing::readFile;
using testing::startStreamer;
using testing::TempFolder;
using testing::waitForFile;
using testing::writeFile;

const fs::path kWindowsBuild = KYV_WINDOWS_BUILD_DIR;
const fs::path kWineWindowsDlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

TEST(BridgeSnapshotOfTheStreamer, FreshBridgeReadsNotConnectedNotStoppedNoFrames) {
  TempFolder temp;
  const fs::path run = temp / "run";
  fs::create_directories(run);
  auto streamer = startStreamer(run, temp / "session", false);
  ASSERT_TRUE(waitForFile(run / "streamer-ready.json", *streamer)) << streamer->err();
  const auto snapshot = BridgeSnapshot::takeFrom(run / "bridge.bin");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, BridgeSnapshot{});
  ::kill(streamer->pid(), SIGTERM);
  EXPECT_EQ(streamer->wait(60s), 0) << streamer->err();
  EXPECT_FALSE(BridgeSnapshot::takeFrom(run / "bridge.bin"));
}

// A regular installation as setup leaves it, on this machine: Debian's wine at the layout's wine,
// Wine's own Direct3D DLLs and a placeholder winemetal.dll as the DXMT layer, a copy of the prepared
// prefix with the OpenXR runtime registered, the test game as Kyv.exe, and the engine folder.
class InstalledPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWindowsBuild / "kyv_test_game.exe")) << "build the mingw preset first";
    ASSERT_FALSE(display.name().empty());
    const InstallationLayout layout(temp / "Installation");
    configuration.emplace(layout, temp / "Resources");
    prefix = std::make_unique<testing::WinePrefixCopy>(layout.prefix());
    ASSERT_TRUE(prefix->ready()) << "no prepared Wine prefix (CTest fixture kyv_wine_prefix)";
    ASSERT_TRUE(prefix->holdDesktop(display.name())) << prefix->desktopLog();

    fs::create_directories(layout.wine().parent_path());
    fs::create_symlink("/usr/bin/wine", layout.wine());
    const fs::path dxmt = layout.libraries() / "DXMT/x64";
    fs::create_directories(dxmt);
    for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"})
      fs::copy_file(kWineWindowsDlls / dll, dxmt / dll);
    fs::copy_file(kWindowsBuild / "winemetal.dll", dxmt / "winemetal.dll");
    fs::create_directories(layout.game());
    fs::copy_file(kWindowsBuild / "kyv_test_game.exe", layout.game() / "Kyv.exe");
    const fs::path engine = configuration->engine();
    fs::create_directories(engine);
    for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"})
      fs::copy_file(kWindowsBuild / file, engine / file);
    fs::copy_file(KYV_STREAMER, engine / "kyv-streamer");
    fs::copy_file(KYV_FAKE_ENGINE, engine / "libkyv_mac_orvo.so");
    writeFile(layout.pairing() / "session.json", "{}");

    // Setup registered an older runtime than the one the engine folder now brings.
    fs::copy_file(engine / "kyv_openxr.json", layout.prefix() / "drive_c/kyv_openxr.json");
    writeFile(layout.prefix() / "drive_c/kyv_openxr.dll", "the runtime of an older launcher");
    ASSERT_EQ(wine({"reg", "add", "HKLM\\Software\\Khronos\\OpenXR\\1", "/v", "ActiveRuntime", "/t", "REG_SZ",
                    "/d", "C:\\kyv_openxr.json", "/f"}),
              0);
  }

  // A program under the installation's wine in the prefix; its exit code.
  int wine(std::vector<std::string> arguments, const std::string& output = "wine") {
    arguments.insert(arguments.begin(), configuration->wine().string());
    ChildProcess child(
        arguments,
        {"WINEPREFIX=" + configuration->prefix().string(), "WINEDEBUG=-all", "DISPLAY=" + display.name()},
        temp / output);
    return child.wait(300s).value_or(-1);
  }

  TempFolder temp;
  VirtualDisplay display{temp.path()};
  std::optional<DevelopmentConfiguration> configuration;
  std::unique_ptr<testing::WinePrefixCopy> prefix;
};

TEST_F(InstalledPrefix, GameRendersIntoTheStreamersBridgeWithThePerformanceMode) {
  ASSERT_EQ(configuration->missing(), QStringList());
  ASSERT_EQ(wine({"reg", "query", "HKLM\\Software\\Khronos\\OpenXR\\1", "/v", "ActiveRuntime"}, "query"), 0);
  EXPECT_NE(readFile(temp / "query.out").find("C:\\kyv_openxr.json"), std::string::npos)
      << readFile(temp / "query.out");

  ASSERT_TRUE(configuration->selectGraphicsMode(VRGraphicsMode::performance));
  const fs::path system32 = configuration->prefix() / "drive_c/windows/system32";
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), readFile(kWineWindowsDlls / "d3d11.dll"));
  EXPECT_EQ(readFile(system32 / "winemetal.dll"), readFile(kWindowsBuild / "winemetal.dll"));

  ASSERT_TRUE(configuration->synchronizeBundledRuntime());
  EXPECT_EQ(testing::runProgram({"cmp", "-s", (configuration->engine() / "kyv_openxr.dll").string(),
                                 (configuration->prefix() / "drive_c/kyv_openxr.dll").string()}),
            0);

  const fs::path run = configuration->runs() / "run";
  fs::create_directories(run);
  auto streamer = startStreamer(run, configuration->pairing(), true);
  ASSERT_TRUE(waitForFile(run / "streamer-ready.json", *streamer)) << streamer->err();

  // The game as the session starts it: the mode's Wine environment, the bridge, the eye size.
  std::vector<std::string> environment = {"KYVVR_BRIDGE=" + system_test::windows_path(run / "bridge.bin"),
                                          "DISPLAY=" + display.name()};
  for (const auto& [name, value] : configuration->wineEnvironment(VRGraphicsMode::performance)) {
    if (name != "KYVVR_EYE_SIZE") environment.push_back(name + "=" + value);
  }
  environment.push_back("KYVVR_EYE_SIZE=960");
  ChildProcess game(
      {configuration->wine().string(), (configuration->game() / "Kyv.exe").string(), "--frames", "72"},
      environment, temp / "game");
  EXPECT_EQ(game.wait(300s), 0) << game.err();
  EXPECT_NE(game.err().find("First stereo frame submitted"), std::string::npos) << game.err();

  const auto snapshot = BridgeSnapshot::takeFrom(run / "bridge.bin");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->connected);
  EXPECT_GE(snapshot->framesWritten, 72u);
  EXPECT_GE(snapshot->framesEncoded, 1u);
  EXPECT_FALSE(snapshot->stopped);
  ::kill(streamer->pid(), SIGTERM);
  EXPECT_EQ(streamer->wait(60s), 0) << streamer->err();
}

}  // namespace
}  // namespace kyv::launcher
