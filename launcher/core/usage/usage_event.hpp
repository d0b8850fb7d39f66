#pragma once

// One usage event of a VR session (the game started, the headset got its first frames, an error)
// and the interfaces through which the session records events and the queue uploads them.

#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::launcher {

struct UsageEvent {
  enum class Kind { gameStart, vrConnected, error };

  // The id is derived from session, kind and error code, so one session queues each pair of kind
  // and code once. `occurredAt` is `now` in whole seconds since 1970, cut toward zero.
  UsageEvent(const QUuid& sessionID, Kind kind, const QString& errorCode,
             std::chrono::system_clock::time_point now);

  // "game_start", "vr_connected", "error".
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  // A UUID in its canonical upper-case text (36 characters).
  static QString uuidText(const QUuid& uuid);

  // One compact JSON object with "id", "sessionID", "kind", "occurredAt" and "errorCode".
  std::string encoded() const;
  // All five keys required, `kind` one of the three raw values, `occurredAt` an integer, the ids
  // UUID texts; none otherwise.
  static std::optional<UsageEvent> decode(std::string_view json);

  QUuid id;
  QUuid sessionID;
  Kind kind;
  std::int64_t occurredAt;
  QString errorCode;  // empty for the kinds other than `error`

  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;

 private:
  UsageEvent() = default;
};

// Where the VR session hands its events; never fails and never waits.
class UsageRecording {
 public:
  virtual ~UsageRecording() = default;
  virtual void record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) = 0;
};

// Uploads a batch of 1 to 10 events. `done` gets the ids the receiving service accepted, or an error
// when the batch was not delivered; it is called on the main thread, at most once.
class UsageUploading {
 public:
  using Completion = std::function<void(std::expected<QList<QUuid>, QString>)>;
  virtual ~UsageUploading() = default;
  virtual void uploadUsage(const QList<UsageEvent>& batch, Completion done) = 0;
};

}  // namespace kyv::launcher
