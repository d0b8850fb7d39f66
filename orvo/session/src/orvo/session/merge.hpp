#pragma once

// Loading a stored session whose layout is not the current one into a session record: what still
// reads is kept member by member, the stored settings are carried onto the current layout. Written
// once over any session record with the four members of the session file (`server_version`,
// `openvr_config`, `client_connections` (a map of client entries), `session_settings`), so that the
// rules are tested on a small stand-in as well as on the real session.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvo/common/error.hpp"
#include "orvo/common/log.hpp"
#include "orvo/json/value.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/extrapolate.hpp"

namespace orvo_session {

namespace detail {

// Puts base's value in place of the value at `path` (a key path of a reader's error, such as
// "video.bitrate.content[2][1]") of `carried`. Where base has nothing at the path (an element past
// the end of base's list) the list's template stands in ("element" of a vector, "key" and "value" of
// a dictionary); where that fails too, the nearest enclosing value is replaced. False when nothing
// could be replaced.
bool replace_with_base(orvo::json::Value& carried, const orvo::json::Value& base, std::string_view path);

}  // namespace detail

// Reads carried-over settings as the stored settings type. A value that the typed reader refuses
// although the carrying kept it (a number beyond its field's width) is not kept: base's value takes
// its place, with a warning, and the rest of the carried settings stay.
template <class Stored>
orvo::json::Expected<Stored> read_carried_settings(orvo::json::Value carried, const orvo::json::Value& base) {
  // Each replacement puts a valid value at one more place, so this ends; the bound is a safeguard.
  constexpr int max_replacements = 1000;
  for (int replaced = 0;; ++replaced) {
    auto read = orvo::record::from_value<Stored>(carried);
    if (read || replaced == max_replacements) return read;
    const orvo::json::Error& error = read.error();
    if (!detail::replace_with_base(carried, base, error.path)) return read;
    orvo::log::warn("session", "Stored setting {} was not kept: {}",
                    error.path.empty() ? "(all)" : error.path, error.text());
  }
}

// The merge of a stored session `json` (any JSON value; not changed) into `record`:
// 1. When `json` reads as a whole session, it replaces the record.
// 2. Otherwise, when `json` has "session_settings", they are carried onto the current layout over the
//    record's settings (extrapolation along `schema`).
// 3. A merged object takes `json`'s "server_version", "openvr_config" and "client_connections" where
//    it has them, else the record's, with the default settings; it becomes the record when it reads.
//    When it does not, the record becomes `default_session`, keeping every client entry of the merged
//    object that reads on its own (trusted headsets survive a broken driver configuration).
// 4. The carried settings (read by `read_carried_settings`) become the record's settings. When there
//    are none, or they do not read, the record keeps the default settings and the result is the
//    error "Error while deserializing extrapolated session settings: " with the reason.
// On every path `record` is left complete.
template <class Session>
orvo::Result<void> merge_session(Session& record, const orvo::json::Value& json,
                                 const orvo::record::SchemaNode& schema, const Session& default_session) {
  namespace rec = orvo::record;
  using orvo::json::Value;
  using Stored = decltype(record.session_settings);
  using Client = typename decltype(record.client_connections)::mapped_type;

  if (auto whole = rec::from_value<Session>(json)) {
    record = std::move(*whole);
    return {};
  }

  const Value current = rec::to_value(record);
  std::optional<Value> carried;
  if (json.is_object())
    if (auto settings = json.find("session_settings"); settings != json.end())
      carried =
          extrapolate_session_settings_from_session_settings(current["session_settings"], *settings, schema);

  Value merged = Value::object();
  for (auto member = current.begin(); member != current.end(); ++member) {
    const std::string& key = member.key();
    if (key == "session_settings") {
      merged[key] = rec::to_value(default_session.session_settings);
    } else if (json.is_object() && json.contains(key)) {
      merged[key] = json[key];
    } else {
      merged[key] = *member;
    }
  }

  Session result;
  if (auto read = rec::from_value<Session>(merged)) {
    result = std::move(*read);
  } else {
    result = default_session;
    if (const Value& clients = merged["client_connections"]; clients.is_object()) {
      for (auto entry = clients.begin(); entry != clients.end(); ++entry) {
        if (auto client = rec::from_value<Client>(*entry))
          result.client_connections.insert_or_assign(entry.key(), std::move(*client));
        else
          orvo::log::warn("session", "Stored client {} was not kept: {}", entry.key(), client.error().text());
      }
    }
  }

  const std::string failed = "Error while deserializing extrapolated session settings: ";
  auto present = orvo::to_any(std::move(carried));
  if (!present) {
    record = std::move(result);
    return orvo::fail(failed + present.error().to_string());
  }
  auto settings = read_carried_settings<Stored>(std::move(*present), current["session_settings"]);
  if (!settings) {
    record = std::move(result);
    return orvo::fail(failed + settings.error().text());
  }
  result.session_settings = std::move(*settings);
  record = std::move(result);
  return {};
}

}  // namespace orvo_session
