// The launcher writes, removes and renames only inside its installation root: one row per managed
// folder replaced by a symbolic link leading out of the root, the operation that works there, the
// refusal it ends with, and the tree the link leads to unchanged afterwards.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/environment/normal_hair_preferences.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/session/vr_session_controller.hpp"
#include "core/usage/usage_reporter.hpp"
#include "session_test_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeHeadBytes;
using testing::EnvironmentVariable;
using testing::runTask;
using testing::runUntilWithin;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using State = VRSessionState;

const fs::path kStandIn = KYV_STAND_IN;
constexpr char kBackupUuid[] = "0A1B2C3D-0000-4000-8000-00000000000B";

QString pointsOutside(const std::string& entry) {
  return QStringLiteral("A managed folder points outside this installation. Nothing was changed there: ") +
         QString::fromStdString(entry);
}

// An installation as setup leaves it for a VR session, its streamer and wine played by the stand-in
// (which starts and becomes ready), and the folder "Outside" beside it: another installation's
// files, which a planted link leads to.
struct Installation {
  Installation() {
    testing::layOutStandInInstallation(layout, configuration, kStandIn);
    writeFile(standIns / "kyv-streamer.head", BridgeHeadBytes{}.bytes());
    writeFile(standIns / "kyv-streamer.ready", R"({"bridgeVersion":2,"hardwareEncoder":false})");
    writeFile(layout.game() / "prefs.json", R"({"renderScale":"2","shaderLOD":"Low"})");
  }

  // The managed entry `relative` becomes a link to `target` in "Outside" (what was there goes).
  void plant(const fs::path& relative, const fs::path& target) {
    fs::remove_all(root / relative);
    fs::create_directories((root / relative).parent_path());
    fs::create_directories(outside / target);
    fs::create_directory_symlink(outside / target, root / relative);
  }

  TempFolder temp;
  fs::path root = temp / "Root";
  fs::path outside = temp / "Outside";
  fs::path standIns = temp / "StandIns";
  fs::path resources = temp / "Resources";
  InstallationLayout layout{root};
  DevelopmentConfiguration configuration{layout, resources};
  EnvironmentVariable standInFolder{"KYV_STAND_IN_FOLDER", standIns.string()};
};

// Start VR to its end: the failure's sentence, or empty when the session ran (it is stopped then).
QString startVR(const Installation& installation) {
  VRSessionController::Timing timing;
  timing.readinessInterval = 20ms;
  timing.stopGrace = 200ms;
  timing.exitPoll = 10ms;
  VRSessionController session(installation.configuration, std::make_shared<testing::RecordedUsage>(), timing);
  session.start(false);
  EXPECT_TRUE(runUntilWithin(
      [&] { return session.state().is(State::Kind::failed) || session.state().is(State::Kind::running); }));
  if (session.state().is(State::Kind::running)) session.stop();
  EXPECT_TRUE(runUntilWithin([&] { return !session.busy(); }));
  return session.state().sentence();
}

// Accepts every batch at once.
class AcceptingUploader final : public UsageUploading {
 public:
  void uploadUsage(const QList<UsageEvent>& batch, Completion done) override {
    QList<QUuid> ids;
    for (const UsageEvent& event : batch) ids << event.id;
    offered += batch.size();
    done(ids);
  }
  qsizetype offered = 0;
};

class Containment : public ::testing::Test {
 protected:
  void SetUp() override {
    QCoreApplication::setOrganizationName(QStringLiteral("kyv-launcher-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("containment"));
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, QString::fromStdString((settings / "s").string()));
  }
  TempFolder settings;
};

TEST_F(Containment, ALinkedManagedFolderIsRefusedAndNothingOutsideChanges) {
  struct Case {
    std::string folder;  // the managed entry replaced by a link, relative to the root
    fs::path target;     // where the link leads, in "Outside"
    // Fills the link's target (and the root) as the case needs; the link is planted before.
    std::function<void(Installation&)> arrange;
    // Runs the operation; what the user is shown.
    std::function<QString(Installation&)> run;
    QString refusal;
  };
  const std::vector<Case> cases = {
      {"Windows", "OtherPrefix",
       [](Installation& i) {
         // Another Wine prefix, complete enough for a session, with its own runtime and DLLs. Its
         // session lock file is there already: the lock is taken before these folders are judged.
         for (const char* file :
              {"system.reg", "drive_c/kyv_openxr.dll", "drive_c/windows/system32/d3d11.dll",
               "drive_c/windows/system32/dxgi.dll", ".kyv-session.lock"})
           writeFile(i.outside / "OtherPrefix" / file, std::string("theirs: ") + file);
       },
       [](Installation& i) { return startVR(i); }, pointsOutside("Windows")},
      {"Windows/Runtime-backups", "Backups",
       [](Installation& i) {
         // A runtime older than the engine folder's: the launch keeps it in the backups first.
         writeFile(i.layout.prefix() / "drive_c/kyv_openxr.dll", "older runtime");
         writeFile(i.outside / "Backups/kept.dll", "theirs");
       },
       [](Installation& i) { return startVR(i); }, pointsOutside("Windows/Runtime-backups")},
      {".runtime/runs", "Runs", [](Installation& i) { writeFile(i.outside / "Runs/notes.txt", "theirs"); },
       [](Installation& i) { return startVR(i); }, pointsOutside(".runtime/runs")},
      {"Game", "OtherGame",
       [](Installation& i) {
         writeFile(i.outside / "OtherGame/prefs.json", R"({"renderScale":"2","shaderLOD":"Low"})");
       },
       // What Start VR in the Normal-hair mode does first.
       [](Installation& i) {
         const auto prepared = NormalHairPreferences::prepare(i.layout.game(), i.root / "NormalHair");
         return prepared ? QString() : prepared.error().description();
       },
       pointsOutside("Game")},
      {"Game", "OtherGame",
       [](Installation& i) {
         writeFile(i.outside / "OtherGame/prefs.json", R"({"renderScale":"2","shaderLOD":"Low"})");
       },
       // The Play tab's render scale reset.
       [](Installation& i) {
         VRSessionController session(i.configuration, nullptr);
         const auto reset = runTask(session.resetGameRenderScale());
         return reset ? QString() : reset.error().description();
       },
       pointsOutside("Game")},
      {"NormalHair", "Hair", [](Installation& i) { writeFile(i.outside / "Hair/notes.txt", "theirs"); },
       [](Installation& i) {
         const auto prepared = NormalHairPreferences::prepare(i.layout.game(), i.root / "NormalHair");
         return prepared ? QString() : prepared.error().description();
       },
       pointsOutside("NormalHair")},
      {"Quest", "OtherEngine",
       [](Installation& i) {
         // Another engine's session folder with the client it trusts.
         writeFile(i.outside / "OtherEngine/session.json",
                   R"({"client_connections":{"their.headset":{"trusted":true}}})");
         // The engine's preparation ends at once.
         writeFile(i.standIns / "kyv-streamer.exit", "0");
       },
       // "Trust this Quest".
       [](Installation& i) {
         SetupController setup(i.layout);
         runTask(setup.trustWiFi(QStringLiteral("192.168.1.25"), i.resources));
         return setup.message();
       },
       pointsOutside("Quest")},
      {"UsageQueue", "Queue",
       [](Installation& i) {
         // Another installation's queued event.
         const UsageEvent theirs(QUuid::createUuid(), UsageEvent::Kind::gameStart, {},
                                 std::chrono::system_clock::now());
         writeFile(i.outside / "Queue" / (UsageEvent::uuidText(theirs.id).toStdString() + ".json"),
                   theirs.encoded());
       },
       // Nothing of the queue reaches the user: what was uploaded tells.
       [](Installation& i) {
         const auto uploader = std::make_shared<AcceptingUploader>();
         UsageReporter reporter(i.root / "UsageQueue", uploader);
         reporter.record(UsageEvent::Kind::gameStart, QUuid::createUuid(), {});
         bool flushed = false;
         reporter.flush([&] { flushed = true; });
         EXPECT_TRUE(testing::runUntilWithin([&] { return flushed; }));
         return QStringLiteral("%1 uploaded").arg(uploader->offered);
       },
       QStringLiteral("0 uploaded")},
      {std::string("Game-backup-") + kBackupUuid, "OldGame",
       [](Installation& i) {
         // A switch interrupted between its moves, as the journal tells, with the backup a link.
         fs::remove_all(i.layout.game());
         writeFile(i.outside / "OldGame/Kyv.exe", "theirs");
         writeFile(i.root / "game-switch.json",
                   std::string(R"({"backup":"Game-backup-)") + kBackupUuid +
                       R"(","stage":"Game-staging-0A1B2C3D-0000-4000-8000-00000000000C"})");
       },
       // The start-up's recovery.
       [](Installation& i) {
         SetupController setup(i.layout);
         EXPECT_FALSE(setup.recordValid());
         EXPECT_FALSE(fs::exists(fs::symlink_status(i.layout.game()))) << "the link moved into Game";
         return setup.message();
       },
       pointsOutside(std::string("Game-backup-") + kBackupUuid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Installation installation;
    installation.plant(c.folder, c.target);
    c.arrange(installation);
    const auto before = treeContents(installation.outside);

    EXPECT_EQ(c.run(installation), c.refusal);
    EXPECT_EQ(treeContents(installation.outside), before);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(installation.root / c.folder, ec), installation.outside / c.target)
        << "the link stays where it was";
  }
}

}  // namespace
}  // namespace kyv::launcher
