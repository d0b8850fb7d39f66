/*
 * Keeps a durable queue of usage events on disk, one JSON file per event named by its id, and
 * uploads them in batches. record() writes the event through writeAtomically into the guarded
 * queue folder and then posts a flush. start() runs a loop in which each turn flushes and, once
 * that flush is over, arms a single-shot timer for the next turn. flush() offers the first
 * kBatchSize events that pendingEvents() lists, and finishUpload() unlinks files only when every
 * event of the batch was accepted. The sending_ flag allows one upload at a time, and the loop_
 * counter lets turns of a loop that was shut down return without effect.
 */
#include "core/usage_reporter.hpp"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <set>

#include <unistd.h>

#include "core/files.hpp"
#include "core/platform.hpp"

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

}  // namespace

UsageReporter::UsageReporter(fs::path directory, std::shared_ptr<UsageUploading> uploader, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), uploader_(std::move(uploader)) {
  // Single shot: each turn arms it again only after its flush ends, so turns never overlap.
  retryTimer_.setSingleShot(true);
  // The loop's wait is long and need not be exact.
  retryTimer_.setTimerType(Qt::VeryCoarseTimer);
}

Result<void> UsageReporter::queueFolderGuarded() const {
  // The queue folder is a managed folder of the installation root that holds it.
  return guardManagedPath(directory_, removingLastComponents(directory_, 1));
}

// The file name is the id's text plus ".json"; pendingEvents() compares this name with the decoded
// id to reject files whose name and content disagree.
fs::path UsageReporter::fileOf(const QUuid& id) const {
  return directory_ / (UsageEvent::uuidText(id) + QStringLiteral(".json")).toStdString();
}

void UsageReporter::start() {
  // A second start() while the loop runs does nothing.
  if (loopRunning_) return;
  loopRunning_ = true;
  const quint64 loop = ++loop_;
  // Drops the timer connection of an earlier loop so one timeout cannot run two turns.
  QObject::disconnect(&retryTimer_, nullptr, this, nullptr);
  connect(&retryTimer_, &QTimer::timeout, this, [this, loop] { loopTurn(loop); });
  // The first turn is queued, so it runs only once the event loop resumes after start() returns.
  QMetaObject::invokeMethod(
      this, [this, loop] { loopTurn(loop); }, Qt::QueuedConnection);
}

void UsageReporter::shutdown() {
  loopRunning_ = false;
  // Bumping the generation makes a queued turn or a pending flush callback of this loop return
  // without arming the timer again.
  ++loop_;
  retryTimer_.stop();
}

void UsageReporter::loopTurn(quint64 loop) {
  // Example: start() captures 1, shutdown() makes loop_ 2, start() captures 3; the turn queued
  // with 1 finds 1 != 3 and returns.
  if (!loopRunning_ || loop != loop_) return;
  flush([this, loop] {
    // The interval is counted from the end of the upload, not from its start.
    if (loopRunning_ && loop == loop_) retryTimer_.start(kLoopInterval);
  });
}

void UsageReporter::record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) {
  const UsageEvent event(sessionID, kind, errorCode, std::chrono::system_clock::now());
  // The event is written only when the folder passes the guard and can be created; otherwise it is
  // only logged.
  if (queueFolderGuarded() && createFolders(directory_)) {
    const fs::path file = fileOf(event.id);
    std::error_code ec;
    // When anything, a link included, already stands at that name, nothing is written;
    // symlink_status does not follow the link.
    if (!fs::exists(fs::symlink_status(file, ec))) {
      if (!writeAtomically(file, event.encoded(), kPrivateFile)) logNotSaved();
    }
  } else {
    logNotSaved();
  }
  // Queued on this object: dropped when the reporter is gone before it runs.
  QMetaObject::invokeMethod(
      this, [this] { flush(); }, Qt::QueuedConnection);
}

Result<QList<UsageEvent>> UsageReporter::pendingEvents() const {
  // A linked queue folder is someone else's files: none is offered, none removed.
  if (auto guarded = queueFolderGuarded(); !guarded) return fail(guarded.error());
  std::error_code ec;
  // A folder that does not exist yet is an empty queue, not a failure.
  if (!fs::exists(fs::symlink_status(directory_, ec))) return QList<UsageEvent>();
  std::vector<fs::path> files;
  fs::directory_iterator it(directory_, ec);
  // Listing stops at the first error, which is reported below instead of returning a partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) return fail(LauncherError::system(ec, "list", directory_));
  // Ordered by file name, that is by the id's text, so batches do not follow the time of
  // recording.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });

  QList<UsageEvent> events;
  for (const fs::path& file : files) {
    const auto text = readWholeFile(file, kEventFileLimit);
    const auto event = text ? UsageEvent::decode(*text) : std::nullopt;
    // Files that cannot be read, exceed kEventFileLimit, do not decode or whose name is not their
    // id's are left out and stay on disk.
    if (!event || fileOf(event->id).filename() != file.filename()) {
      qCCritical(platform::usageLog, "Unreadable usage event retained on disk.");
      continue;
    }
    events.push_back(*event);
  }
  return events;
}

void UsageReporter::flush(std::function<void()> done) {
  auto finish = [&] {
    sending_ = false;
    if (done) done();
  };
  // Only one upload at a time: a second flush reports that it is done at once and starts nothing.
  if (sending_) {
    if (done) done();
    return;
  }
  sending_ = true;
  auto pending = pendingEvents();
  // A failed listing, for example a linked queue folder, offers nothing and keeps every file.
  if (!pending) {
    logDeferred();
    return finish();
  }
  // Example: 23 pending files give a batch of the first 10; the other 13 wait for later flushes.
  QList<UsageEvent> batch = pending->mid(0, kBatchSize);
  if (batch.isEmpty()) return finish();
  if (!uploader_) {
    logDeferred();
    return finish();
  }

  // If the reporter is destroyed before the uploader answers, the callback does nothing, and
  // `done` is never run.
  QPointer<UsageReporter> self(this);
  uploader_->uploadUsage(batch, [self, batch, done = std::move(done)](auto accepted) {
    if (!self) return;
    self->finishUpload(batch, accepted);
    // Cleared only after the accepted files are removed, so a flush started from `done` does not
    // offer them again.
    self->sending_ = false;
    if (done) done();
  });
}

void UsageReporter::finishUpload(const QList<UsageEvent>& batch,
                                 const std::expected<QList<QUuid>, QString>& accepted) {
  // A failed upload removes nothing; the whole batch is offered again later.
  if (!accepted) return logDeferred();
  const std::set<QUuid> ids(accepted->begin(), accepted->end());
  // Example: 10 events with 9 ids accepted makes `whole` false, and all 10 files stay.
  const bool whole =
      std::all_of(batch.begin(), batch.end(), [&](const UsageEvent& e) { return ids.contains(e.id); });
  if (!whole) return;  // offered again, all of it, next time
  // The folder is checked again just before removing, since it may have changed while the upload
  // ran.
  if (!queueFolderGuarded()) return logDeferred();
  for (const QUuid& id : ids) {
    // unlink() removes a link itself, not what it leads to; a file already gone counts as removed,
    // and any other failure stops the loop, leaving the remaining files for a later batch.
    if (::unlink(fileOf(id).c_str()) != 0 && errno != ENOENT) return logDeferred();
  }
}

}  // namespace kyv::launcher
