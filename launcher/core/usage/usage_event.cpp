/*
 * Builds, encodes and decodes usage events. The constructor derives the id from a SHA-256 of the
 * session id text, the kind's raw value and the error code, so the same triple always yields the
 * same id. encoded() writes the five fields as one compact JSON object. decode() takes such an
 * object back, refusing ids that are not canonical UUID text, unknown kinds and out-of-range
 * times.
 */
#include "core/usage/usage_event.hpp"

#include <QCryptographicHash>

#include "core/base/uuid_text.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace {

// Indexed by Kind's underlying value, so the order must match the enum's.
constexpr std::string_view kKinds[] = {"game_start", "vr_connected", "error"};

// The canonical form only: 8-4-4-4-12 hexadecimal digits, no braces.
std::optional<QUuid> uuidFromText(const std::string& text) {
  if (!isUuidText(text)) return std::nullopt;
  return QUuid::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace

UsageEvent::UsageEvent(const QUuid& sessionID, Kind kind, const QString& errorCode,
                       std::chrono::system_clock::time_point now)
    : sessionID(sessionID),
      kind(kind),
      occurredAt(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()),
      errorCode(errorCode) {
  // The empty error code of the other kinds leaves a trailing colon: "<SESSION>:game_start:".
  const QString text = uuidText(sessionID) + u':' + QString::fromLatin1(rawValue(kind)) + u':' + errorCode;
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  // The first 16 bytes as they are: no version or variant bits.
  id = QUuid::fromRfc4122(QByteArrayView(digest).first(16));
}

std::string_view UsageEvent::rawValue(Kind kind) {
  // Not bounds-checked: kind must be one of the three enumerators.
  return kKinds[static_cast<int>(kind)];
}

std::optional<UsageEvent::Kind> UsageEvent::kindFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i] == text) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

QString UsageEvent::uuidText(const QUuid& uuid) {
  // Upper case, so the same id always gives the same text in JSON and in file names.
  return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::string UsageEvent::encoded() const {
  orvo::json::Value object = orvo::json::Value::object();
  object["id"] = uuidText(id).toStdString();
  object["sessionID"] = uuidText(sessionID).toStdString();
  object["kind"] = std::string(rawValue(kind));
  object["occurredAt"] = occurredAt;
  object["errorCode"] = errorCode.toStdString();
  return orvo::json::print(object, orvo::json::TextWriter::Layout::Compact);
}

std::optional<UsageEvent> UsageEvent::decode(std::string_view json) {
  const auto parsed = orvo::json::parse(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const orvo::json::Value& object = *parsed;
  auto text = [&](const char* key) -> const std::string* {
    const auto it = object.find(key);
    // A key whose value is not a string counts as missing.
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* id = text("id");
  const std::string* session = text("sessionID");
  const std::string* kind = text("kind");
  const std::string* errorCode = text("errorCode");
  const auto occurredAt = object.find("occurredAt");
  if (!id || !session || !kind || !errorCode || occurredAt == object.end()) return std::nullopt;
  // An integer that fits: a float, or an unsigned value above the signed range, is refused.
  if (!occurredAt->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would wrap when read as a signed number below, so it is
  // refused here.
  if (occurredAt->is_number_unsigned() && occurredAt->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    return std::nullopt;

  // The private default constructor leaves kind and occurredAt unset; all five fields are assigned
  // below before the event is returned.
  UsageEvent event;
  const auto parsedId = uuidFromText(*id);
  const auto parsedSession = uuidFromText(*session);
  const auto parsedKind = kindFromRawValue(*kind);
  if (!parsedId || !parsedSession || !parsedKind) return std::nullopt;
  event.id = *parsedId;
  event.sessionID = *parsedSession;
  event.kind = *parsedKind;
  event.occurredAt = occurredAt->get<std::int64_t>();
  event.errorCode = QString::fromStdString(*errorCode);
  return event;
}

}  // namespace kyv::launcher
