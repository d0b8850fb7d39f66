// The stages of an Apple-renderer environment: the runner and its log, the initialisation with
// stand-in Wine programs, folder copies, and the renderer archive served by the local HTTPS server
// (the stand-in archive that CMake builds).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/renderer/renderer_environment.hpp"
#include "served_pins.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::readFile;
using testing::ServedPins;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

const RendererEnvironmentTexts kTexts = {
    .commandFailed = QStringLiteral("Failed (%1). See the log."),
    .tookTooLong = QStringLiteral("Took too long."),
    .notInitialized = QStringLiteral("Not initialised."),
    .downloading = QStringLiteral("Downloading."),
    .extracting = QStringLiteral("Extracting."),
    .downloadFailed = QStringLiteral("Download failed."),
    .checksumMismatch = QStringLiteral("Checksum mismatch."),
    .incomplete = QStringLiteral("Incomplete."),
    .unpackFolderPrefix = ".unpack-",
};

void makeExecutable(const fs::path& file, const std::string& script) {
  writeFile(file, script);
  fs::permissions(file, fs::perms(0755));
}

// Names in a folder that begin with `prefix`.
std::vector<std::string> entriesStartingWith(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().filename());
  return found;
}

TEST(RendererEnvironment, CommandsAppendToTheLogAndNameTheirStatus) {
  TempFolder root;
  const RendererEnvironment environment(root.path(), kTexts);
  EXPECT_FALSE(fs::exists(environment.log()));
  ASSERT_TRUE(environment.command("/bin/sh", {"-c", "echo first; echo to-error >&2"}));
  EXPECT_EQ(testing::modeOf(environment.log()), "600");
  const struct {
    std::vector<std::string> arguments;
    QString error;
  } cases[] = {
      {{"-c", "echo second"}, {}},
      {{"-c", "echo failing; exit 2"}, QStringLiteral("Failed (code 2). See the log.")},
      {{"-c", "kill -9 $$"}, QStringLiteral("Failed (ended by SIGKILL, signal 9). See the log.")},
  };
  for (const auto& c : cases) {
    const auto ran = environment.command("/bin/sh", c.arguments);
    EXPECT_EQ(ran ? QString() : ran.error().description(), c.error) << c.arguments[1];
  }
  EXPECT_EQ(readFile(environment.log()), "first\nto-error\nsecond\nfailing\n");

  const auto missing = environment.command(root / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(),
            QStringLiteral("Cannot start no-such-program: No such file or directory"));

  // A log that is a link to somewhere else is not written through.
  TempFolder other;
  fs::create_symlink(other / "elsewhere.log", other / "preparation.log");
  const auto linked = RendererEnvironment(other.path(), kTexts).command("/bin/true", {});
  ASSERT_FALSE(linked);
  EXPECT_FALSE(fs::exists(other / "elsewhere.log"));
}

// A command past its limit, or stopped, ends with everything it started: also a grandchild in a
// session of its own.
TEST(RendererEnvironment, OverdueAndStoppedCommandsEndEverythingTheyStarted) {
  TempFolder root;
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool stopped;
    QString error;
  };
  const Case cases[] = {
      {"past its limit", 0ms, false, QStringLiteral("Took too long.")},
      {"stopped", std::chrono::hours(1), true, LauncherError::cancelled().description()},
  };
  for (const auto& c : cases) {
    const std::string marker = "299." + std::to_string(::getpid()) + (c.stopped ? "1" : "2");
    std::stop_source stop;
    const RendererEnvironment environment(root.path(), kTexts, stop.get_token());
    // Stopped once both sleeps run (and at the limit anyway, so that a fault fails the case rather
    // than leaving the command its hour).
    std::thread stopper;
    bool bothRan = false;
    if (c.stopped)
      stopper = std::thread([&] {
        bothRan = kyv::test::eventually(
            [&] { return testing::processesRunning("sleep " + marker).size() >= 2; }, 60s);
        stop.request_stop();
      });
    const auto ran =
        environment.command("/bin/sh", {"-c", "setsid sleep " + marker + " & sleep " + marker}, c.limit);
    if (stopper.joinable()) stopper.join();
    if (c.stopped) {
      EXPECT_TRUE(bothRan) << "the command's two sleeps never ran";
    }
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().description(), c.error) << c.name;
    EXPECT_TRUE(testing::processesRunning("sleep " + marker).empty()) << c.name;
  }
}

// A configuration whose wine and wineserver are stand-ins that log what they were given.
class Initialisation : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(configuration.prefix());
    // The launcher's own value must lose to the configuration's.
    ::setenv("WINEPREFIX", "/launchers/own/prefix", 1);
  }
  void TearDown() override { ::unsetenv("WINEPREFIX"); }
  void wine(const std::string& body) {
    makeExecutable(bin / "wine64",
                   "#!/bin/sh\necho \"wine $* in $WINEPREFIX\"\n"
                   "[ -f \"$WINEPREFIX/.update-timestamp\" ] && echo 'stale stamp seen'\n" +
                       body);
  }
  Result<void> initialise(std::chrono::milliseconds limit = 25s) {
    return RendererEnvironment(root.path(), kTexts).initializePrefix(configuration, limit);
  }

  TempFolder root;
  fs::path bin = root / "AppleEngine/bin";
  DevelopmentConfiguration configuration{root.path(), root / "Resources", bin / "wine64", true};
  fs::path stamp = configuration.prefix() / ".update-timestamp";
  fs::path log = root / "preparation.log";
};

TEST_F(Initialisation, TheStampWrittenByTheUpdateDecides) {
  makeExecutable(bin / "wineserver", "#!/bin/sh\necho \"wineserver $* in $WINEPREFIX\"\n");
  writeFile(stamp, "from an earlier run");
  wine("date +%s > \"$WINEPREFIX/.update-timestamp\"\n");
  ASSERT_TRUE(initialise());
  const std::string prefix = configuration.prefix().string();
  EXPECT_EQ(readFile(log), "wine wineboot -u in " + prefix + "\nwineserver -k in " + prefix +
                               "\nwineserver -w in " + prefix + "\n");

  // An update that writes no stamp: the earlier one was removed and does not count.
  writeFile(stamp, "from an earlier run");
  wine("exit 0\n");
  const auto failed = initialise();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), QStringLiteral("Not initialised."));
  EXPECT_FALSE(fs::exists(stamp));
  EXPECT_EQ(readFile(log).find("stale stamp seen"), std::string::npos);
}

TEST_F(Initialisation, AnUpdateStillRunningAtTheLimitIsEndedByTheStopStep) {
  // The update writes its stamp, then waits (a Windows installer asking to restart); the stop step
  // ends it as Wine's server ends the programs of its prefix.
  wine(
      "date +%s > \"$WINEPREFIX/.update-timestamp\"\necho $$ > \"$WINEPREFIX/update.pid\"\nexec sleep 600\n");
  makeExecutable(bin / "wineserver", "#!/bin/sh\nkill -TERM $(cat \"$WINEPREFIX/update.pid\")\n");
  ASSERT_TRUE(initialise(300ms));
  const pid_t update = std::stoi(readFile(configuration.prefix() / "update.pid"));
  // Collected by the initialisation, not left behind.
  EXPECT_NE(::kill(update, 0), 0);
}

// A program of the update still starting when "-k" ended the server brings one back, which no
// keeper of the initialisation holds. The environment is ready for its next Windows program (a VR
// session's game) only once that server has gone: one started while it closes the desktop finds
// none. The stand-in server is a file of the prefix, gone when "-w" returns.
TEST_F(Initialisation, AServerBroughtBackAfterTheStopIsWaitedFor) {
  const fs::path server = configuration.prefix() / "server";
  wine("date +%s > \"$WINEPREFIX/.update-timestamp\"\necho up > \"$WINEPREFIX/server\"\n");
  makeExecutable(bin / "wineserver",
                 "#!/bin/sh\necho \"wineserver $*\"\n"
                 "case \"$1\" in\n"
                 "  -k) echo 'brought back' > \"$WINEPREFIX/server\" ;;\n"
                 "  -w) rm \"$WINEPREFIX/server\" ;;\n"
                 "esac\n");
  ASSERT_TRUE(initialise());
  EXPECT_FALSE(fs::exists(server)) << "the initialisation ended with the server " << readFile(server);
  EXPECT_TRUE(readFile(log).ends_with("wineserver -k\nwineserver -w\n")) << readFile(log);
}

TEST_F(Initialisation, ProgramsThatCannotStart) {
  const auto noWine = initialise();
  ASSERT_FALSE(noWine);
  EXPECT_EQ(noWine.error().description(), QStringLiteral("Cannot start wine64: No such file or directory"));
  wine("date +%s > \"$WINEPREFIX/.update-timestamp\"\n");
  const auto noServer = initialise();
  ASSERT_FALSE(noServer);
  EXPECT_EQ(noServer.error().description(),
            QStringLiteral("Cannot start wineserver: No such file or directory"));
}

TEST(RendererEnvironment, CopiesAppearWholeOrNotAtAll) {
  TempFolder root;
  writeFile(root / "Source/Windows/system.reg", "registry");
  writeFile(root / "Source/Windows/drive_c/file", "content");
  const RendererEnvironment environment(root.path(), kTexts);
  ASSERT_TRUE(environment.copyFolder(root / "Source/Windows", root / "Copy/deeper/prefix", ".copy-"));
  EXPECT_EQ(treeContents(root / "Copy/deeper/prefix"), treeContents(root / "Source/Windows"));
  EXPECT_EQ(testing::modeOf(root / "Copy/deeper"), "700");
  EXPECT_TRUE(entriesStartingWith(root / "Copy/deeper", ".copy-").empty());

  // A copy that fails halfway leaves neither a destination nor its temporary folder.
  makeExecutable(
      root / "failing-cp",
      "#!/bin/sh\nfor last; do :; done\nmkdir -p \"$last\" && echo partial > \"$last/half\"\nexit 1\n");
  platform::ToolOverride cp(platform::Tool::Cp, root / "failing-cp");
  const auto failed = environment.copyFolder(root / "Source/Windows", root / "Copy/other", ".copy-");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), QStringLiteral("Failed (code 1). See the log."));
  EXPECT_FALSE(fs::exists(root / "Copy/other"));
  EXPECT_TRUE(entriesStartingWith(root / "Copy", ".copy-").empty());
}

TEST(RendererEnvironment, MarkerAndRuntimeFiles) {
  TempFolder root;
  const fs::path prefix = root / "prefix";
  fs::create_directories(prefix / "drive_c");
  EXPECT_FALSE(RendererEnvironment::initialized(prefix));
  ASSERT_TRUE(RendererEnvironment::markInitialized(prefix));
  EXPECT_TRUE(RendererEnvironment::initialized(prefix));
  EXPECT_EQ(readFile(prefix / ".apple-engine-3-initialized"), "Game-Porting-Toolkit-3.0-3");

  writeFile(root / "Engine/kyv_openxr.dll", "runtime");
  writeFile(prefix / "drive_c/kyv_openxr.dll", "older runtime");
  const auto withoutManifest = RendererEnvironment::placeRuntimeFiles(root / "Engine", prefix);
  ASSERT_FALSE(withoutManifest);
  EXPECT_EQ(withoutManifest.error().code(), std::errc::no_such_file_or_directory);
  writeFile(root / "Engine/kyv_openxr.json", "{}");
  ASSERT_TRUE(RendererEnvironment::placeRuntimeFiles(root / "Engine", prefix));
  EXPECT_EQ(readFile(prefix / "drive_c/kyv_openxr.dll"), "runtime");
  EXPECT_EQ(readFile(prefix / "drive_c/kyv_openxr.json"), "{}");
}

// The renderer archive from the local HTTPS server.
class RendererDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  }
  Result<void> install() {
    return RendererEnvironment(root.path(), kTexts).installRenderer([this](const QString& text) {
      progress.push_back(text);
    });
  }
  fs::path archive() const { return root / "engine-3.0-3.tar.xz"; }

  TempFolder root;
  HttpsTestServer server;
  ServedPins pins{server};
  const std::string standIn = readFile(KYV_RENDERER_ARCHIVE);
  std::vector<QString> progress;
};

TEST_F(RendererDownload, TheVerifiedArchiveReplacesAppleEngineAndGoes) {
  pins.serve(Pin::appleRenderer, "gptk.tar.xz", standIn);
  writeFile(root / "AppleEngine/old", "an earlier renderer");
  ASSERT_TRUE(install());
  EXPECT_EQ(progress, (std::vector<QString>{QStringLiteral("Downloading."), QStringLiteral("Extracting.")}));
  EXPECT_TRUE(fs::exists(root / "AppleEngine" / kRendererWine64));
  EXPECT_TRUE(fs::exists(root / "AppleEngine" / kRendererD3DMetal));
  EXPECT_FALSE(fs::exists(root / "AppleEngine/old"));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_TRUE(entriesStartingWith(root.path(), ".unpack-").empty());
}

TEST_F(RendererDownload, AMismatchKeepsTheArchiveForTheNextRunToReplace) {
  std::string damaged = standIn;
  damaged[damaged.size() / 2] ^= 0x55;
  writeFile(server.files() / "gptk.tar.xz", damaged);
  pins.pin(Pin::appleRenderer, standIn, "gptk.tar.xz");
  const auto mismatch = install();
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().description(), QStringLiteral("Checksum mismatch."));
  EXPECT_EQ(testing::sha256Hex(readFile(archive())), testing::sha256Hex(damaged));
  EXPECT_FALSE(fs::exists(root / "AppleEngine"));
  EXPECT_TRUE(entriesStartingWith(root.path(), ".unpack-").empty());
  EXPECT_EQ(progress, std::vector<QString>{QStringLiteral("Downloading.")});

  writeFile(server.files() / "gptk.tar.xz", standIn);
  ASSERT_TRUE(install());
  EXPECT_TRUE(fs::exists(root / "AppleEngine" / kRendererWine64));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RendererDownload, AnswersAndArchivesThatAreRefused) {
  // An archive without the D3DMetal library, and one tar cannot read.
  TempFolder work;
  makeExecutable(work / "Game Porting Toolkit.app/Contents/Resources/wine/bin/wine64", "#!/bin/sh\n");
  ASSERT_EQ(testing::runProgram({"tar", "-cJf", (work / "partial.tar.xz").string(), "-C",
                                 work.path().string(), "Game Porting Toolkit.app"}),
            0);
  const std::string partial = readFile(work / "partial.tar.xz");
  server.setRules(R"({"/missing.tar.xz": {"status": 404}})");

  const struct {
    const char* name;
    std::string served;
    QString error;
  } cases[] = {
      {"missing.tar.xz", "the pinned bytes", QStringLiteral("Download failed.")},
      {"partial.tar.xz", partial, QStringLiteral("Incomplete.")},
      {"garbage.tar.xz", "not an archive", QStringLiteral("Failed (code 2). See the log.")},
  };
  writeFile(root / "AppleEngine/kept", "the renderer in place");
  for (const auto& c : cases) {
    if (std::string_view(c.name) != "missing.tar.xz") writeFile(server.files() / c.name, c.served);
    pins.pin(Pin::appleRenderer, c.served, c.name);
    const auto installed = install();
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().description(), c.error) << c.name;
    EXPECT_EQ(readFile(root / "AppleEngine/kept"), "the renderer in place") << c.name;
    EXPECT_TRUE(entriesStartingWith(root.path(), ".unpack-").empty()) << c.name;
  }

  // Without a pin nothing is asked for.
  const auto requests = server.requests().size();
  TempFolder unpinnedRoot;
  PinOverride unpinned(Pin::appleRenderer, 0, "");
  const auto refused =
      RendererEnvironment(unpinnedRoot.path(), kTexts).installRenderer([](const QString&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            QStringLiteral("Invalid download manifest. This build has no pinned size and digest for "
                           "engine-3.0-3.tar.xz."));
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace kyv::launcher
