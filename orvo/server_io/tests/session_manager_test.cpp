/*
 * Tests loading, saving and editing of the session kept by ServerSessionManager and load_session:
 * files that are missing, empty, invalid, of an older layout, unreadable or too large to copy
 * aside, and edits made under the lock, through set_values and through client list actions. The
 * SessionStorage fixture gives each test a fresh temporary folder, builds managers on
 * "session.json" in it, and records every published session in published_, so a test can count
 * events as well as inspect the file on disk. Log records are drained through logged() after each
 * step, so each expectation sees only the records of that step. Some tests fork children,
 * switching user or mounting a small tmpfs in a private mount namespace, and the children report
 * back through pipes or exit status.
 */
#include "orvo/server_io/session_manager.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "log_capture.hpp"
#include "orvo/audio/null_host.hpp"
#include "orvo/common/log.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/conversion.hpp"
#include "orvo/settings/defaults.hpp"

namespace orvo_server_io {
namespace {

namespace fs = std::filesystem;
namespace rec = orvo::record;
using orvo::ConnectionState;
using orvo::json::Value;
using orvo_net::IpAddress;
using orvo_session::ClientConnectionConfig;
using orvo_session::default_session;
using A = ClientListAction;

// The records logged since the last call, as "LEVEL message".
std::vector<std::string> logged() {
  // Draining the capture is what makes "since the last call" hold, so callers can drain once to
  // discard records they do not want to check.
  std::vector<std::string> lines;
  for (const auto& r : orvo::testing::LogCapture::get().take())
    lines.push_back(std::string(orvo::log::to_string(r.level)) + " " + r.message);
  return lines;
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes exact, which the byte-for-byte comparisons of set-aside copies and
  // kept files rely on.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any later read.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The session in a file, read the way the engine reads it; none when it does not read.
std::optional<SessionConfig> session_in(const fs::path& path) {
  // A parse failure and a conversion failure both give nullopt, so comparing the result with a
  // session fails whenever the file does not read as a whole session.
  auto tree = orvo::json::parse(read_file(path));
  if (!tree) return std::nullopt;
  auto session = rec::from_value<SessionConfig>(*tree);
  if (!session) return std::nullopt;
  return std::move(*session);
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Sorting makes the list independent of directory order, so it can be compared with a literal
  // vector.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ClientConnectionConfig entry(std::string name, bool trusted,
                             ConnectionState state = ConnectionState::Disconnected) {
  // Only these three fields are set; the others keep their defaults, for example no current or
  // manual addresses.
  return {.display_name = std::move(name), .trusted = trusted, .connection_state = state};
}

// A session with two trusted headsets, as the launcher and earlier runs leave it.
SessionConfig paired_session() {
  // Starting from the default session means the only differences are the two entries and the frame
  // rate, which lets unpaired cases compare equal to default_session().
  SessionConfig s = default_session();
  s.client_connections["client.wired"] = entry("Quest 3 USB", true);
  s.client_connections["quest3.manual"] = entry("Quest 3", true);
  s.client_connections["quest3.manual"].manual_ips.insert(IpAddress::v4(192, 168, 1, 25));
  // The frame rate is checked again after a migration to show the settings came through it.
  s.session_settings.video.preferred_fps = 90.0f;
  return s;
}

class SessionStorage : public ::testing::Test {
 protected:
  // Draining here discards records left by earlier tests or by fixture setup.
  SessionStorage() { logged(); }

  fs::path file() const { return folder_ / "session.json"; }
  ServerSessionManager manager() {
    // Each published session is appended, so published_.size() is the number of events a step
    // caused.
    return ServerSessionManager(file(), [this](const SessionConfig& s) { published_.push_back(s); });
  }

  // temp_ is declared before folder_ because members are initialized in declaration order and
  // folder_ is taken from temp_.
  const kyv::test::TempFolder temp_{"session-storage"};
  const fs::path folder_ = temp_.path();
  std::vector<SessionConfig> published_;
};

// ---- loading -----------------------------------------------------------------------------------

struct LoadCase {
  // Shown through SCOPED_TRACE so a failure names its case.
  std::string name;
  std::optional<std::string> bytes;  // none: no file
  std::vector<std::string> files;    // the folder afterwards
  std::string set_aside;             // the copy made, "" for none
  std::vector<std::string> logged;   // the beginnings of the records
  bool paired;                       // the session loaded holds the two headsets
};

TEST_F(SessionStorage, LoadingWhatIsThere) {
  // current is a session in today's text form; older is the same session with adapter_index
  // removed from the video settings, which the loader treats as an older layout; no_settings lacks
  // the whole session_settings object.
  const std::string current = rec::to_indented_text(paired_session());
  Value older_tree = rec::to_value(paired_session());
  older_tree["session_settings"]["video"].erase("adapter_index");
  const std::string older = orvo::json::print(older_tree, orvo::json::TextWriter::Layout::Indented);
  Value no_settings_tree = rec::to_value(paired_session());
  no_settings_tree.erase("session_settings");
  const std::string no_settings =
      orvo::json::print(no_settings_tree, orvo::json::TextWriter::Layout::Compact);
  // The escaped byte makes the text invalid UTF-8 while the rest is well-formed JSON.
  const std::string not_utf8 = "{\"server_version\": \"20.14.0\xff\"}";
  // Records for unreadable content start with this text and then carry the parser's own message,
  // as the cases below show.
  const std::string invalid_record =
      "ERROR Failed to load session.json. Its contents will be reset and the original file content stored as "
      "session_invalid.json. See error message below for details:\n";

  // Reading the table: an empty file loads the default session and stays as it is with no copy;
  // invalid content is copied to session_invalid.json; an older layout is copied to
  // session_old.json and migrated; JSON null is set aside with no record logged.
  const LoadCase cases[] = {
      {"no file", std::nullopt, {}, "", {}, false},
      {"an empty file", "", {"session.json"}, "", {}, false},
      {"text that is not JSON",
       "{",
       {"session.json", "session_invalid.json"},
       "session_invalid.json",
       {invalid_record + "EOF while parsing an object at line 1 column 1"},
       false},
      {"JSON null", " null ", {"session.json", "session_invalid.json"}, "session_invalid.json", {}, false},
      {"bytes that are not UTF-8",
       not_utf8,
       {"session.json", "session_invalid.json"},
       "session_invalid.json",
       {invalid_record + "the file is not valid UTF-8"},
       false},
      {"a current session", current, {"session.json"}, "", {}, true},
      {"an older layout",
       older,
       {"session.json", "session_old.json"},
       "session_old.json",
       {"INFO Session extrapolated successfully. Old session.json is stored as session_old.json"},
       true},
      {"no settings",
       no_settings,
       {"session.json", "session_old.json"},
       "session_old.json",
       {"ERROR Error while extrapolating session. Old session.json is stored as session_old.json. Error "
        "while "
        "deserializing extrapolated session settings: Unexpected None"},
       true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreating the folder for each case keeps copies made by the previous case out of the file
    // list.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.bytes) write_file(file(), *c.bytes);
    // The folder passed second is where the set-aside copies are written.
    const LoadedSession load = load_session(file(), folder_);
    const SessionConfig& loaded = load.session;
    // Every case here can write its copy, so none of them keeps the file.
    EXPECT_FALSE(load.kept);
    EXPECT_EQ(files_in(folder_), c.files);
    if (!c.set_aside.empty()) {
      // set_aside is only non-empty in cases that have bytes, so dereferencing them is valid here.
      EXPECT_EQ(read_file(folder_ / c.set_aside), *c.bytes) << "copied byte for byte";
    }
    // Only migration rewrites session.json on load; invalid content is copied aside but the
    // original stays in place until a later change is saved.
    const bool migrated = c.set_aside == "session_old.json";
    if (c.bytes && !migrated) {
      EXPECT_EQ(read_file(file()), *c.bytes) << "left as it was";
    }
    if (migrated) {
      // The rewritten file must read back through the same parse and conversion and equal the
      // loaded session.
      auto saved = session_in(file());
      ASSERT_TRUE(saved) << "the migrated session is saved in the current form";
      EXPECT_EQ(*saved, loaded);
    }
    const std::vector<std::string> records = logged();
    ASSERT_EQ(records.size(), c.logged.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      EXPECT_TRUE(records[i].starts_with(c.logged[i])) << records[i];
    // Paired cases must keep both headsets and every loaded entry must still be trusted.
    EXPECT_EQ(loaded.client_connections.size(), c.paired ? 2u : 0u);
    for (const auto& [name, client] : loaded.client_connections) EXPECT_TRUE(client.trusted) << name;
    if (!c.paired) {
      // Every unpaired case falls back to exactly the default session.
      EXPECT_EQ(loaded, default_session());
    }
  }
}

TEST_F(SessionStorage, TheMigratedFileLoadsAsItIs) {
  // The first manager migrates the older layout and rewrites the file; removing its copy and
  // draining the log leaves only the rewritten file for the second manager.
  Value older = rec::to_value(paired_session());
  older["session_settings"]["video"].erase("adapter_index");
  write_file(file(), orvo::json::print(older, orvo::json::TextWriter::Layout::Indented));
  const SessionConfig first = manager().session();
  fs::remove(folder_ / "session_old.json");
  logged();
  auto again = manager();  // the rewritten file reads as a whole: nothing set aside, nothing logged
  EXPECT_EQ(again.session(), first);
  EXPECT_EQ(files_in(folder_), std::vector<std::string>{"session.json"});
  EXPECT_TRUE(logged().empty());
  // The frame rate of 90 survived the migration and the second load.
  EXPECT_EQ(again.session().session_settings.video.preferred_fps, 90.0f);
}

TEST_F(SessionStorage, WithoutAPathNothingIsReadOrWritten) {
  // With no path, the manager works in memory only; publishing still happens on each change.
  ServerSessionManager memory(std::nullopt, [this](const SessionConfig& s) { published_.push_back(s); });
  EXPECT_EQ(memory.session(), default_session());
  EXPECT_EQ(memory.settings(), orvo_session::to_settings(default_session()));
  // The lock returned here is a temporary released at the end of the statement, which publishes
  // once.
  memory.session_mut()->openvr_config.refresh_rate = 72;
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_TRUE(files_in(folder_).empty());
}

TEST_F(SessionStorage, TheFolderIsCreated) {
  const fs::path nested = folder_ / "a" / "b" / "session.json";
  // Constructing the manager creates the missing parent folders but writes no file yet.
  ServerSessionManager made(nested);
  EXPECT_TRUE(fs::is_directory(nested.parent_path()));
  EXPECT_FALSE(fs::exists(nested)) << "a new session is written on the first change";
  // Taking and releasing the lock, even with no edit, saves the session.
  made.session_mut();
  EXPECT_EQ(session_in(nested), made.session());
  // Masking with perms::all keeps only the permission bits, which must be owner read and write
  // alone.
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The pairs as the web API's "SetValues" request carries them.
std::vector<PathValuePair> pairs_of(const std::string& json) {
  // The error text is only streamed when the expectation fails, and an empty vector is returned
  // then so the test can go on.
  auto pairs = rec::from_text<std::vector<PathValuePair>>(json);
  EXPECT_TRUE(pairs) << json << ": " << pairs.error().text();
  return pairs.value_or(std::vector<PathValuePair>{});
}

// ---- files that are kept --------------------------------------------------------------------------

// A file system of this test process's own, small enough that the copy of a large session cannot
// be written beside it while the session itself still fits: mounted on the test's folder in a
// mount namespace of the process, so it goes with the process whatever happens.
class SmallFileSystem {
 public:
  // The new mount namespace and the recursive private propagation keep later mounts inside this
  // process; the static result means this is attempted once per process.
  static bool available() {
    static const bool made =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
  }
  explicit SmallFileSystem(fs::path folder) : folder_(std::move(folder)) {
    // The tmpfs hides the folder's earlier contents until it is unmounted; mounted_ lets the
    // destructor undo only its own mount.
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  ~SmallFileSystem() {
    // A detached unmount succeeds even if files on it are still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Room again, as when the user frees some space.
  bool grow() { return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, "size=8m,mode=0700") == 0; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// A large session file the engine cannot use as it is, on a nearly full disk: its copy aside
// fails, so the file is kept byte for byte and nothing is saved over it (the engine runs on the
// default or merged session and says why) until a later save can make the copy first.
TEST_F(SessionStorage, AFileWhoseCopyCannotBeWrittenIsKeptUntilItCan) {
  if (!SmallFileSystem::available()) GTEST_SKIP() << "needs root for a mount namespace";
  // With 700 KiB of padding the session file fits in the 1 MiB tmpfs, but the file and its copy,
  // about 1400 KiB, do not.
  const std::string padding(700 * 1024, ' ');
  Value older_tree = rec::to_value(paired_session());
  older_tree["session_settings"]["video"].erase("adapter_index");
  // The trailing spaces keep the JSON parseable while making the file large.
  const std::string older = orvo::json::print(older_tree, orvo::json::TextWriter::Layout::Indented) + padding;
  struct Case {
    std::string name;
    std::string bytes;
    std::string copy;
    std::vector<std::string> load_records;
    bool paired;  // the merged session holds the headsets
  };
  // In the first case the text has 21 characters before the 716800 spaces of padding, so the
  // parser reports the end of input at column 716821.
  const Case cases[] = {
      {"text that is not JSON",
       "{\"session_settings\": " + padding,
       "session_invalid.json",
       {"ERROR Failed to load session.json. Its contents will be reset and the original file content stored "
        "as "
        "session_invalid.json. See error message below for details:\nEOF while parsing a value at line 1 "
        "column 716821",
        "ERROR Could not store the content of session.json as session_invalid.json (No space left on "
        "device): "
        "session.json is kept as it is, and nothing is saved over it until that copy is made."},
       false},
      {"an older layout",
       older,
       "session_old.json",
       {"ERROR Could not store the content of session.json as session_old.json (No space left on device): "
        "session.json is kept as it is, and nothing is saved over it until that copy is made.",
        "INFO Session extrapolated successfully. Old session.json is kept as it is"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tmpfs is mounted for each case and unmounted when disk leaves scope at the end of
    // the iteration.
    SmallFileSystem disk(folder_);
    ASSERT_TRUE(disk.mounted());
    write_file(file(), c.bytes);
    ASSERT_EQ(read_file(file()), c.bytes) << "the session itself fits";
    // Events from the previous case are cleared so the count below covers only this one.
    published_.clear();

    auto m = manager();
    // The invalid case runs on the default session with no clients; the older layout is merged and
    // keeps both headsets.
    EXPECT_EQ(m.client_list().size(), c.paired ? 2u : 0u);
    const std::string not_saved =
        "The session is not saved: the content of session.json could not be stored as " + c.copy +
        " (No space left on device)";
    EXPECT_EQ(logged(), c.load_records);
    // Three changes follow: the lock release, the client list update and set_values; the file must
    // stay untouched through all of them, while two WARN records and two events are expected and
    // set_values returns the same text as its error.
    m.session_mut()->session_settings.video.preferred_fps = 120.0f;
    m.update_client_list("added", A{A::AddIfMissing{{.trusted = true}}});
    auto set = m.set_values(
        pairs_of(R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 90}])"));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().to_string(), not_saved);
    EXPECT_EQ(logged(), (std::vector<std::string>{"WARN " + not_saved, "WARN " + not_saved}));
    // Neither the copy nor any other file may appear next to the kept file.
    EXPECT_EQ(read_file(file()), c.bytes) << "byte for byte";
    EXPECT_EQ(files_in(folder_), std::vector<std::string>{"session.json"});
    EXPECT_EQ(published_.size(), 2u) << "memory and events go on";

    // With room again, the next save first stores the copy, then the session.
    ASSERT_TRUE(disk.grow());
    ASSERT_TRUE(m.set_values(
        pairs_of(R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 72}])")));
    EXPECT_EQ(logged(), std::vector<std::string>{
                            "INFO The earlier content of session.json is now stored as " + c.copy});
    EXPECT_EQ(read_file(folder_ / c.copy), c.bytes);
    EXPECT_EQ(session_in(file()), m.session());
    // The edits made while saving was refused are all in the file now.
    EXPECT_EQ(m.session().session_settings.video.preferred_fps, 120.0f);
    EXPECT_EQ(m.client_list().count("added"), 1u);
    // Once the copy exists the manager no longer keeps the file.
    EXPECT_FALSE(m.kept_file());
  }
}

// Runs `body` in a child process as a user that is neither root nor the file's owner's group,
// so that the permission bits hold for it; returns what the body wrote into the report.
std::string as_another_user(const fs::path& folder, const std::function<std::string()>& body) {
  // As root, the folder and everything in it are handed to this id, so that after the child
  // switches to it the permission bits apply, since root's access passes them by, and the folder
  // stays writable for the rename.
  constexpr uid_t nobody = 65534;
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  }
  int report[2];
  // Failures inside a forked child are not seen by the parent's test run, so the child reports
  // through this pipe and its exit status instead.
  EXPECT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // The group ids are set before the user id because after dropping the user id the process can
    // no longer change its groups; exit code 3 marks that step failing.
    if (::geteuid() == 0 &&
        (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0))
      ::_exit(3);
    // _exit ends the child without running the copied process's exit handlers or static
    // destructors.
    const std::string text = body();
    // Writes can be partial, so the loop continues from where the last write stopped; exit code 4
    // marks a failed write.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(report[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  // The parent closed its write end above, so the read returns 0 once the child exits and its end
  // closes.
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  // The child is reaped and must have exited with 0; a status of 3 or 4 shows which step failed.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return text;
}

// A session file that is there but cannot be read is never replaced: the engine runs on the
// default session, says why, and saves nothing while the file is there. Once the user has moved
// it away, saving goes on.
TEST_F(SessionStorage, AFileThatCannotBeReadIsNeverSavedOver) {
  // Mode 0 removes all permission bits, so a user who is not root cannot open the file.
  const std::string bytes = rec::to_indented_text(paired_session());
  write_file(file(), bytes);
  ASSERT_EQ(::chmod(file().c_str(), 0), 0);
  const std::string report = as_another_user(folder_, [this] {
    std::string out;
    // The manager is built inside the child, as the other user, so the load meets the denied
    // permission.
    auto m = manager();
    out += m.session() == default_session() ? "default session\n" : "another session\n";
    m.session_mut()->session_settings.video.preferred_fps = 120.0f;
    auto set = m.set_values(
        pairs_of(R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 90}])"));
    out += set ? "set_values saved\n" : "set_values: " + set.error().to_string() + "\n";
    // Renaming needs write access to the folder only, not to the file, so the child can move the
    // unreadable file away.
    fs::rename(file(), folder_ / "moved.json");
    m.update_client_list("added", A{A::AddIfMissing{{.trusted = true}}});
    out += session_in(file()) == m.session() ? "saved once moved\n" : "not saved once moved\n";
    // Records logged in the child are not seen by the parent's capture, so they are appended to
    // the report.
    for (const std::string& line : logged()) out += line + "\n";
    return out;
  });
  const std::string not_saved =
      "The session is not saved: session.json could not be read (Permission denied)";
  // The report holds the body's lines first and then the drained records: the load error and a
  // single WARN.
  EXPECT_EQ(report,
            "default session\n"
            "set_values: " +
                not_saved +
                "\n"
                "saved once moved\n"
                "ERROR Failed to read session.json (Permission denied). The engine runs on the default "
                "session and saves nothing over the file.\n"
                "WARN " +
                not_saved + "\n");
  EXPECT_EQ(read_file(folder_ / "moved.json"), bytes) << "byte for byte";
  // After the rename, the update writes a new session.json beside the moved file.
  EXPECT_EQ(files_in(folder_), (std::vector<std::string>{"moved.json", "session.json"}));
}

// ---- changes -----------------------------------------------------------------------------------

TEST_F(SessionStorage, ReleasingTheLockSavesDerivesAndPublishes) {
  // Inside the lock scope neither the file nor the callback sees any change yet.
  auto m = manager();
  {
    SessionLock lock = m.session_mut();
    lock->session_settings.video.preferred_fps = 120.0f;
    lock->client_connections["quest"] = entry("Quest", true);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(published_.empty());
  }
  // The settings are derived again from the session when the lock is released.
  EXPECT_EQ(m.settings().video.preferred_fps, 120.0f);
  EXPECT_EQ(session_in(file()), m.session());
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0], m.session());
  // The file is exactly the indented text form of the session.
  EXPECT_EQ(read_file(file()), rec::to_indented_text(m.session()));
}

TEST_F(SessionStorage, SetValues) {
  // Each case is a JSON array of path and value pairs and the expected error text.
  struct Case {
    std::string name;
    std::string pairs;
    std::string error;  // empty: success
  };
  // The shared path prefix down to the video settings, ending in a comma so another segment can
  // follow.
  const std::string video = R"({"Name": "session_settings"}, {"Name": "video"}, )";
  // Any case with an error must leave the session, the file and the events untouched; the last
  // case shows that a failure in a later pair also undoes an earlier pair that would have
  // succeeded.
  const Case cases[] = {
      {"a setting",
       R"([{"path": [)" + video +
           R"({"Name": "preferred_fps"}], "value": 72.0},)"
           R"( {"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 72}])",
       ""},
      {"a key the object lacks", R"([{"path": [)" + video + R"({"Name": "fps \"x\""}], "value": 72.0}])",
       R"(From path [Name("session_settings"), Name("video"), Name("fps \"x\"")]: segment "fps "x"" not found)"},
      {"an index past the end",
       R"([{"path": [)" + video +
           R"({"Name": "mediacodec_extra_options"}, {"Name": "content"}, {"Index": 99}],)"
           R"( "value": 1}])",
       R"(From path [Name("session_settings"), Name("video"), Name("mediacodec_extra_options"), Name("content"), )"
       R"(Index(99)]: segment [99] not found)"},
      {"an index into an object", R"([{"path": [{"Name": "openvr_config"}, {"Index": 0}], "value": 1}])",
       R"(From path [Name("openvr_config"), Index(0)]: segment [0] not found)"},
      {"a value the session cannot hold",
       R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": -1}])",
       "invalid value: integer `-1`, expected u32"},
      {"a later pair fails: nothing changes",
       R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 90},)"
       R"( {"path": [{"Name": "nothing"}], "value": {"a": [1, null]}}])",
       R"(From path [Name("nothing")]: segment "nothing" not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file and a fresh manager, which loads the default session.
    fs::remove(file());
    published_.clear();
    auto m = manager();
    const SessionConfig before = m.session();
    auto set = m.set_values(pairs_of(c.pairs));
    if (!c.error.empty()) {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().to_string(), c.error);
      // A failed set_values changes nothing in memory, writes no file and publishes nothing.
      EXPECT_EQ(m.session(), before);
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_TRUE(published_.empty());
      continue;
    }
    ASSERT_TRUE(set) << set.error().to_string();
    // The one successful case sets both the frame rate and the refresh rate to 72, and the derived
    // settings follow.
    EXPECT_EQ(m.session().session_settings.video.preferred_fps, 72.0f);
    EXPECT_EQ(m.settings().video.preferred_fps, 72.0f);
    EXPECT_EQ(m.session().openvr_config.refresh_rate, 72u);
    EXPECT_EQ(session_in(file()), m.session());
    EXPECT_EQ(published_.size(), 1u);
  }

  // The empty path stands for the whole session.
  auto m = manager();
  // With an empty path, the value is the whole session and replaces it.
  SessionConfig replacement = paired_session();
  ASSERT_TRUE(
      m.set_values(pairs_of(R"([{"path": [], "value": )" + rec::to_compact_text(replacement) + "}]")));
  EXPECT_EQ(m.session(), replacement);

  // A save that fails is reported; memory keeps the change and nothing is published.
  published_.clear();
  // Removing the folder makes the save fail; the detailed error names the path being saved, while
  // the in-memory change stays.
  fs::remove_all(folder_);
  auto unsaved = m.set_values(
      pairs_of(R"([{"path": [{"Name": "openvr_config"}, {"Name": "refresh_rate"}], "value": 90}])"));
  ASSERT_FALSE(unsaved);
  EXPECT_NE(unsaved.error().detailed().find("saving " + file().string()), std::string::npos)
      << unsaved.error().detailed();
  EXPECT_EQ(m.session().openvr_config.refresh_rate, 90u);
  EXPECT_TRUE(published_.empty());
}

TEST_F(SessionStorage, ClientListActions) {
  // a is an IPv4 and b an IPv6 address; the duplicate a in the first case collapses in the set.
  const IpAddress a = IpAddress::v4(10, 0, 0, 1), b = *IpAddress::parse("fe80::1");
  struct Case {
    std::string name;
    std::string hostname;
    A action;
    // changed tells whether the action saves and publishes; check, when given, inspects the list
    // afterwards.
    bool changed;
    std::function<void(const ClientConnections&)> check = nullptr;
  };
  // From the table: a display name equal to the current one and a trust of a trusted entry still
  // save, while an unchanged connection state, an unchanged current address, adding an existing
  // name and any action on an unknown name do not.
  const Case cases[] = {
      {"add a new name", "new", A{A::AddIfMissing{{.trusted = true, .manual_ips = {a, b, a}}}}, true,
       [&](const ClientConnections& c) {
         const auto& added = c.at("new");
         EXPECT_EQ(added.display_name, "Unknown");
         EXPECT_FALSE(added.current_ip);
         EXPECT_EQ(added.manual_ips, (orvo_session::IpAddressSet{a, b}));
         EXPECT_TRUE(added.trusted);
         EXPECT_EQ(added.connection_state, ConnectionState::Disconnected);
       }},
      {"add a known name, though untrusted", "known",
       A{A::AddIfMissing{{.trusted = false, .manual_ips = {a}}}}, false},
      {"display name", "known", A{A::SetDisplayName{"Quest"}}, true,
       [](const ClientConnections& c) { EXPECT_EQ(c.at("known").display_name, "Quest"); }},
      {"display name, unchanged", "known", A{A::SetDisplayName{"Known"}}, true},
      {"trust, already trusted", "known", A{A::Trust{}}, true},
      {"trust", "untrusted", A{A::Trust{}}, true,
       [](const ClientConnections& c) { EXPECT_TRUE(c.at("untrusted").trusted); }},
      {"manual addresses", "known", A{A::SetManualIps{{b, b}}}, true,
       [&](const ClientConnections& c) {
         EXPECT_EQ(c.at("known").manual_ips, orvo_session::IpAddressSet{b});
       }},
      {"remove", "known", A{A::RemoveEntry{}}, true,
       [](const ClientConnections& c) { EXPECT_EQ(c.count("known"), 0u); }},
      {"current address", "known", A{A::UpdateCurrentIp{a}}, true,
       [&](const ClientConnections& c) { EXPECT_EQ(c.at("known").current_ip, a); }},
      {"current address, unchanged", "known", A{A::UpdateCurrentIp{std::nullopt}}, false},
      {"state", "known", A{A::SetConnectionState{ConnectionState::Streaming}}, true,
       [](const ClientConnections& c) {
         EXPECT_EQ(c.at("known").connection_state, ConnectionState::Streaming);
       }},
      {"state, unchanged", "known", A{A::SetConnectionState{ConnectionState::Disconnected}}, false},
      {"an unknown name", "nobody", A{A::Trust{}}, false},
      {"an unknown name, removed", "nobody", A{A::RemoveEntry{}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = manager();
    {
      auto lock = m.session_mut();
      lock->client_connections = {{"known", entry("Known", true)}, {"untrusted", entry("Untrusted", false)}};
    }
    fs::remove(file());
    published_.clear();
    const Settings settings_before = m.settings();
    m.update_client_list(c.hostname, c.action);
    EXPECT_EQ(fs::exists(file()), c.changed) << "saved";
    EXPECT_EQ(published_.size(), c.changed ? 1u : 0u);
    if (c.changed) {
      EXPECT_EQ(session_in(file()), m.session());
      EXPECT_EQ(published_[0], m.session());
    }
    if (c.check) c.check(m.client_list());
    // No client list action changes the derived settings.
    EXPECT_EQ(m.settings(), settings_before);
  }
}

TEST_F(SessionStorage, CleaningTheClientListAtStart) {
  auto m = manager();
  {
    auto lock = m.session_mut();
    // The 3000 untrusted entries are there to be dropped by the cleaning, together with the
    // untrusted stranger.
    lock->client_connections = {{"streaming", entry("Streaming", true, ConnectionState::Streaming)},
                                {"stranger", entry("Stranger", false)},
                                {"idle", entry("Idle", true)}};
    lock->client_connections["streaming"].current_ip = IpAddress::v4(192, 168, 1, 25);
    // Names heard on the network and never trusted pile up over many runs.
    for (int i = 0; i < 3000; ++i)
      lock->client_connections["announced" + std::to_string(i)] = entry("Unknown", false);
  }
  published_.clear();
  m.clean_client_list();
  // Only the trusted entries remain, each reset to Disconnected with no current address.
  EXPECT_EQ(m.client_hostnames(), (std::vector<std::string>{"idle", "streaming"}));
  for (const auto& [name, client] : m.client_list()) {
    EXPECT_EQ(client.connection_state, ConnectionState::Disconnected) << name;
    EXPECT_FALSE(client.current_ip) << name;
  }
  // One save and one event for all the changes, however many entries there were.
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(session_in(file()), m.session());
}

// A trust that discovery alone gave lives in memory only: "session.json" holds the entry untrusted,
// in the form every engine reads, and the server core's start drops it as any untrusted one. A
// person's trust, or the engine setting the headset Streaming (a completed handshake), makes it a
// trust like any other; discovery never takes over a trust it did not give.
TEST_F(SessionStorage, ATrustOnlyDiscoveryGaveIsNotSaved) {
  auto m = manager();
  // The add and the trust go as one batch, both made by discovery; AddIfMissing{{false, {}}} adds
  // the entry untrusted with no addresses.
  const auto announced_and_trusted = [&](const std::string& name) {
    m.update_client_list(
        std::vector<ClientListEdit>{{name, A{A::AddIfMissing{{false, {}}}}, ClientEditor::Discovery},
                                    {name, A{A::Trust{}}, ClientEditor::Discovery}});
  };
  announced_and_trusted("announced");
  announced_and_trusted("paired");
  // A person's trust after discovery's makes it a trust that is saved.
  m.update_client_list("paired", A{A::Trust{}}, ClientEditor::Person);
  announced_and_trusted("streamed");
  // Setting the headset Streaming also turns the discovery-only trust into a saved one.
  m.update_client_list("streamed", A{A::SetConnectionState{ConnectionState::Streaming}});
  m.update_client_list("added", A{A::AddIfMissing{{true, {}}}}, ClientEditor::Person);
  // A trust from discovery on an entry a person already trusted does not make it discovery-only.
  m.update_client_list("added", A{A::Trust{}}, ClientEditor::Discovery);
  for (const auto& [name, client] : m.client_list()) EXPECT_TRUE(client.trusted) << name;
  EXPECT_TRUE(m.discovered_only("announced"));
  EXPECT_FALSE(m.discovered_only("paired"));
  EXPECT_FALSE(m.discovered_only("streamed"));

  // The file matches stored_session(), which differs from the in-memory session only in the trust
  // of "announced".
  auto saved = session_in(file());
  ASSERT_TRUE(saved) << "the saved session no longer reads";
  EXPECT_EQ(*saved, m.stored_session());
  EXPECT_FALSE(saved->client_connections.at("announced").trusted);
  saved->client_connections.at("announced").trusted = true;
  EXPECT_EQ(*saved, m.session()) << "only that trust is left out";

  // Cleaning drops "announced" as untrusted in the stored form, and the file follows.
  m.clean_client_list();
  EXPECT_EQ(m.client_hostnames(), (std::vector<std::string>{"added", "paired", "streamed"}));
  EXPECT_EQ(session_in(file()), m.session());
}

// ---- audio devices ------------------------------------------------------------------------------

TEST_F(SessionStorage, AudioDevicesByDirection) {
  // Devices with output channels are listed as outputs and those with input channels as inputs, in
  // the host's order; the one without a name appears in neither list, and "Headset" appears in
  // both.
  auto host = std::make_shared<orvo_audio::NullAudioHost>(std::vector<orvo_audio::DeviceInfo>{
      {.name = "CABLE Input", .output_channels = 2},
      {.name = std::nullopt, .output_channels = 2, .input_channels = 1},  // a name that cannot be read
      {.name = "Headset", .output_channels = 2, .input_channels = 1},
      {.name = "CABLE Output", .input_channels = 2},
      {.name = "Speakers", .output_channels = 6},
  });
  // A manager without a path is enough, since listing devices does not touch the session.
  const ServerSessionManager m(std::nullopt);
  auto list = m.get_audio_devices_list(host);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->output, (std::vector<std::string>{"CABLE Input", "Headset", "Speakers"}));
  EXPECT_EQ(list->input, (std::vector<std::string>{"Headset", "CABLE Output"}));

  // The host's failure text comes back unchanged as the error.
  host->fail_devices("no audio server");
  auto failed = m.get_audio_devices_list(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no audio server");
}

// ---- crashes -----------------------------------------------------------------------------------

// One round of edits as the crash test's child makes them.
void edit_clients(ServerSessionManager& m, unsigned i) {
  // The state alternates between Streaming and Disconnected with i, and a display name set always
  // counts as a change, so both calls save in every round.
  m.update_client_list("quest3.manual", A{A::SetDisplayName{"Quest " + std::to_string(i)}});
  m.update_client_list("client.wired", A{A::SetConnectionState{i % 2 ? ConnectionState::Streaming
                                                                     : ConnectionState::Disconnected}});
}

// A process that changes the session as fast as it can is killed at random moments, many times:
// whenever it dies, "session.json" is a whole session with the trusted headsets.
TEST_F(SessionStorage, AKillDuringASaveNeverLeavesABrokenFile) {
  write_file(file(), rec::to_indented_text(paired_session()));
  // Kills fall within the first few rounds of edits after the child is ready, whatever this
  // build's speed.
  std::chrono::microseconds round_time{};
  {
    // The probe times five rounds on the real file to get the mean duration of one round on this
    // machine.
    ServerSessionManager probe(file());
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < 5; ++i) edit_clients(probe, i);
    round_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 5;
  }
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Delays are uniform between 0 and twice a round; for example a 400 microsecond round gives
  // kills within 800 microseconds of the child being ready.
  std::uniform_int_distribution<std::int64_t> delay_us(0, 2 * round_time.count());
  constexpr int rounds = 100;
  int interrupted = 0;  // rounds that left a temporary file: killed between its creation and the rename
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    // The child writes one byte after its manager has loaded the file, so the delay starts from
    // the saves and not from process start.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ServerSessionManager saving(file());
      const char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      // The loop never ends; the WIFSIGNALED check below confirms the child died from the kill.
      for (unsigned i = 0;; ++i) edit_clients(saving, i);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    kyv::test::pace(std::chrono::microseconds(delay_us(random)));  // a moment of the saves to kill it at
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was still saving";

    // Whatever moment the kill hit, the file must read as a whole session with both headsets; the
    // seed is printed so a failing round can be replayed.
    const auto session = session_in(file());
    ASSERT_TRUE(session) << "round " << round << ", seed " << seed << ":\n" << read_file(file());
    ASSERT_EQ(session->client_connections.size(), 2u);
    EXPECT_TRUE(session->client_connections.at("client.wired").trusted);
    EXPECT_TRUE(session->client_connections.at("quest3.manual").display_name.starts_with("Quest"));
    // Any other file must be a temporary left between its creation and the rename; it is counted
    // and removed so the next round starts clean.
    for (const std::string& name : files_in(folder_)) {
      if (name == "session.json") continue;
      EXPECT_TRUE(name.starts_with(".session.json.")) << name;  // never a copy set aside
      ++interrupted;
      fs::remove(folder_ / name);
    }
  }
  // The summary and the recorded property show how many kills landed inside a save.
  std::cout << "killed " << rounds << " times within " << 2 * round_time.count() << " us of the first edit, "
            << interrupted << " of them inside a save (seed " << seed << ")\n";
  RecordProperty("interrupted_saves", interrupted);
}

}  // namespace
}  // namespace orvo_server_io
