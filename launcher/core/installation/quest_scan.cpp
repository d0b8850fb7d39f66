// The headset scan of setup: the pinned Android platform tools installed once, their version
// checked, and the USB-attached Quest 3 headsets that allow USB debugging listed.

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/download/pinned_artifact.hpp"
#include "core/environment/adb_server.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kAdbTimeout = 120s;
// Each headset examined costs a getprop of up to kAdbTimeout: a listing of many devices is looked
// at only this far.
constexpr std::size_t kMostDevicesExamined = 16;
const std::set<int> kSuccess{0};
const std::map<std::string, std::string> kNoVariables;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) found.push_back(line.substr(start, i - start));
  }
  return found;
}

// The serials of "devices -l" that may be a headset to ask for its model.
std::vector<std::string> usbDebuggingSerials(std::string_view devicesOutput) {
  std::vector<std::string> serials;
  std::size_t start = 0;
  while (start <= devicesOutput.size()) {
    const std::size_t end = devicesOutput.find('\n', start);
    const auto line =
        devicesOutput.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto fields = words(line);
    // Only an online device that authorised this computer; no network device (host:port), no
    // emulator; adb's header line has no state word "device".
    if (fields.size() >= 2 && fields[1] == "device" && fields[0].find(':') == std::string_view::npos &&
        !fields[0].starts_with("emulator-") && QuestDevice::validSerial(fields[0]))
      serials.emplace_back(fields[0]);
    if (serials.size() == kMostDevicesExamined) break;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return serials;
}

}  // namespace

Task<std::vector<QuestDevice>> SetupController::scanQuests(bool sdkAccepted) {
  if (!busy_ && refuseWhileRecordUntrusted()) co_return std::vector<QuestDevice>{};
  if (busy_ || !sdkAccepted) {
    setMessage(QStringLiteral("Accept the Android SDK license before installing Google's tools."));
    co_return std::vector<QuestDevice>{};
  }
  beginStep(InstallationStep::quest);
  auto found = co_await scanQuestsLocked();
  if (!found) {
    failed(found.error());
    endStep();
    co_return std::vector<QuestDevice>{};
  }
  clearFailureOf(InstallationStep::quest);
  setMessage(found->empty()
                 ? QStringLiteral("Connect Quest 3 by USB, enable Developer Mode and accept USB debugging "
                                  "inside the headset, then scan again.")
                 : QStringLiteral("Choose your Quest 3 before installing Orvo."));
  endStep();
  co_return std::move(*found);
}

Task<Result<std::vector<QuestDevice>>> SetupController::scanQuestsLocked() {
  // The setup lock only: a running VR session does not keep the user from scanning.
  auto lock = InstallationLock::acquire(layout_, false);
  if (!lock) co_return fail(lock.error());

  // Every scan has the verified archive at hand, even with the tools installed.
  const auto archive = co_await download(PinnedArtifact::adb());
  if (!archive) co_return fail(archive.error());

  const fs::path android = layout_.root() / "Android";
  const fs::path adb = android / "platform-tools/adb";
  if (!fileExists(adb)) {
    const fs::path staging = layout_.root() / ("Android-staging-" + newUuidText());
    if (auto made = createFolders(staging); !made) co_return fail(made.error());
    auto installed = co_await [&]() -> Task<Result<void>> {
      const auto unpack = platform::unpackZip(*archive, staging);
      if (auto unpacked = co_await command(unpack.program, unpack.arguments, kNoVariables, kAdbTimeout,
                                           std::nullopt, kSuccess);
          !unpacked)
        co_return fail(unpacked.error());
      std::error_code ec;
      // A folder without the tool is someone's: it is left as it is.
      if (fs::exists(fs::symlink_status(android, ec)))
        co_return fail(QStringLiteral("Android tools need repair. The existing folder was preserved."));
      fs::rename(staging, android, ec);
      if (ec) co_return fail(LauncherError::system(ec, "move", staging));
      co_return Result<void>{};
    }();
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (!installed) co_return fail(installed.error());
  }

  // One log for the scan's adb commands, however many devices answer.
  const fs::path log = layout_.root() / ("setup-command-" + newUuidText() + ".log");
  auto adbCommand = [&](std::vector<std::string> arguments, CommandText text) {
    return runCommand(adb, std::move(arguments), kNoVariables, kAdbTimeout, std::nullopt, kSuccess, text,
                      log);
  };
  // Arguments are named: GCC 12 cannot keep a braced list's array across a suspension.
  const std::vector<std::string> versionArguments{"version"};
  const auto version = co_await adbCommand(versionArguments, CommandText::cleaned);
  if (!version) co_return fail(version.error());
  // Another release already installed is never replaced by a scan.
  if (!version->contains(QStringLiteral("36.0.2"))) co_return fail(QStringLiteral("ADB version mismatch."));

  // A server of the verified tool, started outside the commands' keepers, so that it stays for the
  // next commands and scans, as adb leaves it.
  co_await startAdbServer(adb);

  // The listing as adb wrote it: the log's cleaning drops lines that begin with "VK_", which a
  // serial may.
  const std::vector<std::string> devicesArguments{"devices", "-l"};
  const auto devices = co_await adbCommand(devicesArguments, CommandText::asWritten);
  if (!devices) co_return fail(devices.error());
  std::vector<QuestDevice> quests;
  const std::vector<std::string> serials = usbDebuggingSerials(devices->toStdString());
  for (const std::string& serial : serials) {
    const std::vector<std::string> getprop{"-s", serial, "shell", "getprop", "ro.product.model"};
    const auto model = co_await adbCommand(getprop, CommandText::asWritten);
    if (!model) co_return fail(model.error());
    QuestDevice device{serial, model->trimmed().toStdString()};
    if (device.valid()) quests.push_back(std::move(device));
  }
  co_return quests;
}

}  // namespace kyv::launcher
