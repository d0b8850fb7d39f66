// The Mac check: the system version and the free space of the installation's volume.

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr int kLowestMajorVersion = 15;
// Decimal gigabytes.
constexpr std::int64_t kLowestFreeBytes = 30'000'000'000;

}  // namespace

void SetupController::checkMac() {
  runMacCheck(false);
}

void SetupController::runMacCheck(bool lockHeld) {
  if (!recordValid_) return;
  setStatusStep(InstallationStep::mac);
  auto shown = completed_;
  shown.erase(InstallationStep::mac);
  setCompleted(std::move(shown));
  record_.completed.erase(InstallationStep::mac);

  const auto checked = checkMacNow(lockHeld);
  setMessage(checked ? QStringLiteral("Apple Silicon and macOS are supported. You can continue setup.")
                     : checked.error().description());
}

Result<void> SetupController::checkMacNow(bool lockHeld) {
  if (platform::systemVersion().major < kLowestMajorVersion)
    return fail(QStringLiteral("macOS 15 or later is required."));

  // A root not made yet is measured on the volume of its nearest existing parent.
  fs::path measured = layout_.root();
  while (!fileExists(measured) && measured != measured.root_path() && measured.has_parent_path())
    measured = measured.parent_path();
  const auto capacity = platform::volumeCapacity(measured);
  if (!capacity) return fail(capacity.error());
  const auto fileSystemFree = platform::fileSystemFreeSize(measured);
  std::optional<std::int64_t> free = capacity->importantUsage;
  if (!free) free = capacity->available;
  if (!free) free = fileSystemFree;
  if (!free) return fail(QStringLiteral("Cannot read the free space on the installation disk."));
  if (*free < kLowestFreeBytes)
    return fail(QStringLiteral("Keep at least 30 GB free for installation and safe updates."));

  // The record changes under the installation's lock, as every step's do.
  std::optional<InstallationLock> lock;
  if (!lockHeld) {
    auto taken = InstallationLock::acquire(layout_, false);
    if (!taken) return fail(taken.error());
    lock = std::move(*taken);
  }
  if (auto marked = mark(InstallationStep::mac); !marked) return marked;

  // Steps whose components are gone leave the record too (the start-up check only hides them).
  std::set<InstallationStep> gone;
  if (!isExecutableFile(layout_.whisky() / "Contents/MacOS/Whisky")) gone.insert(InstallationStep::whisky);
  if (!fileExists(layout_.prefix() / "system.reg")) gone.insert(InstallationStep::windows);
  if (!fileExists(layout_.game() / "Kyv.exe")) gone.insert(InstallationStep::game);
  auto changed = changeSavedRecord([&](InstallationRecord& record) {
    for (const InstallationStep step : gone) record.completed.erase(step);
  });
  setCompleted(record_.completed);
  return changed;
}

}  // namespace kyv::launcher
