#include "core/usage/usage_reporter.hpp"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <set>

#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// A queued event is a small object; a larger file is not one of ours.
constexpr std::size_t kEventFileLimit = 64 * 1024;

void logNotSaved() {
  qCCritical(platform::usageLog, "Could not save usage event locally.");
}

void logDeferred() {
  qCDebug(platform::usageLog, "Usage upload deferred; queued events retained.");
}

std::string fileNameOf(const QUuid& id) {
  return (UsageEvent::uuidText(id) + QStringLiteral(".json")).toStdString();
}

// The entries of the folder, counted up to `limit`.
std::size_t entriesIn(const fs::path& folder, std::size_t limit) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator() && count < limit;
       it.increment(ec))
    ++count;
  return count;
}

// The queue folder is a managed folder of the installation root that holds it.
Result<void> guardQueueFolder(const fs::path& directory) {
  return guardManagedPath(directory, removingLastComponents(directory, 1));
}

}  // namespace

UsageReporter::QueueScan UsageReporter::scanQueue(const fs::path& directory, qsizetype wanted,
                                                  std::size_t reads) {
  QueueScan scan;
  // A linked queue folder is someone else's files: none is offered, none removed.
  if (auto guarded = guardQueueFolder(directory); !guarded) {
    scan.listError = guarded.error();
    return scan;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(directory, ec))) return scan;
  // The queue never holds more entries than this (record() stops there), so a folder with more was
  // filled by something else: only its first entries are looked at.
  std::vector<fs::path> files;
  std::size_t seen = 0;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator() && seen < kQueueLimit; it.increment(ec), ++seen) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) {
    scan.listError = LauncherError::system(ec, "list", directory);
    return scan;
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& file : files) {
    if (scan.events.size() >= wanted || reads == 0) break;
    --reads;
    const auto text = readWholeFile(file, kEventFileLimit);
    const auto event = text ? UsageEvent::decode(*text) : std::nullopt;
    if (!event || fileNameOf(event->id) != file.filename().string()) {
      ++scan.unreadable;
      continue;
    }
    scan.events.push_back(*event);
  }
  return scan;
}

UsageReporter::UsageReporter(fs::path directory, std::shared_ptr<UsageUploading> uploader, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), uploader_(std::move(uploader)) {
  retryTimer_.setSingleShot(true);
  // The loop's wait is long and need not be exact.
  retryTimer_.setTimerType(Qt::VeryCoarseTimer);
}

Result<void> UsageReporter::queueFolderGuarded() const {
  return guardQueueFolder(directory_);
}

UsageReporter::~UsageReporter() {
  if (scanner_.joinable()) scanner_.join();
}

fs::path UsageReporter::fileOf(const QUuid& id) const {
  return directory_ / fileNameOf(id);
}

void UsageReporter::start() {
  if (loopRunning_) return;
  loopRunning_ = true;
  const quint64 loop = ++loop_;
  QObject::disconnect(&retryTimer_, nullptr, this, nullptr);
  connect(&retryTimer_, &QTimer::timeout, this, [this, loop] { loopTurn(loop); });
  QMetaObject::invokeMethod(
      this, [this, loop] { loopTurn(loop); }, Qt::QueuedConnection);
}

void UsageReporter::shutdown() {
  loopRunning_ = false;
  ++loop_;
  retryTimer_.stop();
}

void UsageReporter::loopTurn(quint64 loop) {
  if (!loopRunning_ || loop != loop_) return;
  flush([this, loop] {
    if (loopRunning_ && loop == loop_) retryTimer_.start(kLoopInterval);
  });
}

void UsageReporter::record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) {
  const UsageEvent event(sessionID, kind, errorCode, std::chrono::system_clock::now());
  if (queueFolderGuarded() && createFolders(directory_)) {
    const fs::path file = fileOf(event.id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
      // A queue that never empties (no network, a refusing service) stops growing here.
      if (entriesIn(directory_, kQueueLimit) >= kQueueLimit ||
          !writeAtomically(file, event.encoded(), kPrivateFile))
        logNotSaved();
    }
  } else {
    logNotSaved();
  }
  // Queued on this object: dropped when the reporter is gone before it runs.
  QMetaObject::invokeMethod(
      this, [this] { flush(); }, Qt::QueuedConnection);
}

Result<QList<UsageEvent>> UsageReporter::pendingEvents() const {
  QueueScan scan = scanQueue(directory_, kQueueLimit, kQueueLimit);
  logUnreadable(scan);
  if (scan.listError) return fail(*scan.listError);
  return std::move(scan.events);
}

void UsageReporter::logUnreadable(const QueueScan& scan) {
  // One line however many: a folder full of foreign files must not flood the log at every flush.
  if (scan.unreadable > 0) qCCritical(platform::usageLog, "Unreadable usage event retained on disk.");
}

void UsageReporter::flush(std::function<void()> done) {
  if (sending_) {
    if (done) done();
    return;
  }
  sending_ = true;
  // Listing and reading the queue stay off the main thread, whatever the folder holds. The scan
  // before this one has handed over (sending_ was clear), so its thread is ending.
  if (scanner_.joinable()) scanner_.join();
  scanner_ = std::thread([this, directory = directory_, done = std::move(done)]() mutable {
    QueueScan scan = scanQueue(directory, kBatchSize, kReadsPerFlush);
    // Queued on the reporter, which outlives this thread (its destructor joins it): dropped when
    // the reporter is gone before it runs.
    QMetaObject::invokeMethod(
        this,
        [this, scan = std::move(scan), done = std::move(done)]() mutable {
          upload(std::move(scan), std::move(done));
        },
        Qt::QueuedConnection);
  });
}

void UsageReporter::upload(QueueScan scan, std::function<void()> done) {
  auto finish = [&] {
    sending_ = false;
    if (done) done();
  };
  logUnreadable(scan);
  if (scan.listError) {
    logDeferred();
    return finish();
  }
  const QList<UsageEvent> batch = scan.events.mid(0, kBatchSize);
  if (batch.isEmpty()) return finish();
  if (!uploader_) {
    logDeferred();
    return finish();
  }

  QPointer<UsageReporter> self(this);
  uploader_->uploadUsage(batch, [self, batch, done = std::move(done)](auto accepted) {
    if (!self) return;
    self->finishUpload(batch, accepted);
    self->sending_ = false;
    if (done) done();
  });
}

void UsageReporter::finishUpload(const QList<UsageEvent>& batch,
                                 const std::expected<QList<QUuid>, QString>& accepted) {
  if (!accepted) return logDeferred();
  const std::set<QUuid> ids(accepted->begin(), accepted->end());
  const bool whole =
      std::all_of(batch.begin(), batch.end(), [&](const UsageEvent& e) { return ids.contains(e.id); });
  if (!whole) return;  // offered again, all of it, next time
  if (!queueFolderGuarded()) return logDeferred();
  for (const QUuid& id : ids) {
    if (::unlink(fileOf(id).c_str()) != 0 && errno != ENOENT) return logDeferred();
  }
}

}  // namespace kyv::launcher
