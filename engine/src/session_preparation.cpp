#include "session_preparation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "atomic_write.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"

namespace kyv_mac_orvo {

namespace fs = std::filesystem;
using orvo::Error;
using orvo::Result;
using orvo::json::Value;

namespace {

constexpr std::string_view kSessionFile = "session.json";
constexpr std::string_view kWiredClient = "client.wired";

using Path = std::vector<std::string_view>;

// The object at `path` below `root`, creating missing or null members on the way as empty objects.
Result<Value*> walk(Value& root, const Path& path) {
  Value* at = &root;
  std::string walked;
  for (auto key = path.begin();; ++key) {
    if (at->is_null()) *at = Value::object();
    if (!at->is_object()) {
      return orvo::fail("cannot edit the session: " + (walked.empty() ? std::string("its top") : walked) +
                        " is not an object");
    }
    if (key == path.end()) return at;
    walked += (walked.empty() ? "" : ".") + std::string(*key);
    at = &(*at)[std::string(*key)];
  }
}

// Sets `key` of the object at `path` (created as needed) to `value`.
Result<void> set(Value& root, const Path& path, std::string_view key, Value value) {
  auto object = walk(root, path);
  if (!object) return std::unexpected(std::move(object.error()));
  (**object)[std::string(key)] = std::move(value);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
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
  for (const fs::path& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          Error(std::error_code(errno, std::generic_category())).context("creating " + partial.string()));
    }
  }
  if (!fs::is_directory(folder)) return orvo::fail(folder.string() + " is not a folder");
  return {};
}

}  // namespace

std::uint32_t eye_size_from_environment() {
  const char* text = std::getenv("KYVVR_EYE_SIZE");
  if (text == nullptr) return 1280;
  const std::string_view value(text);
  for (const std::uint32_t size : {960u, 1152u, 1536u, 2048u})
    if (value == std::to_string(size)) return size;
  return 1280;
}

Result<void> apply_streaming_settings(Value& session, std::uint32_t eye_size, bool wired) {
  struct Edit {
    Path path;
    std::string_view key;
    Value value;
  };
  const Path video = {"session_settings", "video"};
  const Path resolution = {"session_settings", "video", "transcoding_view_resolution"};
  const Path connection = {"session_settings", "connection"};
  const Path discovery = {"session_settings", "connection", "client_discovery"};
  const Edit edits[] = {
      {video, "preferred_fps", 72.0},
      {{"session_settings", "video", "preferred_codec"}, "variant", "H264"},
      {resolution, "variant", "Absolute"},
      {{"session_settings", "video", "transcoding_view_resolution", "Absolute"}, "width", eye_size},
      {{"session_settings", "video", "transcoding_view_resolution", "Absolute", "height"}, "set", true},
      {{"session_settings", "video", "transcoding_view_resolution", "Absolute", "height"},
       "content",
       eye_size},
  };
  for (const Edit& edit : edits) {
    if (auto done = set(session, edit.path, edit.key, edit.value); !done) return done;
  }
  // The headset is told the same square view size that is streamed.
  auto view = walk(session, resolution);
  if (!view) return std::unexpected(std::move(view.error()));
  if (auto done = set(session, video, "emulated_headset_view_resolution", **view); !done) return done;

  const Edit more[] = {
      {{"session_settings", "video", "foveated_encoding"}, "enabled", false},
      {{"session_settings", "connection", "client_discovery", "content"}, "auto_trust_clients", false},
      {discovery, "enabled", !wired},
      {{"session_settings", "connection", "wired_client_type"}, "variant", "Github"},
      {{"session_settings", "connection", "stream_protocol"}, "variant", "Tcp"},
      {connection, "allow_untrusted_http", false},
      {connection, "web_server_port", 9995},
      {{"session_settings", "video", "bitrate", "mode"}, "variant", "ConstantMbps"},
      {{"session_settings", "video", "bitrate", "mode"}, "ConstantMbps", 30},
      {{"session_settings", "audio", "game_audio"}, "enabled", false},
      {{"session_settings", "audio", "microphone"}, "enabled", false},
  };
  for (const Edit& edit : more) {
    if (auto done = set(session, edit.path, edit.key, edit.value); !done) return done;
  }

  if (wired) {
    Value entry = {{"display_name", "Quest 3 USB"},
                   {"current_ip", nullptr},
                   {"manual_ips", Value::array()},
                   {"trusted", true},
                   {"connection_state", "Disconnected"}};
    return set(session, {"client_connections"}, kWiredClient, std::move(entry));
  }
  if (session.is_object()) {
    const auto clients = session.find("client_connections");
    if (clients != session.end() && clients->is_object()) clients->erase(std::string(kWiredClient));
  }
  return {};
}

Result<void> apply_game_audio(Value& session) {
  const Path game_audio = {"session_settings", "audio", "game_audio"};
  if (auto done = set(session, game_audio, "enabled", true); !done) return done;
  return set(session, {"session_settings", "audio", "game_audio", "content"}, "mute_when_streaming", false);
}

Result<void> prepare_session(const fs::path& folder, bool wired, std::uint32_t eye_size,
                             const SessionFormat& format) {
  const fs::path path = folder / kSessionFile;
  Value session;
  auto text = read_file(path);
  if (text) {
    auto tree = parse_session(*text, path);
    if (!tree) return std::unexpected(std::move(tree.error()));
    session = std::move(*tree);
  } else {
    std::error_code ec;
    if (fs::exists(path, ec) || ec)
      return std::unexpected(std::move(text.error()).context("reading " + path.string()));
    session = format.default_session();
  }

  if (auto edited = apply_streaming_settings(session, eye_size, wired); !edited) return edited;
  if (auto checked = format.check(session); !checked) {
    return std::unexpected(std::move(checked.error()).context("the prepared session is not a session"));
  }
  if (auto created = create_folders(folder); !created) return created;
  return write_session(path, session);
}

Result<void> enable_game_audio(const fs::path& folder) {
  const fs::path path = folder / kSessionFile;
  auto text = read_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading " + path.string()));
  auto session = parse_session(*text, path);
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto edited = apply_game_audio(*session); !edited) return edited;
  return write_session(path, *session);
}

}  // namespace kyv_mac_orvo
