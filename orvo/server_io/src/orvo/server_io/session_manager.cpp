/*
 * Loads, keeps and saves the engine's session. load_session turns session.json into a
 * SessionConfig, falling back to the default session and copying unusable content aside;
 * ServerSessionManager owns the session, the Settings made from it and two sets of hostnames that
 * discovery added or trusted. Changes follow one order: update session_, forget names no longer
 * listed, save, then publish the session to the callback. While content of an earlier file still
 * needs its copy (kept_), saves are refused, so that content is never overwritten. Trust that only
 * discovery gave is stored as untrusted.
 */
#include "orvo/server_io/session_manager.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include "atomic_write.hpp"
#include "orvo/audio/devices.hpp"
#include "orvo/common/log.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/value.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/conversion.hpp"
#include "orvo/text/utf8.hpp"
#include "read_file.hpp"

namespace orvo_server_io {

namespace fs = std::filesystem;
namespace rec = orvo::record;
using orvo::Result;
using orvo::json::Value;
using orvo_session::ClientConnectionConfig;

namespace {

// Log target used for every message of this file.
constexpr std::string_view kTarget = "session";

// The session is loaded before the logger exists; what loading and saving say must still reach
// the log once it does.
template <class... A>
void say(orvo::log::Level level, fmt::format_string<A...> format, A&&... args) {
  orvo::log::emit_kept(level, kTarget, format, std::forward<A>(args)...);
}

constexpr auto kError = orvo::log::Level::Error;
constexpr auto kWarn = orvo::log::Level::Warn;
constexpr auto kInfo = orvo::log::Level::Info;

// A copy of a file we could not use, kept for the user. None when it is written; otherwise the
// file itself must be kept, as the reason says.
std::optional<KeptSessionFile> set_aside(const fs::path& copy, std::string_view bytes) {
  const std::error_code error = orvo::write_file_atomically(copy, bytes);
  if (!error) return std::nullopt;
  say(kError,
      "Could not store the content of session.json as {} ({}): session.json is kept as it is, and nothing is "
      "saved over it until that copy is made.",
      copy.filename().string(), error.message());
  return KeptSessionFile{
      .reason = fmt::format("the content of session.json could not be stored as {} ({})",
                            copy.filename().string(), error.message()),
      .bytes = std::string(bytes),
      .copy = copy,
  };
}

// Only logs; the caller copies the content aside.
void invalid_record(std::string_view details) {
  say(kError,
      "Failed to load session.json. Its contents will be reset and the original file content stored as "
      "session_invalid.json. See error message below for details:\n{}",
      details);
}

}  // namespace

// Segments print in order, names quoted by quoted_text and indices as numbers, as in [Name("a"),
// Index(2)].
std::string debug_path(std::span<const PathSegment> path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    if (const auto* name = std::get_if<PathSegment::Name>(&path[i].value))
      out += "Name(" + orvo::json::quoted_text(name->value) + ")";
    else
      out += "Index(" + std::to_string(std::get<PathSegment::Index>(path[i].value).value) + ")";
  }
  return out + "]";
}

// Outcomes: a missing or empty file gives the default session with nothing kept; an unreadable
// file gives the default with a kept record that has no bytes; invalid text goes to
// session_invalid.json; valid JSON that does not fit the record is merged into the default and
// goes to session_old.json.
LoadedSession load_session(const fs::path& session_path, const fs::path& folder) {
  auto text = orvo::read_file(session_path);
  if (!text) {
    // A missing file is a normal first start.
    if (text.error() == std::errc::no_such_file_or_directory) return {orvo_session::default_session(), {}};
    say(kError,
        "Failed to read session.json ({}). The engine runs on the default session and saves nothing over "
        "the file.",
        text.error().message());
    // With no bytes and no copy path, save() refuses until session.json is gone.
    return {
        orvo_session::default_session(),
        KeptSessionFile{.reason = fmt::format("session.json could not be read ({})", text.error().message()),
                        .bytes = std::nullopt,
                        .copy = {}}};
  }
  if (text->empty()) return {orvo_session::default_session(), {}};

  Value json;
  if (!orvo::valid_utf8(*text)) {
    invalid_record("the file is not valid UTF-8");
  } else if (auto parsed = orvo::json::parse(*text)) {
    json = std::move(*parsed);
  } else {
    invalid_record(parsed.error().text());
  }
  // json is still null after a failed check, and also when the file holds just the JSON literal
  // null, which is set aside the same way.
  if (json.is_null()) {
    return {orvo_session::default_session(), set_aside(folder / "session_invalid.json", *text)};
  }

  // An exact fit: nothing is kept and nothing is written.
  if (auto session = rec::from_value<SessionConfig>(json)) return {std::move(*session), {}};

  LoadedSession loaded{orvo_session::default_session(), set_aside(folder / "session_old.json", *text)};
  // Where the old file is, as the records tell the user.
  const std::string_view old_file =
      loaded.kept ? "Old session.json is kept as it is" : "Old session.json is stored as session_old.json";
  // The merge works on the default session in place; when it fails only the log says so, and the
  // session is still used.
  if (auto merged = orvo_session::merge_from_json(loaded.session, json); !merged) {
    say(kError, "Error while extrapolating session. {}. {}", old_file, merged.error().to_string());
  } else {
    say(kInfo, "Session extrapolated successfully. {}", old_file);
  }
  // The new session is saved only once the old content is safely copied; otherwise the file stays
  // as it is.
  if (!loaded.kept) {
    if (auto saved = save_session(loaded.session, session_path); !saved)
      say(kWarn, "{}", saved.error().detailed());
  }
  return loaded;
}

Result<void> save_session(const SessionConfig& session, const fs::path& path) {
  // A true error code means failure; the context names the path.
  if (auto error = orvo::write_file_atomically(path, rec::to_indented_text(session)))
    return std::unexpected(orvo::Error(error).context("saving " + path.string()));
  return {};
}

// ---- SessionLock -------------------------------------------------------------------------------

SessionLock::SessionLock(SessionLock&& other) noexcept : manager_(std::exchange(other.manager_, nullptr)) {}

// A moved-from lock has no manager and does nothing. Otherwise the edit made through the lock is
// finished: unlisted names are forgotten, the session saved, settings rebuilt from the session and
// the result published.
SessionLock::~SessionLock() {
  if (!manager_) return;
  manager_->forget_unlisted();
  manager_->save_logged();
  manager_->settings_ = orvo_session::to_settings(manager_->session_);
  manager_->publish();
}

SessionConfig& SessionLock::session() const {
  return manager_->session_;
}

Settings& SessionLock::settings() const {
  return manager_->settings_;
}

const std::optional<fs::path>& SessionLock::session_path() const {
  return manager_->session_path_;
}

// ---- ServerSessionManager ----------------------------------------------------------------------

ServerSessionManager::ServerSessionManager(std::optional<fs::path> session_path, Publish publish)
    : session_path_(std::move(session_path)), publish_(std::move(publish)) {
  // Without a path the session starts as the default and saves do nothing.
  if (session_path_) {
    const fs::path folder = session_path_->parent_path();
    // The folder is made before loading so that later saves can write there.
    std::error_code ignored;  // a folder that cannot be made shows in the saves
    if (!folder.empty()) fs::create_directories(folder, ignored);
    LoadedSession loaded = load_session(*session_path_, folder);
    session_ = std::move(loaded.session);
    kept_ = std::move(loaded.kept);
  } else {
    session_ = orvo_session::default_session();
  }
  settings_ = orvo_session::to_settings(session_);
}

std::vector<std::string> ServerSessionManager::client_hostnames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : session_.client_connections) names.push_back(name);
  return names;
}

Result<void> ServerSessionManager::save() {
  // No path: success without writing.
  if (!session_path_) return {};
  if (kept_) {
    std::error_code ec;
    // A session.json that is gone has nothing left to protect; an error while checking counts as
    // present.
    const bool gone = fs::symlink_status(*session_path_, ec).type() == fs::file_type::not_found;
    if (gone) {
      kept_.reset();
    } else if (kept_->bytes && !orvo::write_file_atomically(kept_->copy, *kept_->bytes)) {
      say(kInfo, "The earlier content of session.json is now stored as {}", kept_->copy.filename().string());
      kept_.reset();
    } else {
      return orvo::fail("The session is not saved: " + kept_->reason);
    }
  }
  // stored_session writes discovery-only trust as untrusted; with no such names the session is
  // saved as it is.
  if (trusted_by_discovery_.empty()) return save_session(session_, *session_path_);
  return save_session(stored_session(), *session_path_);
}

void ServerSessionManager::save_logged() {
  if (auto saved = save(); !saved) say(kWarn, "{}", saved.error().detailed());
}

void ServerSessionManager::publish() const {
  if (publish_) publish_(session_);
}

Result<void> ServerSessionManager::set_values(std::span<const PathValuePair> pairs) {
  // Values are set on the JSON form of a copy of the session, so a failing path or conversion
  // leaves session_ unchanged.
  Value json = rec::to_value(session_);
  for (const PathValuePair& pair : pairs) {
    Value* at = &json;
    // Names go through objects and indices through arrays: index 3 of a two-element array fails
    // with "segment [3] not found".
    for (const PathSegment& segment : pair.path) {
      if (const auto* name = std::get_if<PathSegment::Name>(&segment.value)) {
        auto found = at->is_object() ? at->find(name->value) : at->end();
        if (!at->is_object() || found == at->end())
          return orvo::fail("From path " + debug_path(pair.path) + ": segment \"" + name->value +
                            "\" not found");
        at = &*found;
      } else {
        const std::uint64_t index = std::get<PathSegment::Index>(segment.value).value;
        if (!at->is_array() || index >= at->size())
          return orvo::fail("From path " + debug_path(pair.path) + ": segment [" + std::to_string(index) +
                            "] not found");
        at = &(*at)[static_cast<std::size_t>(index)];
      }
    }
    *at = rec::to_value(pair.value);
  }
  // The whole edited tree must convert back to the record, which checks the types of the values
  // set.
  auto session = rec::from_value<SessionConfig>(json);
  if (!session) return orvo::fail(session.error().text());
  session_ = std::move(*session);
  settings_ = orvo_session::to_settings(session_);
  forget_unlisted();
  // A failed save returns before publishing; session_ and settings_ already hold the new values.
  if (auto saved = save(); !saved) return saved;
  publish();
  return {};
}

// Returns whether the client map changed; the discovery sets can change even when it returns
// false.
bool ServerSessionManager::apply(ClientConnections& clients, const ClientListEdit& edit) {
  const std::string& hostname = edit.hostname;
  const auto entry = clients.find(hostname);
  const bool present = entry != clients.end();
  using A = ClientListAction;
  // Whatever a person does to an entry makes it theirs.
  if (present && edit.editor == ClientEditor::Person) discovered_.erase(hostname);
  return std::visit(
      [&]<class V>(const V& action) -> bool {
        if constexpr (std::is_same_v<V, A::AddIfMissing>) {
          // An existing entry is left alone, whoever adds it.
          if (present) return false;
          ClientConnectionConfig added{.display_name = "Unknown",
                                       .current_ip = std::nullopt,
                                       .manual_ips = {},
                                       .trusted = action.value.trusted,
                                       .connection_state = orvo::ConnectionState::Disconnected};
          for (const auto& address : action.value.manual_ips) added.manual_ips.insert(address);
          clients.emplace(hostname, std::move(added));
          if (edit.editor == ClientEditor::Discovery) {
            discovered_.insert(hostname);
            if (action.value.trusted) trusted_by_discovery_.insert(hostname);
          }
          return true;
        } else if (!present) {
          return false;
        } else if constexpr (std::is_same_v<V, A::SetDisplayName>) {
          entry->second.display_name = action.value;
          return true;
        } else if constexpr (std::is_same_v<V, A::Trust>) {
          // Example: a client a person trusted stays out of trusted_by_discovery_ when discovery
          // later trusts it, so its trust is still saved.
          if (edit.editor == ClientEditor::Discovery) {
            // Discovery never takes over a trust that a person or a handshake gave.
            if (entry->second.trusted) return false;
            trusted_by_discovery_.insert(hostname);
          } else {
            trusted_by_discovery_.erase(hostname);
          }
          entry->second.trusted = true;
          return true;
        } else if constexpr (std::is_same_v<V, A::SetManualIps>) {
          entry->second.manual_ips = {};
          for (const auto& address : action.value) entry->second.manual_ips.insert(address);
          return true;
        } else if constexpr (std::is_same_v<V, A::RemoveEntry>) {
          clients.erase(entry);
          discovered_.erase(hostname);
          trusted_by_discovery_.erase(hostname);
          return true;
        } else if constexpr (std::is_same_v<V, A::UpdateCurrentIp>) {
          // Unchanged values return false, so no save or publish follows.
          if (entry->second.current_ip == action.value) return false;
          entry->second.current_ip = action.value;
          return true;
        } else {
          static_assert(std::is_same_v<V, A::SetConnectionState>);
          // The engine sets a client Streaming once its handshake is complete: a headset, not a name.
          if (edit.editor == ClientEditor::Engine && action.value == orvo::ConnectionState::Streaming) {
            // A completed handshake drops the discovery marks, so the client's trust is then
            // saved.
            discovered_.erase(hostname);
            trusted_by_discovery_.erase(hostname);
          }
          if (entry->second.connection_state == action.value) return false;
          entry->second.connection_state = action.value;
          return true;
        }
      },
      edit.action.value);
}

void ServerSessionManager::update_client_list(const std::string& hostname, const ClientListAction& action,
                                              ClientEditor editor) {
  const ClientListEdit edit{hostname, action, editor};
  update_client_list(std::span(&edit, 1));
}

void ServerSessionManager::update_client_list(std::span<const ClientListEdit> edits) {
  // Edits go to a copy that replaces the map only if one of them changed it; the batch gives one
  // save and one publish.
  ClientConnections clients = session_.client_connections;
  bool changed = false;
  for (const ClientListEdit& edit : edits) changed |= apply(clients, edit);
  if (!changed) return;
  session_.client_connections = std::move(clients);
  save_logged();
  publish();
}

void ServerSessionManager::add_back_client(const std::string& hostname,
                                           const orvo_web_requests::ClientListActionAddIfMissing& values) {
  const auto entry = session_.client_connections.find(hostname);
  if (entry == session_.client_connections.end()) return;
  entry->second.trusted = values.trusted;
  entry->second.manual_ips = {};
  for (const auto& address : values.manual_ips) entry->second.manual_ips.insert(address);
  discovered_.erase(hostname);
  trusted_by_discovery_.erase(hostname);
  save_logged();
  publish();
}

SessionConfig ServerSessionManager::stored_session() const {
  // After a restart, clients trusted only by discovery load as untrusted.
  SessionConfig stored = session_;
  for (const auto& name : trusted_by_discovery_)
    if (auto entry = stored.client_connections.find(name); entry != stored.client_connections.end())
      entry->second.trusted = false;
  return stored;
}

void ServerSessionManager::forget_unlisted() {
  // Keeps both sets within the hostnames still listed.
  const auto unlisted = [&](const std::string& name) { return !session_.client_connections.contains(name); };
  std::erase_if(discovered_, unlisted);
  std::erase_if(trusted_by_discovery_, unlisted);
}

void ServerSessionManager::clean_client_list() {
  std::vector<ClientListEdit> edits;
  for (const auto& [name, entry] : session_.client_connections) {
    // Entries trusted by a person or a handshake stay, disconnected and with no current address;
    // all others, untrusted or trusted only by discovery, are removed.
    if (entry.trusted && !trusted_by_discovery_.contains(name)) {
      edits.push_back({name, ClientListAction{
                                 ClientListAction::SetConnectionState{orvo::ConnectionState::Disconnected}}});
      edits.push_back({name, ClientListAction{ClientListAction::UpdateCurrentIp{std::nullopt}}});
    } else {
      edits.push_back({name, ClientListAction{ClientListAction::RemoveEntry{}}});
    }
  }
  update_client_list(edits);
}

orvo::Result<AudioDevicesList> ServerSessionManager::get_audio_devices_list(
    std::shared_ptr<orvo_audio::AudioHost> host) {
  // A null host means the default audio host.
  if (!host) host = orvo_audio::default_audio_host();
  auto devices = host->devices();
  if (!devices) return std::unexpected(std::move(devices.error()));
  AudioDevicesList list;
  // Only named devices are listed; a device with both output and input channels appears in both
  // lists.
  for (const auto& device : *devices)
    if (device.name && device.output_channels > 0) list.output.push_back(*device.name);
  for (const auto& device : *devices)
    if (device.name && device.input_channels > 0) list.input.push_back(*device.name);
  return list;
}

}  // namespace orvo_server_io
