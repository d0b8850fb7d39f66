/*
 * Prepares the engine's session file before the engine starts. It reads session.json, or starts
 * from the default session, and edits the typed session record. It then writes back only the
 * values that edit changed. `edit_session` serializes the record before and after the edit, and
 * `put_changes` merges the difference into the file's own tree, so keys the record does not know
 * are kept. The result must still read as a session before anything is written; only then are the
 * folders created and the file is written atomically.
 */
#include "session_preparation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "atomic_write.hpp"
#include "kyv/contract.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/session.hpp"

namespace kyv_mac_orvo {

namespace fs = std::filesystem;
using orvo::Error;
using orvo::Result;
using orvo::json::Value;

namespace {

// The key of the single wired client entry, which is added when wired and removed otherwise.
constexpr std::string_view kWiredClient = "client.wired";

using orvo_session::SessionConfig;

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails here; `prepare_session` then checks whether it exists at
  // all.
  if (!in) return std::unexpected(Error(std::error_code(errno, std::generic_category())));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(Error(std::error_code(errno, std::generic_category())));
  return std::move(bytes).str();
}

Result<Value> parse_session(const std::string& text, const fs::path& path) {
  auto tree = orvo::json::parse(text);
  if (!tree) return std::unexpected(orvo::to_error(tree.error()).context("reading " + path.string()));
  return std::move(*tree);
}

// Pretty-printed with sorted keys, so the same inputs give the same bytes; private to the user.
Result<void> write_session(const fs::path& path, const Value& session) {
  const std::string text = orvo::json::print(session, orvo::json::TextWriter::Layout::Indented);
  if (const auto error = orvo::write_file_atomically(path, text)) {
    return std::unexpected(Error(error).context("writing " + path.string()));
  }
  return {};
}

// mkdir -p; the folders it creates are private.
Result<void> create_folders(const fs::path& folder) {
  fs::path partial;
  // Walks the path one component at a time, e.g. /a/b is built up as /, /a, /a/b; the root alone
  // is skipped.
  for (const fs::path& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // An existing component (EEXIST) is accepted even if it is not a folder; the `is_directory`
    // check after the loop catches a non-folder at the end.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          Error(std::error_code(errno, std::generic_category())).context("creating " + partial.string()));
    }
  }
  if (!fs::is_directory(folder)) return orvo::fail(folder.string() + " is not a folder");
  return {};
}

}  // namespace

void apply_streaming_settings(SessionConfig& session, std::uint32_t eye_size, bool wired) {
  namespace ss = orvo_session::settings;
  auto& video = session.session_settings.video;
  video.preferred_fps = 72.0f;
  video.preferred_codec.variant = orvo_protocol_values::CodecTypeDefaultVariant::H264;
  auto& view = video.transcoding_view_resolution;
  view.variant = orvo_protocol_values::FrameSizeDefaultVariant::Absolute;
  view.Absolute.width = eye_size;
  // The height is optional in the record: `set` marks it as present and `content` holds its value.
  view.Absolute.height.set = true;
  view.Absolute.height.content = eye_size;
  // The headset is told the same square view size that is streamed.
  video.emulated_headset_view_resolution = view;
  video.foveated_encoding.enabled = false;

  auto& connection = session.session_settings.connection;
  connection.client_discovery.content.auto_trust_clients = false;
  connection.client_discovery.enabled = !wired;
  connection.wired_client_type.variant = orvo::ClientFlavorDefaultVariant::Github;
  connection.stream_protocol.variant = ss::SocketProtocolDefaultVariant::Tcp;
  connection.allow_untrusted_http = false;
  connection.web_server_port = 9995;
  video.bitrate.mode.variant = ss::BitrateModeDefaultVariant::ConstantMbps;
  video.bitrate.mode.ConstantMbps = 30;
  session.session_settings.audio.game_audio.enabled = false;
  session.session_settings.audio.microphone.enabled = false;

  auto& clients = session.client_connections;
  // A wired session replaces any existing wired entry with a trusted, disconnected one. A wireless
  // session removes that entry, so switching transport leaves no trusted wired client behind.
  if (wired) {
    clients[std::string(kWiredClient)] = orvo_session::ClientConnectionConfig{
        .display_name = "Quest 3 USB",
        .current_ip = std::nullopt,
        .manual_ips = {},
        .trusted = true,
        .connection_state = orvo::ConnectionState::Disconnected,
    };
  } else {
    clients.erase(std::string(kWiredClient));
  }
}

void apply_game_audio(SessionConfig& session) {
  auto& game_audio = session.session_settings.audio.game_audio;
  game_audio.enabled = true;
  game_audio.content.mute_when_streaming = false;
}

namespace {

// The record as a tree, read back from its own text so that its 32-bit numbers keep the short
// forms the engine writes ("0.05", not the 64-bit widening of the same value).
Value tree_of(const SessionConfig& session) {
  auto tree = orvo::json::parse(orvo::record::to_compact_text(session));
  if (!tree) orvo::panic("a session does not read back: " + orvo::to_error(tree.error()).to_string());
  return std::move(*tree);
}

// Puts into `file` what changed from `before` to `after`: a changed value replaces the file's, a
// key added is added, a key gone is removed; nothing else of the file changes.
void put_changes(Value& file, const Value& before, const Value& after) {
  // Equal subtrees stop the walk, so the parts the edit did not touch keep the file's values,
  // including keys the record does not know.
  if (before == after) return;
  // When any of the three trees is not an object (a scalar, an array or a change of kind), the
  // edited value replaces the file's value as a whole.
  if (!(file.is_object() && before.is_object() && after.is_object())) {
    file = after;
    return;
  }
  for (const auto& [key, value] : after.items()) {
    // A key new to the record, or missing from the file, is copied whole; otherwise the merge
    // recurses. E.g. before {a:1}, after {a:2,b:3} and file {a:1,x:9} give {a:2,x:9,b:3}.
    if (!before.contains(key) || !file.contains(key))
      file[key] = value;
    else
      put_changes(file[key], before[key], value);
  }
  // Keys the edit removed, e.g. the wired client in a wireless session, are erased from the file.
  for (const auto& [key, value] : before.items())
    if (!after.contains(key)) file.erase(key);
}

// The file's tree with `edit` applied to its session; fails, touching nothing, when the tree does not
// read as a session, or no longer does once edited.
Result<void> edit_session(Value& file, const std::function<void(SessionConfig&)>& edit) {
  auto session = orvo::record::from_value<SessionConfig>(file);
  if (!session) return std::unexpected(orvo::to_error(session.error()).context("the file is not a session"));
  // Comparing two serializations of the record, rather than the file itself, makes only the edit's
  // own effect count as a change.
  const Value before = tree_of(*session);
  edit(*session);
  Value edited = file;
  put_changes(edited, before, tree_of(*session));
  // The merged tree mixes the file's values with the edited ones, so it is checked again as a
  // whole.
  if (auto read = orvo::record::from_value<SessionConfig>(edited); !read)
    return std::unexpected(orvo::to_error(read.error()).context("the prepared session is not a session"));
  file = std::move(edited);
  return {};
}

}  // namespace

Result<void> prepare_session(const fs::path& folder, bool wired, std::uint32_t eye_size) {
  const fs::path path = folder / kyv::contract::kSessionFile;
  Value session;
  // Any read failure goes to the else branch; only a file that does not exist starts from the
  // default session.
  auto text = read_file(path);
  if (text) {
    auto tree = parse_session(*text, path);
    if (!tree) return std::unexpected(std::move(tree.error()));
    session = std::move(*tree);
  } else {
    std::error_code ec;
    // A file that exists but cannot be read, or whose existence cannot be checked, is reported as
    // an error, so an unreadable existing file is not replaced by the default session.
    if (fs::exists(path, ec) || ec)
      return std::unexpected(std::move(text.error()).context("reading " + path.string()));
    session = tree_of(orvo_session::default_session());
  }

  auto edited =
      edit_session(session, [&](SessionConfig& s) { apply_streaming_settings(s, eye_size, wired); });
  if (!edited) return std::unexpected(std::move(edited.error()).context("preparing " + path.string()));
  // Folders are created only after the edit has succeeded, so a failed preparation leaves no new
  // folders behind.
  if (auto created = create_folders(folder); !created) return created;
  return write_session(path, session);
}

Result<void> enable_game_audio(const fs::path& folder) {
  const fs::path path = folder / kyv::contract::kSessionFile;
  // Unlike `prepare_session`, a missing file is an error here: the audio setting is applied only
  // on top of an existing session.
  auto text = read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading " + path.string()));
  auto session = parse_session(*text, path);
  if (!session) return std::unexpected(std::move(session.error()));
  auto edited = edit_session(*session, [](SessionConfig& s) { apply_game_audio(s); });
  if (!edited) return std::unexpected(std::move(edited.error()).context("preparing " + path.string()));
  return write_session(path, *session);
}

}  // namespace kyv_mac_orvo
