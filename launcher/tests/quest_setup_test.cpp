// The headset step against a stand-in adb (orvo/adb's FakeAdb, installed from a test zip of the
// platform tools served by the local HTTPS server), Debian's adb, and the real kyv-streamer with the
// engine library preparing the session folders.

#include <gtest/gtest.h>

#include "core/installation/setup_controller.hpp"
#include "fake_adb.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "served_pins.hpp"
#include "session_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using orvo_adb::testing::FakeAdb;
using testing::HttpsTestServer;
using testing::inodeOf;
using testing::modeOf;
using testing::readFile;
using testing::runProgram;
using testing::runTask;
using testing::ServedPins;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using Step = InstallationStep;

// The messages tests expect. kSdk appears when the SDK license is refused. kChoose follows a scan
// that found headsets, and kConnect one that found none. kInstalled follows an installation,
// kTrusted an accepted Wi-Fi address, and kAddress a rejected one.
const QString kSdk = QStringLiteral("Accept the Android SDK license before installing Google's tools.");
const QString kChoose = QStringLiteral("Choose your Quest 3 before installing Orvo.");
const QString kConnect = QStringLiteral(
    "Connect Quest 3 by USB, enable Developer Mode and accept USB debugging inside the headset, then scan "
    "again.");
const QString kInstalled = QStringLiteral(
    "Orvo is installed. Open it from Unknown Sources in your Quest 3. USB uses only this selected headset.");
const QString kTrusted =
    QStringLiteral("This Quest address is trusted for Wi-Fi. Open Orvo in your headset, then Start VR.");
const QString kAddress = QStringLiteral("Enter the Quest's local IPv4 address, for example 192.168.1.25.");
// The version text that FakeAdb reports in SetUp. It agrees with the version in kAdbZip's name;
// the system adb used in a later test reports something else and is refused.
constexpr char kVersion36[] =
    "Android Debug Bridge version 1.0.41\nVersion 36.0.2-12147458\nInstalled as adb\n";
constexpr char kAdbZip[] = "platform-tools_r36.0.2-darwin.zip";
constexpr char kApk[] = "orvo-client-20.14.0.apk";
// The suffix of the model query the scan sends per serial. Calls are compared as "-s SERIAL" plus
// this text, hence the leading space.
constexpr char kGetprop[] = " shell getprop ro.product.model";

// Used both for the adb script packed into the tools archive and for a streamer that only exits 0,
// so each must be runnable.
void makeExecutable(const fs::path& file, const std::string& script) {
  writeFile(file, script);
  fs::permissions(file, fs::perms(0755));
}

// A parse failure is recorded as a test failure, and a default Value is returned so the caller's
// lookups still run.
orvo::json::Value jsonOf(const fs::path& file) {
  auto parsed = orvo::json::parse(readFile(file));
  EXPECT_TRUE(parsed) << file;
  return parsed ? *parsed : orvo::json::Value();
}

// Each test gets a temporary folder, an HTTPS server that serves the two pinned downloads, and a
// FakeAdb whose answers the test sets and whose received calls it reads back.
class QuestSetup : public ::testing::Test {
 protected:
  // Order matters here. The server must be ready before anything is served. The archive is zipped
  // from inside "zip", so its top entry is platform-tools/adb, which ends up at adbTool(). The
  // resources folder gets the built streamer and engine library under Engine.
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
    // The platform tools: an "adb" that hands every call to the stand-in.
    makeExecutable(temp / "zip/platform-tools/adb",
                   "#!/bin/sh\nexec '" + fakeAdb.path().string() + "' \"$@\"\n");
    ASSERT_EQ(runProgram(
                  {"sh", "-c", "cd '" + (temp / "zip").string() + "' && zip -q -r tools.zip platform-tools"}),
              0);
    pins.serve(Pin::adb, kAdbZip, readFile(temp / "zip/tools.zip"));
    pins.serve(Pin::quest, kApk, "an Android package");
    fakeAdb.version(kVersion36);

    // These are the files installQuest and trustWiFi find through the resources path. Symlinks
    // keep the freshly built binaries in use.
    fs::create_directories(resources() / "Engine");
    fs::create_symlink(KYV_STREAMER, resources() / "Engine/kyv-streamer");
    fs::create_symlink(KYV_ENGINE_LIBRARY, resources() / "Engine/libkyv_mac_orvo.so");
  }

  InstallationLayout layout() const { return InstallationLayout(temp / "Root"); }
  fs::path resources() const { return temp / "Resources"; }
  fs::path adbTool() const { return layout().root() / "Android/platform-tools/adb"; }
  // The calls that reached the stand-in, without the version check, the server's start and the
  // device list.
  std::vector<std::string> headsetCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : fakeAdb.calls())
      if (call != "version" && call != "start-server" && call != "devices -l") calls.push_back(call);
    return calls;
  }
  // Runs scanQuests to its end and returns the devices found. accepted is the SDK license answer,
  // so false exercises the refusal path.
  std::vector<QuestDevice> scan(SetupController& setup, bool accepted = true) {
    return runTask(setup.scanQuests(accepted));
  }
  // A Quest 3 on USB whose app installs and reports the pinned version.
  void answeringHeadset(const std::string& serial, const std::string& model) {
    // The install output contains "Success", and the package dump reports versionName 20.14.0, the
    // same version as in kApk's name. Both are needed for installQuest to finish.
    fakeAdb.model(serial, model);
    fakeAdb.install("Performing Streamed Install\nSuccess\n");
    fakeAdb.package("Packages:\n  Package [orvo.client.stable] (1a2b3c):\n    versionName=20.14.0\n");
  }

  TempFolder temp;
  HttpsTestServer server;
  ServedPins pins{server};
  FakeAdb fakeAdb;
};

// Only USB entries in the device state with a valid serial are asked for their model, in adb's
// order, so the emulator, the network address, the unauthorized entry, "abc" and the dotted serial
// get no call. The 3S is asked but dropped by the model check. The tab-separated last line is
// parsed like the others.
TEST_F(QuestSetup, ScanAsksOnlyQualifyingSerialsForTheirModelAndKeepsAdbsOrder) {
  fakeAdb.devices(
      "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64 device:emu64 transport_id:1\n"
      "192.168.1.40:5555      device product:eureka model:Quest_3 device:eureka transport_id:2\n"
      "2G0YC5ZF9K0123         unauthorized usb:1-1 transport_id:3\n"
      "abc                    device usb:1-2 transport_id:4\n"
      "1WMHH.1234             device usb:1-3 transport_id:5\n"
      "2G0YC1ZF8B0456         device usb:1-4 product:panther model:Quest_3S transport_id:6\n"
      "1WMHH12345             device usb:1-5 product:eureka model:Quest_3 transport_id:7\n"
      "2G0YC1ZF8B0789\tdevice usb:1-6 product:eureka model:Quest_3 transport_id:8\n");
  fakeAdb.model("2G0YC1ZF8B0456", "Quest 3S\n");
  fakeAdb.model("1WMHH12345", "Quest 3\n");
  // The reply's surrounding spaces and CR LF are trimmed, giving the record's model "Meta Quest
  // 3".
  fakeAdb.model("2G0YC1ZF8B0789", "  Meta Quest 3 \r\n");

  SetupController setup(layout());
  int busyChanges = 0;
  // One change on entering busy and one on leaving, so a single scan gives exactly 2.
  QObject::connect(&setup, &SetupController::busyChanged, [&] { ++busyChanges; });
  const auto found = scan(setup);
  EXPECT_EQ(found, (std::vector<QuestDevice>{{"1WMHH12345", "Quest 3"}, {"2G0YC1ZF8B0789", "Meta Quest 3"}}));
  EXPECT_EQ(setup.message(), kChoose);
  EXPECT_EQ(fakeAdb.calls(),
            (std::vector<std::string>{
                "version", "start-server", "devices -l", std::string("-s 2G0YC1ZF8B0456") + kGetprop,
                std::string("-s 1WMHH12345") + kGetprop, std::string("-s 2G0YC1ZF8B0789") + kGetprop}));
  EXPECT_EQ(busyChanges, 2);
  EXPECT_FALSE(setup.busy());
  EXPECT_FALSE(setup.activeStep());
  // The status stays on the quest step, yet completed() is empty and no state file exists. A scan
  // never completes the step.
  EXPECT_EQ(setup.statusStep(), Step::quest);

  // The tools are in place, their staging folder gone; the step is not completed and no record
  // was written.
  EXPECT_TRUE(fs::exists(adbTool()));
  // Staging folders are named Android-staging-*. None may remain once the tools are in place.
  for (const auto& entry : fs::directory_iterator(layout().root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("Android-staging-")) << entry.path();
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_FALSE(fs::exists(layout().state()));

  // Again: the verified archive and the installed tool are reused.
  const auto tool = inodeOf(adbTool());
  // The second scan makes no new request (still 1) and the tool keeps its inode, so the archive is
  // neither fetched again nor re-extracted.
  EXPECT_EQ(scan(setup).size(), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(inodeOf(adbTool()), tool);
}

// Serials may begin with "VK_", which the runner's log cleaning takes for graphics noise; a long
// listing is examined only as far as the scan's bound, with one log for all its adb commands.
TEST_F(QuestSetup, ScanReadsAdbsOwnListingBoundedInOneLog) {
  std::string listing;
  std::vector<QuestDevice> expected;
  // 1000 entries whose serials begin with VK_. Only the first 16, the scan's bound, get a model
  // reply, and they form the expected result in listing order.
  for (int n = 0; n < 1000; ++n) {
    const std::string serial = "VK_" + std::to_string(100000 + n);
    listing += serial + "              device usb:1-" + std::to_string(n) + "\n";
    if (n < 16) {
      fakeAdb.model(serial, "Quest 3\n");
      expected.push_back({serial, "Quest 3"});
    }
  }
  fakeAdb.devices(listing);
  SetupController setup(layout());
  (void)scan(setup);  // installs the tools
  auto logs = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(layout().root()))
      if (entry.path().filename().string().starts_with("setup-command-")) found.insert(entry.path());
    return found;
  };
  const auto before = logs();
  const std::size_t callsBefore = fakeAdb.calls().size();
  EXPECT_EQ(scan(setup), expected);
  // 3 + 16 = 19: version, start-server and devices -l, then one model query for each of the first
  // 16 entries. Nothing past the bound is asked.
  EXPECT_EQ(fakeAdb.calls().size() - callsBefore, 3u + 16u);
  const auto after = logs();
  // Exactly one new setup-command-* log for the whole scan, and latestCommandLog() names that new
  // file.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(setup.latestCommandLog(),
            *std::ranges::find_if(after, [&](const fs::path& p) { return !before.contains(p); }));
}

// adb's server outlives the commands that use it, as adb leaves it: the headset stays attached from
// one command, scan and installation to the next. (What else a command leaves behind ends with it.)
TEST_F(QuestSetup, AdbsServerIsKeptAcrossTheScansAndTheInstallation) {
  // With serves() set, server() gives a pid. The test expects that same process to stay alive
  // through two scans and an installation.
  fakeAdb.serves();
  fakeAdb.devices("1WMHH12345             device usb:1-5\n");
  answeringHeadset("1WMHH12345", "Quest 3\n");
  SetupController setup(layout());
  const auto found = scan(setup);
  ASSERT_EQ(found.size(), 1u);
  const pid_t server = fakeAdb.server();
  ASSERT_GT(server, 0);
  EXPECT_TRUE(testing::processAlive(server));
  EXPECT_EQ(scan(setup).size(), 1u);
  runTask(setup.installQuest(found[0], resources()));
  EXPECT_EQ(setup.message(), kInstalled);
  EXPECT_EQ(fakeAdb.server(), server) << "one server for every command";
  EXPECT_TRUE(testing::processAlive(server));
}

// An unauthorized entry does not qualify. kConnect is shown and no per-headset call reaches
// FakeAdb.
TEST_F(QuestSetup, ScanWithoutQualifyingDeviceOrWithoutTheLicense) {
  fakeAdb.devices("2G0YC5ZF9K0123         unauthorized usb:1-1 transport_id:3\n");
  SetupController setup(layout());
  EXPECT_TRUE(scan(setup).empty());
  EXPECT_EQ(setup.message(), kConnect);
  EXPECT_TRUE(headsetCalls().empty());

  // Without the license nothing begins, locks or downloads.
  TempFolder other;
  // A fresh root on its own. With the license refused there is no busy change, no status step and
  // no root folder. The request count stays at the one made by the first scan.
  SetupController fresh(InstallationLayout(other / "Root"));
  int busyChanges = 0;
  QObject::connect(&fresh, &SetupController::busyChanged, [&] { ++busyChanges; });
  EXPECT_TRUE(scan(fresh, false).empty());
  EXPECT_EQ(fresh.message(), kSdk);
  EXPECT_EQ(busyChanges, 0);
  EXPECT_FALSE(fresh.statusStep());
  EXPECT_FALSE(fs::exists(other / "Root"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The second serial gets no model reply, and that failing query fails the whole scan. The message
// is built from the command, exit code 1 and adb's last output line. It is stored as the record's
// failure and in the state file.
TEST_F(QuestSetup, FailingGetpropOfTheSecondHeadsetFailsTheWholeScan) {
  fakeAdb.devices("1WMHH12345             device usb:1-5\n2G0YC1ZF8B0789         device usb:1-6\n");
  fakeAdb.model("1WMHH12345", "Quest 3\n");  // the second one went away
  SetupController setup(layout());
  EXPECT_TRUE(scan(setup).empty());
  EXPECT_TRUE(setup.message().startsWith(QStringLiteral("Setup command failed: adb -s (exit code 1)")))
      << setup.message().toStdString();
  EXPECT_TRUE(setup.message().endsWith(QStringLiteral("error: device '2G0YC1ZF8B0789' not found")));
  EXPECT_EQ(setup.record().failure, setup.message());
  EXPECT_NE(readFile(layout().state()).find("not found"), std::string::npos);
  EXPECT_FALSE(setup.busy());
  EXPECT_FALSE(setup.activeStep());
}

// An Android folder without the tool is neither replaced nor staged over: its tree is unchanged,
// no staging folder remains, and adb is never called.
TEST_F(QuestSetup, AnAndroidFolderWithoutTheToolIsPreserved) {
  writeFile(layout().root() / "Android/notes.txt", "mine");
  const auto before = treeContents(layout().root() / "Android");
  SetupController setup(layout());
  EXPECT_TRUE(scan(setup).empty());
  EXPECT_EQ(setup.message(), QStringLiteral("Android tools need repair. The existing folder was preserved."));
  EXPECT_EQ(treeContents(layout().root() / "Android"), before);
  for (const auto& entry : fs::directory_iterator(layout().root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("Android-staging-")) << entry.path();
  EXPECT_TRUE(fakeAdb.calls().empty());
}

// The system adb copied in as the tool reports a different version. Both scans give the mismatch
// message, and the tool's bytes stay as they were.
TEST_F(QuestSetup, DebiansAdbIsAnotherVersionAndStaysAsItWas) {
  const fs::path debian = fs::canonical("/usr/bin/adb");
  fs::create_directories(adbTool().parent_path());
  fs::copy_file(debian, adbTool());
  const std::string bytes = readFile(adbTool());
  SetupController setup(layout());
  for (int scanCount = 0; scanCount < 2; ++scanCount) {
    EXPECT_TRUE(scan(setup).empty());
    EXPECT_EQ(setup.message(), QStringLiteral("ADB version mismatch."));
  }
  EXPECT_EQ(readFile(adbTool()), bytes);
  // No adb server of that tool was left behind.
  std::vector<std::string> left;
  // Walks /proc for any process whose exe link is the tool. Entries without a readable link set ec
  // and are skipped.
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(process.path() / "exe", ec);
    if (!ec && exe == adbTool()) left.push_back(process.path().filename());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// After the scan the headset reports its model with different spacing; the record keeps the
// scanned "Meta Quest 3". The installation calls start-server, re-queries the model, runs install
// -r on the downloaded package, then reads the package dump, in that order.
TEST_F(QuestSetup, InstallWritesTheHeadsetAsPickedAndPreparesBothSessionFolders) {
  fakeAdb.devices("1WMHH12345             device usb:1-5\n");
  answeringHeadset("1WMHH12345", "Meta Quest 3\n");
  SetupController setup(layout());
  const auto found = scan(setup);
  ASSERT_EQ(found.size(), 1u);
  // It now reports its model with other spacing: the record keeps the text of the scan.
  fakeAdb.model("1WMHH12345", "Meta  Quest 3\n");
  // Leaves only the installation's own calls for the comparison below.
  fakeAdb.clear_calls();

  runTask(setup.installQuest(found[0], resources()));
  EXPECT_EQ(setup.message(), kInstalled);
  const fs::path device = layout().pairing() / "device.json";
  EXPECT_EQ(readFile(device), R"({"serial":"1WMHH12345","model":"Meta Quest 3"})");
  EXPECT_EQ(modeOf(device), "600");
  EXPECT_EQ(setup.completed(), std::set<Step>{Step::quest});
  // The state file is rewritten compactly with schema 1 and the completed step.
  EXPECT_EQ(readFile(layout().state()), R"({"schema":1,"completed":["quest"]})");
  EXPECT_FALSE(setup.busy());
  EXPECT_FALSE(setup.activeStep());
  EXPECT_EQ(fakeAdb.calls(),
            (std::vector<std::string>{"start-server", std::string("-s 1WMHH12345") + kGetprop,
                                      "-s 1WMHH12345 install -r " + (layout().downloads() / kApk).string(),
                                      "-s 1WMHH12345 shell dumpsys package orvo.client.stable"}));

  // The engine wrote each transport's session; the bridge path was never made.
  const auto wifi = jsonOf(layout().pairing() / "session.json");
  const auto usb = jsonOf(layout().pairing() / "USB/session.json");
  EXPECT_FALSE(wifi["client_connections"].contains("client.wired"));
  EXPECT_EQ(usb["client_connections"]["client.wired"]["trusted"], true);
  EXPECT_FALSE(fs::exists(layout().pairing() / "unused-bridge"));
  EXPECT_FALSE(fs::exists(layout().pairing() / "USB/unused-bridge"));
}

// A model that fails the check ends before install is called (installed false). Output without
// "Success" and the wrong versionName are detected after it. Each failure's message is also the
// record's failure, with no device.json and no step completed.
TEST_F(QuestSetup, InstallFailuresLeaveNoHeadsetRecordAndTheStepOpen) {
  const struct {
    const char* name;
    const char* model;
    const char* install;
    const char* package;
    const char* message;
    bool installed;  // the install command ran
  } cases[] = {
      {"model now Quest 2", "Quest 2\n", "Success\n", "versionName=20.14.0\n",
       "The selected headset is no longer available.", false},
      {"model empty", "\n", "Success\n", "versionName=20.14.0\n",
       "The selected headset is no longer available.", false},
      {"no Success", "Quest 3\n",
       "Performing Streamed Install\nadb: failed to install: Failure [INSTALL_FAILED_OLDER_SDK]\n",
       "versionName=20.14.0\n",
       "Quest did not confirm installation.\nPerforming Streamed Install\nadb: failed to install: Failure "
       "[INSTALL_FAILED_OLDER_SDK]",
       true},
      {"other version", "Quest 3\n", "Success\n", "versionName=20.13.1\n",
       "Orvo client version verification failed.", true},
  };
  // Each case gets its own root with the fixture's tool copied in, so nothing carries over between
  // cases.
  for (const auto& c : cases) {
    TempFolder folder;
    const InstallationLayout installation(folder / "Root");
    fakeAdb.model("1WMHH12345", c.model);
    fakeAdb.install(c.install);
    fakeAdb.package(c.package);
    fakeAdb.clear_calls();
    // The installed tools of the fixture's installation.
    fs::create_directories(installation.root() / "Android/platform-tools");
    fs::copy_file(temp / "zip/platform-tools/adb", installation.root() / "Android/platform-tools/adb");
    SetupController setup(installation);
    runTask(setup.installQuest({"1WMHH12345", "Quest 3"}, resources()));
    // For "no Success" the message is "Quest did not confirm installation." followed by adb's
    // output, minus its final newline.
    EXPECT_EQ(setup.message(), QString::fromUtf8(c.message)) << c.name;
    EXPECT_EQ(setup.record().failure, QString::fromUtf8(c.message)) << c.name;
    EXPECT_FALSE(fs::exists(installation.pairing() / "device.json")) << c.name;
    EXPECT_TRUE(setup.completed().empty()) << c.name;
    // Without a pairing folder, session preparation never started.
    EXPECT_FALSE(fs::exists(installation.pairing())) << c.name;  // no session folder prepared
    const auto calls = fakeAdb.calls();
    EXPECT_EQ(std::any_of(calls.begin(), calls.end(),
                          [](auto& call) { return call.find(" install ") != call.npos; }),
              c.installed)
        << c.name;
    EXPECT_FALSE(setup.busy()) << c.name;
  }
}

TEST_F(QuestSetup, AFailedWiFiPreparationStopsBeforeTheUsbFolderAndTheRecord) {
  answeringHeadset("1WMHH12345", "Quest 3\n");
  fs::create_directories(adbTool().parent_path());
  fs::copy_file(temp / "zip/platform-tools/adb", adbTool());
  writeFile(layout().pairing() / "session.json", "{not json");
  SetupController setup(layout());
  runTask(setup.installQuest({"1WMHH12345", "Quest 3"}, resources()));
  EXPECT_TRUE(setup.message().startsWith(QStringLiteral("Setup command failed: kyv-streamer ")))
      << setup.message().toStdString();
  EXPECT_NE(setup.message().indexOf(QStringLiteral("(exit code 7)")), -1);
  EXPECT_FALSE(fs::exists(layout().pairing() / "USB"));
  EXPECT_FALSE(fs::exists(layout().pairing() / "device.json"));
  EXPECT_EQ(readFile(layout().pairing() / "session.json"), "{not json");
  EXPECT_TRUE(setup.completed().empty());
}

// Records that fail valid() (a Quest 2 model, a three-letter serial) end at once.
// beginStep(windows) then holds the controller, so a valid installQuest and trustWiFi also do
// nothing: no message signal, the step unchanged, no root and no adb call.
TEST_F(QuestSetup, NothingHappensWhileBusyOrForAnInvalidDevice) {
  answeringHeadset("1WMHH12345", "Quest 3\n");
  SetupController setup(layout());
  int messages = 0;
  QObject::connect(&setup, &SetupController::messageChanged, [&] { ++messages; });
  runTask(setup.installQuest({"1WMHH12345", "Quest 2"}, resources()));
  runTask(setup.installQuest({"abc", "Quest 3"}, resources()));
  setup.beginStep(Step::windows);  // another operation of this controller runs
  runTask(setup.installQuest({"1WMHH12345", "Quest 3"}, resources()));
  runTask(setup.trustWiFi(QStringLiteral("192.168.1.25"), resources()));
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(setup.activeStep(), Step::windows);
  EXPECT_FALSE(fs::exists(layout().root()));
  EXPECT_TRUE(fakeAdb.calls().empty());
}

TEST_F(QuestSetup, TrustAcceptsOnlyPrivateAddressesWithoutSurroundingSpace) {
  const struct {
    const char* address;
    bool accepted;
  } cases[] = {
      {"192.168.1.25 ", false}, {"172.32.0.5", false},  {"8.8.8.8", false},
      {"172.16.0.5", true},     {"169.254.10.1", true},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const InstallationLayout installation(folder / "Root");
    SetupController setup(installation);
    runTask(setup.trustWiFi(QString::fromUtf8(c.address), resources()));
    EXPECT_FALSE(setup.busy()) << c.address;
    EXPECT_FALSE(setup.activeStep()) << c.address;
    EXPECT_TRUE(setup.completed().empty()) << c.address;
    if (c.accepted) {
      EXPECT_EQ(setup.message(), kTrusted) << c.address;
      EXPECT_TRUE(setup.configuredQuest()) << c.address;
      EXPECT_EQ(jsonOf(installation.pairing() /
                       "session.json")["client_connections"]["quest3.manual"]["manual_ips"],
                orvo::json::Value::array({c.address}));
    } else {
      EXPECT_EQ(setup.message(), kAddress) << c.address;
      EXPECT_EQ(setup.record().failure, kAddress) << c.address;
      EXPECT_FALSE(setup.configuredQuest()) << c.address;
      EXPECT_FALSE(fs::exists(installation.pairing())) << c.address;  // the streamer never ran
    }
  }
}

// The first trust prepares the session. The test then adds a second, untrusted client and writes
// its own USB session to check that neither survives or changes wrongly.
TEST_F(QuestSetup, TrustLeavesOneManualClientThatTheEngineKeeps) {
  // A prepared Wi-Fi session that knows two headsets, and a USB session that must stay as it is.
  SetupController setup(layout());
  runTask(setup.trustWiFi(QStringLiteral("192.168.1.25"), resources()));
  ASSERT_EQ(setup.message(), kTrusted);
  const fs::path session = layout().pairing() / "session.json";
  auto twoClients = jsonOf(session);
  twoClients["client_connections"]["found.client"] = {{"display_name", "Quest 3"},
                                                      {"current_ip", "192.168.1.30"},
                                                      {"manual_ips", orvo::json::Value::array()},
                                                      {"trusted", false},
                                                      {"connection_state", "Disconnected"}};
  writeFile(session, orvo::json::print(twoClients, orvo::json::TextWriter::Layout::Indented));
  writeFile(layout().pairing() / "USB/session.json", "{\"usb\":true}");

  // A second trust leaves quest3.manual as the only client. It has a null current_ip, only the new
  // address, trusted true and state Disconnected. Every other top-level member and the USB file
  // stay unchanged.
  runTask(setup.trustWiFi(QStringLiteral("10.0.0.7"), resources()));
  ASSERT_EQ(setup.message(), kTrusted);
  const auto expectedClient = orvo::json::Value{{"connection_state", "Disconnected"},
                                                {"current_ip", nullptr},
                                                {"display_name", "Quest 3"},
                                                {"manual_ips", orvo::json::Value::array({"10.0.0.7"})},
                                                {"trusted", true}};
  const auto trusted = jsonOf(session);
  EXPECT_EQ(trusted["client_connections"], (orvo::json::Value{{"quest3.manual", expectedClient}}));
  // Pretty, keys sorted, private; the rest of the file as it was.
  EXPECT_EQ(readFile(session), orvo::json::print(trusted, orvo::json::TextWriter::Layout::Indented));
  EXPECT_EQ(modeOf(session), "600");
  auto rest = trusted;
  rest.erase("client_connections");
  twoClients.erase("client_connections");
  EXPECT_EQ(rest, twoClients);
  EXPECT_EQ(readFile(layout().pairing() / "USB/session.json"), "{\"usb\":true}");
  EXPECT_TRUE(setup.completed().empty());
  EXPECT_TRUE(setup.configuredQuest());

  // The engine loads it as a valid session and keeps the headset trusted with its address.
  ASSERT_EQ(runProgram({KYV_STREAMER, KYV_ENGINE_LIBRARY, layout().pairing().string(),
                        (layout().pairing() / "unused-bridge").string(), "wifi", "--prepare-only"}),
            0);
  const auto loaded = jsonOf(session)["client_connections"];
  ASSERT_TRUE(loaded.contains("quest3.manual")) << loaded.dump();
  EXPECT_EQ(loaded.size(), 1u) << loaded.dump();
  EXPECT_EQ(loaded["quest3.manual"]["trusted"], true);
  EXPECT_EQ(loaded["quest3.manual"]["manual_ips"], orvo::json::Value::array({"10.0.0.7"}));
  EXPECT_FALSE(fs::exists(layout().pairing() / "session_invalid.json"));
  EXPECT_FALSE(fs::exists(layout().pairing() / "session_old.json"));
}

// A streamer that only exits 0 leaves the file as written. An array, a string, a truncated object
// or empty text each fail trustWiFi with a message naming the file's path, leave the file
// unchanged and configure no headset.
TEST_F(QuestSetup, ASessionFileThatIsNotAnObjectEndsTheStepAndStaysAsItWas) {
  // A streamer that leaves the folder to the launcher, as after an engine that kept the file.
  const fs::path stub = temp / "Stub";
  makeExecutable(stub / "Engine/kyv-streamer", "#!/bin/sh\nexit 0\n");
  for (const char* contents : {"[1,2]", "\"text\"", "{\"a\":", ""}) {
    writeFile(layout().pairing() / "session.json", contents);
    SetupController setup(layout());
    runTask(setup.trustWiFi(QStringLiteral("192.168.1.25"), stub));
    EXPECT_FALSE(setup.busy());
    EXPECT_NE(setup.message(), kTrusted) << contents;
    EXPECT_NE(setup.message().indexOf(QString::fromStdString((layout().pairing() / "session.json").string())),
              -1)
        << setup.message().toStdString();
    EXPECT_EQ(readFile(layout().pairing() / "session.json"), contents);
    EXPECT_FALSE(setup.configuredQuest());
  }
}

}  // namespace
}  // namespace kyv::launcher
