#pragma once

// The durable queue of usage events: one JSON file per event in the queue folder, uploaded in
// batches of at most ten; a file goes only once its whole batch was accepted. The reporter's state
// lives on the main thread; a flush lists and reads the queue on a worker thread. Failures only
// reach the system log, never the user or the session.
//
// What a folder full of foreign or broken files can cost is bounded: the queue holds at most
// kQueueLimit entries (record() adds none beyond), a listing looks at no more, a flush reads at most
// kReadsPerFlush files, and it logs one line for all the unreadable ones it met.

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/launcher_error.hpp"
#include "core/usage/usage_event.hpp"

namespace kyv::launcher {

class UsageReporter final : public QObject, public UsageRecording {
  Q_OBJECT

 public:
  // Stores the folder and the uploader; touches no file.
  UsageReporter(std::filesystem::path directory, std::shared_ptr<UsageUploading> uploader,
                QObject* parent = nullptr);
  // Waits for a running scan of the queue, which is bounded, to end.
  ~UsageReporter() override;

  // Starts the upload loop unless it runs: offer the queue now, then 60 seconds after each turn.
  void start();
  // Ends the loop; a later start() begins a new one.
  void shutdown();

  // Queues the event (once per session, kind and code) and asks for an upload; returns at once.
  void record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) override;

  // Uploads one batch; `done` runs when this flush is over (at once when another one is in flight).
  // A reporter destroyed before then never calls it.
  void flush(std::function<void()> done = {});

  // The readable queued events in file-name order (of the first kQueueLimit entries); fails when the
  // folder cannot be listed. Reads on the calling thread.
  Result<QList<UsageEvent>> pendingEvents() const;

  static constexpr int kBatchSize = 10;
  static constexpr std::chrono::seconds kLoopInterval{60};
  // A session queues a handful of events; a queue this large has not been uploaded for a long time.
  static constexpr std::size_t kQueueLimit = 1000;
  static constexpr std::size_t kReadsPerFlush = 100;

 private:
  // What one look at the queue found: up to `wanted` readable events in file-name order, reading
  // at most `reads` files, and how many of those read were not events of the queue.
  struct QueueScan {
    QList<UsageEvent> events;
    int unreadable = 0;
    std::optional<LauncherError> listError;
  };
  // Any thread: touches only the folder.
  static QueueScan scanQueue(const std::filesystem::path& directory, qsizetype wanted, std::size_t reads);
  static void logUnreadable(const QueueScan& scan);
  void upload(QueueScan scan, std::function<void()> done);
  void loopTurn(quint64 loop);
  void finishUpload(const QList<UsageEvent>& batch, const std::expected<QList<QUuid>, QString>& accepted);
  std::filesystem::path fileOf(const QUuid& id) const;
  Result<void> queueFolderGuarded() const;

  std::filesystem::path directory_;
  std::shared_ptr<UsageUploading> uploader_;
  QTimer retryTimer_;
  bool loopRunning_ = false;
  quint64 loop_ = 0;  // tells a turn of a loop that was shut down from the current one
  bool sending_ = false;
  // The thread of the latest flush's scan.
  std::thread scanner_;
};

}  // namespace kyv::launcher
