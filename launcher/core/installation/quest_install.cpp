// The rest of the headset step: the pinned client app installed on the USB headset the user
// picked, the engine's session folders prepared, and a Wi-Fi headset trusted by its address.

#include "core/base/command_output.hpp"
#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/download/pinned_artifact.hpp"
#include "core/environment/adb_server.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"
#include "kyv/contract.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvo::json::Value;

namespace {

constexpr auto kAdbTimeout = 120s;
const std::set<int> kSuccess{0};
const std::map<std::string, std::string> kNoVariables;
constexpr auto kInstallTimeout = 300s;
constexpr auto kPrepareTimeout = 120s;
constexpr char kClientPackage[] = "orvo.client.stable";
// The install output shown in a failure is cut like the runner's failure sentences.
constexpr std::size_t kShownOutputCharacters = 4096;

Value manualClient(const QString& address) {
  Value client = Value::object();
  client["display_name"] = "Quest 3";
  client["current_ip"] = nullptr;
  client["manual_ips"] = Value::array({address.toStdString()});
  client["trusted"] = true;
  client["connection_state"] = "Disconnected";
  return client;
}

}  // namespace

Task<Result<void>> SetupController::prepareQuestConfiguration(fs::path resources, bool usb) {
  const fs::path folder = usb ? layout_.pairing() / "USB" : layout_.pairing();
  const fs::path engine = resources / "Engine";
  // The engine writes there, and the step then rewrites its files.
  if (auto guarded = guardManagedPath(folder, layout_.root()); !guarded) co_return fail(guarded.error());
  // The streamer loads the engine, which writes the folder's "session.json" for this transport and
  // returns; the bridge path is never created in this mode.
  // Arguments are named: GCC 12 cannot keep a braced list's array across a suspension.
  const std::vector<std::string> arguments{
      (engine / platform::kEngineLibraryName).string(), folder.string(), (folder / "unused-bridge").string(),
      usb ? contract::kTransportUsb : contract::kTransportWifi, contract::kPrepareOnlyOption};
  auto prepared = co_await command(engine / "kyv-streamer", arguments, kNoVariables, kPrepareTimeout,
                                   std::nullopt, kSuccess);
  if (!prepared) co_return fail(prepared.error());
  co_return Result<void>{};
}

Task<void> SetupController::installQuest(QuestDevice device, fs::path resources) {
  if (busy_ || refuseWhileRecordUntrusted() || !device.valid()) co_return;
  beginStep(InstallationStep::quest);
  if (auto installed = co_await installQuestLocked(std::move(device), std::move(resources)); !installed)
    failed(installed.error());
  endStep();
}

Task<Result<void>> SetupController::installQuestLocked(QuestDevice device, fs::path resources) {
  auto lock = InstallationLock::acquire(layout_, true);
  if (!lock) co_return fail(lock.error());
  const auto app = co_await download(PinnedArtifact::quest());
  if (!app) co_return fail(app.error());

  const fs::path adb = layout_.root() / "Android/platform-tools/adb";
  // The server stays for the next commands and the USB sessions, as adb leaves it.
  co_await startAdbServer(adb);
  const std::vector<std::string> getprop{"-s", device.serial, "shell", "getprop", "ro.product.model"};
  const auto model = co_await command(adb, getprop, kNoVariables, kAdbTimeout, std::nullopt, kSuccess);
  if (!model) co_return fail(model.error());
  if (!QuestDevice{device.serial, model->trimmed().toStdString()}.valid())
    co_return fail(QStringLiteral("The selected headset is no longer available."));

  setMessage(QStringLiteral("Installing verified Orvo 20.14.0 on the selected Quest 3\u2026"));
  const std::vector<std::string> install{"-s", device.serial, "install", "-r", app->string()};
  const auto installed =
      co_await command(adb, install, kNoVariables, kInstallTimeout, std::nullopt, kSuccess);
  if (!installed) co_return fail(installed.error());
  if (!installed->contains(QStringLiteral("Success"))) {
    const std::string shown = lastCharacters(installed->toStdString(), kShownOutputCharacters);
    co_return fail(QStringLiteral("Quest did not confirm installation.\n") + QString::fromStdString(shown));
  }

  const std::vector<std::string> dumpsys{"-s", device.serial, "shell", "dumpsys", "package", kClientPackage};
  const auto package = co_await command(adb, dumpsys, kNoVariables, kAdbTimeout, std::nullopt, kSuccess);
  if (!package) co_return fail(package.error());
  if (!package->contains(QStringLiteral("versionName=20.14.0")))
    co_return fail(QStringLiteral("Orvo client version verification failed."));

  // The Wi-Fi folder first: a failure there leaves the USB folder and device.json as they were.
  if (auto prepared = co_await prepareQuestConfiguration(resources, false); !prepared) co_return prepared;
  if (auto prepared = co_await prepareQuestConfiguration(resources, true); !prepared) co_return prepared;

  // The device as the user picked it, not as the headset answered just now.
  if (auto saved = device.save(layout_.pairing()); !saved) co_return saved;
  if (auto marked = mark(InstallationStep::quest); !marked) co_return marked;
  setMessage(
      QStringLiteral("Orvo is installed. Open it from Unknown Sources in your Quest 3. USB uses only this "
                     "selected headset."));
  co_return Result<void>{};
}

Task<void> SetupController::trustWiFi(QString address, fs::path resources) {
  if (busy_ || refuseWhileRecordUntrusted()) co_return;
  beginStep(InstallationStep::quest);
  if (auto trusted = co_await trustWiFiLocked(std::move(address), std::move(resources)); !trusted)
    failed(trusted.error());
  else
    clearFailureOf(InstallationStep::quest);
  endStep();
}

Task<Result<void>> SetupController::trustWiFiLocked(QString address, fs::path resources) {
  if (!validLANAddress(address))
    co_return fail(QStringLiteral("Enter the Quest's local IPv4 address, for example 192.168.1.25."));
  auto lock = InstallationLock::acquire(layout_, true);
  if (!lock) co_return fail(lock.error());
  // Every time, so that the file exists and carries the current streaming settings.
  if (auto prepared = co_await prepareQuestConfiguration(resources, false); !prepared) co_return prepared;

  const fs::path file = layout_.pairing() / contract::kSessionFile;
  const auto text = readWholeFile(file, kSessionFileLimit);
  if (!text) co_return fail(text.error());
  auto session = orvo::json::parse(*text);
  if (!session) {
    co_return fail(LauncherError::content(
        QStringLiteral("The Wi-Fi settings %1 are not valid JSON: %2.")
            .arg(QString::fromStdString(file.string()), QString::fromStdString(session.error().text()))));
  }
  if (!session->is_object()) {
    co_return fail(QStringLiteral("The Wi-Fi settings %1 are not a JSON object. They were left unchanged.")
                       .arg(QString::fromStdString(file.string())));
  }
  // The one trusted headset: every other entry, a discovered one included, goes.
  Value clients = Value::object();
  clients["quest3.manual"] = manualClient(address);
  (*session)["client_connections"] = std::move(clients);
  if (auto written = writeAtomically(
          file, orvo::json::print(*session, orvo::json::TextWriter::Layout::Indented), kPrivateFile);
      !written)
    co_return written;

  setConfiguredQuest(hasQuestConfiguration(layout_.pairing()));
  setMessage(
      QStringLiteral("This Quest address is trusted for Wi-Fi. Open Orvo in your headset, then Start VR."));
  co_return Result<void>{};
}

}  // namespace kyv::launcher
