#pragma once

// The engine's session storage: the one in-memory session, the runtime settings derived from it,
// and every write of "session.json" while the server core runs. Nothing here locks: the owner
// (the process-wide session manager lock of the server core) holds its read lock for the reading
// operations and its write lock for all others, a `SessionLock` included, for as long as it lives.
//
// Every save replaces "session.json" atomically (temporary file in the same folder, flushed, then
// renamed), so a crash leaves either the previous file or the new one, never a part of one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/web_requests/web_requests.hpp"
#include "orvo/session/session.hpp"

namespace orvo_audio {
class AudioHost;
}

namespace orvo_server_io {

using orvo_web_requests::AudioDevicesList;
using orvo_web_requests::ClientListAction;
using orvo_web_requests::PathSegment;
using orvo_web_requests::PathValuePair;
using orvo_session::ClientConnections;
using orvo_session::SessionConfig;
using orvo_session::settings::Settings;

// "[Name(\"session_settings\"), Index(2)]": a path as error texts show it.
std::string debug_path(std::span<const PathSegment> path);

// "session.json" when it holds something that is kept nowhere else: a file that could not be read,
// or one whose copy aside ("session_invalid.json", "session_old.json") could not be written.
// Nothing is saved over it until the copy has been made (tried again at every save) or the file
// is gone.
struct KeptSessionFile {
  // Why, for the records: "session.json could not be read (Permission denied)".
  std::string reason;
  // The bytes still to be copied aside, and where; none for a file that could not be read.
  std::optional<std::string> bytes;
  std::filesystem::path copy;
};

struct LoadedSession {
  SessionConfig session;
  std::optional<KeptSessionFile> kept;
};

// Reads the session in "session.json" at `session_path`; copies of files it cannot use go to
// `folder`:
// - no file, or an empty one: the default session; nothing is written;
// - a file that cannot be read: the default session, and the file is kept (an error record);
// - text that is not UTF-8 or not JSON (an error record), or the JSON null: copied byte for byte to
//   "session_invalid.json"; the default session (the file itself stays until the next save);
// - JSON that reads as a session: that session; nothing is written;
// - other JSON (an older or foreign layout): copied byte for byte to "session_old.json", merged
//   onto the default session (a record of how that went), and the result saved at once.
// A copy that cannot be written keeps the file as it is (an error record), and the session is not
// saved. The records are kept until the logger is installed (the session is loaded before it).
LoadedSession load_session(const std::filesystem::path& session_path, const std::filesystem::path& folder);

// Writes the session as indented text, atomically, readable by its owner only.
orvo::Result<void> save_session(const SessionConfig& session, const std::filesystem::path& path);

class ServerSessionManager;

// Who asks for an edit of the client list, which decides what the entry is taken for. An entry that
// discovery added is discovery's own until a person edits it or its headset completes a handshake
// (the engine sets it Streaming): until then it may give way to other headsets, and a trust that
// discovery gave it is kept in memory only, saved as untrusted, so a restart drops it.
enum class ClientEditor : std::uint8_t {
  Engine,     // the engine's own records: connections, the server core's start
  Discovery,  // a name announced on the network
  Person,     // a request of the local web API
};

struct ClientListEdit {
  std::string hostname;
  ClientListAction action;
  ClientEditor editor = ClientEditor::Engine;
};

// Write access to the session. When it goes, it saves the session (a failure is logged), derives
// the runtime settings again and publishes the session, in that order. Moving hands that duty on.
class SessionLock {
 public:
  SessionLock(SessionLock&& other) noexcept;
  SessionLock& operator=(SessionLock&&) = delete;
  SessionLock(const SessionLock&) = delete;
  ~SessionLock();

  SessionConfig& session() const;
  SessionConfig& operator*() const { return session(); }
  SessionConfig* operator->() const { return &session(); }
  Settings& settings() const;
  const std::optional<std::filesystem::path>& session_path() const;

 private:
  friend class ServerSessionManager;
  explicit SessionLock(ServerSessionManager& manager) : manager_(&manager) {}
  ServerSessionManager* manager_;
};

class ServerSessionManager {
 public:
  // Receives a copy of the session after every change that reaches it (the session event).
  using Publish = std::function<void(const SessionConfig&)>;

  // Without a path the session is the default one and nothing is ever read or written. With one,
  // the folder holding it is created (with its missing ancestors; a failure shows in later saves)
  // and the session is loaded from it (load_session). A file that loading had to keep is not
  // saved over: each save first tries to copy it aside again, and fails with the reason (logged,
  // or returned by `set_values`) until that works or the file is gone.
  explicit ServerSessionManager(std::optional<std::filesystem::path> session_path, Publish publish = {});

  const SessionConfig& session() const { return session_; }
  // Always the runtime settings of session().
  const Settings& settings() const { return settings_; }
  const ClientConnections& client_list() const { return session_.client_connections; }
  const std::optional<std::filesystem::path>& session_path() const { return session_path_; }
  // Set while "session.json" is kept from being saved over.
  const std::optional<KeptSessionFile>& kept_file() const { return kept_; }
  // The names in the client list, in the list's order.
  std::vector<std::string> client_hostnames() const;

  SessionLock session_mut() { return SessionLock(*this); }

  // Puts each value at its path of the session as a value tree (a path must lead to a value that
  // is there; the empty path is the whole session), then reads the result as a session. Nothing
  // changes when a path is missing ("From path [...]: segment \"k\" not found", "...: segment [i]
  // not found") or the result is no session (the reader's error). Otherwise the session and the
  // settings are replaced and saved; a failed save is returned (and nothing is published).
  orvo::Result<void> set_values(std::span<const PathValuePair> pairs);

  // Applies one edit to the entry of `hostname`. When it changed something, the list is saved (a
  // failure is logged) and the session published; the runtime settings do not depend on it.
  // AddIfMissing adds an entry ("Unknown", no address, Disconnected) only for a new name; Trust
  // and SetDisplayName count as changes even when the value was already so (a Trust by discovery
  // only when it trusts); the other edits only when they change the entry. Edits of a name that has
  // no entry change nothing.
  void update_client_list(const std::string& hostname, const ClientListAction& action,
                          ClientEditor editor = ClientEditor::Engine);
  // The edits in order, as above, with one save and one publication for all of them.
  void update_client_list(std::span<const ClientListEdit> edits);

  // A person adds back a name that is still listed although they asked for its removal (its
  // connection is ending): the entry takes the trust and the manual addresses asked for, as a new
  // entry would, and keeps what its connection records (state, address, the headset's name).
  // Saved and published. Nothing when the name has no entry.
  void add_back_client(const std::string& hostname,
                       const orvo_web_requests::ClientListActionAddIfMissing& values);

  // Whether the entry is discovery's own (see ClientEditor): added for an announced name, edited by
  // no person, never streamed.
  bool discovered_only(const std::string& hostname) const { return discovered_.contains(hostname); }

  // The session as "session.json" holds it: the session, with the entries that only discovery
  // trusted saved as untrusted.
  SessionConfig stored_session() const;

  // At the server core's start: untrusted entries are removed (those only discovery trusted too),
  // trusted ones become Disconnected, and every entry loses its current address; saved and
  // published once.
  void clean_client_list();

  // The names of the audio devices of `host` (the platform's default host when none is given), for
  // the settings' device choice: the output devices, then the input devices, each in the host's
  // order; a device that works both ways is in both lists, one whose name cannot be read in
  // neither. A failed enumeration is the error. It reads nothing of the session, so callers need no
  // lock for it.
  static orvo::Result<AudioDevicesList> get_audio_devices_list(
      std::shared_ptr<orvo_audio::AudioHost> host = {});

 private:
  friend class SessionLock;
  orvo::Result<void> save();
  void save_logged();
  void publish() const;
  // One edit on `clients`, the list being edited; whether it changed what is saved or published.
  bool apply(ClientConnections& clients, const ClientListEdit& edit);
  // Forgets what it knows of names that are no longer listed.
  void forget_unlisted();

  std::optional<std::filesystem::path> session_path_;
  std::optional<KeptSessionFile> kept_;
  Publish publish_;
  SessionConfig session_;
  Settings settings_;
  // In memory only: the entries that are discovery's own, and the entries whose trust only
  // discovery gave (no person trusted them, they never streamed).
  std::set<std::string> discovered_;
  std::set<std::string> trusted_by_discovery_;
};

}  // namespace orvo_server_io
