#pragma once

// The durable queue of usage events: one JSON file per event in the queue folder, uploaded in
// batches of at most ten; a file goes only once its whole batch was accepted. Everything runs on the
// main thread; failures only reach the system log, never the user or the session.

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/launcher_error.hpp"
#include "core/usage_event.hpp"

namespace kyv::launcher {

class UsageReporter final : public QObject, public UsageRecording {
  Q_OBJECT

 public:
  // Stores the folder and the uploader; touches no file.
  UsageReporter(std::filesystem::path directory, std::shared_ptr<UsageUploading> uploader,
                QObject* parent = nullptr);

  // Starts the upload loop unless it runs: offer the queue now, then 60 seconds after each turn.
  void start();
  // Ends the loop; a later start() begins a new one.
  void shutdown();

  // Queues the event (once per session, kind and code) and asks for an upload; returns at once.
  void record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) override;

  // Uploads one batch; `done` runs when this flush is over (at once when another one is in flight).
  void flush(std::function<void()> done = {});

  // The readable queued events in file-name order; fails when the folder cannot be listed.
  Result<QList<UsageEvent>> pendingEvents() const;

  static constexpr int kBatchSize = 10;
  static constexpr std::chrono::seconds kLoopInterval{60};

 private:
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
};

}  // namespace kyv::launcher
