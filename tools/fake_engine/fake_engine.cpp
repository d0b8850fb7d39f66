// A stand-in for the engine library: exports the eleven kyv_orvo_ functions, plays engine events
// from a script and records every call it receives. See README.md for the script and the record.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

// The declarations, so that every definition below is checked against the interface's one list.
#include "kyv/engine_interface.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// One scripted step: an event line to deliver, or a pause before the next one.
struct Step {
  // Empty for a pause step.
  std::string line;
  // Nonzero only for sleep steps; poll treats any step with a positive pause as a pause, not a
  // line.
  std::chrono::milliseconds pause{0};
  bool oversized = false;
};

// Every export but path_id runs under this lock, as in the real engine.
std::mutex lock;

// Process-wide state, filled from the environment on the first export call (see loaded) and
// touched only under lock afterwards.
struct State {
  bool loaded = false;
  // True from a successful init until stop; while false, poll returns -1, audio fails, and the
  // other records report it in their engine field.
  bool engine = false;
  // Results the script can force to false with lines such as "init false"; prepare and
  // enable_audio also fail on a null folder.
  bool prepare_result = true;
  bool init_result = true;
  bool enable_audio_result = true;
  bool audio_result = true;
  std::deque<Step> steps;
  // Set when poll reaches a sleep step; until this instant, poll returns 0.
  std::optional<Clock::time_point> pause_until;
  std::string record_path;
  // Polls that returned 0, reported in the stop record and never reset.
  std::uint64_t empty_polls = 0;
  std::uint64_t video_bytes = 0;  // offset of the next payload in <record>.h264
  std::uint64_t audio_bytes = 0;  // offset in <record>.pcm
};

State& state() {
  static State s;
  return s;
}

// The 64-bit FNV-1a hash, used both by path_id and by $id() expansion, so ids written into a
// script equal the ids path_id returns.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// "$id(<path>)" inside a scripted line becomes the decimal id of that input path.
std::string expand_ids(std::string line) {
  // The search resumes after the inserted digits, so an id is never scanned again; "a $id(x) b"
  // becomes "a " followed by the hash of "x" and " b".
  for (std::size_t at = line.find("$id("); at != std::string::npos; at = line.find("$id(", at)) {
    const std::size_t end = line.find(')', at);
    // An unclosed "$id(" ends the expansion and leaves the rest of the line as written.
    if (end == std::string::npos) break;
    const std::string id = std::to_string(fnv1a(std::string_view(line).substr(at + 4, end - at - 4)));
    line.replace(at, end + 1 - at, id);
    at += id.size();
  }
  return line;
}

// Only the exact word counts: "False" or "false " leaves the result true.
bool word_is_false(const std::string& rest) {
  return rest == "false";
}

// Without KYV_FAKE_ENGINE_SCRIPT, or with a file that cannot be read, there are no steps, and
// every poll returns 0 once the engine is running.
void load_script(State& s) {
  const char* path = std::getenv("KYV_FAKE_ENGINE_SCRIPT");
  if (path == nullptr) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line without a space has the whole line as its word and an empty rest.
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "prepare") {
      s.prepare_result = !word_is_false(rest);
    } else if (word == "init") {
      s.init_result = !word_is_false(rest);
    } else if (word == "enable_audio") {
      s.enable_audio_result = !word_is_false(rest);
    } else if (word == "audio") {
      s.audio_result = !word_is_false(rest);
    } else if (word == "sleep") {
      // A non-numeric or zero count gives a step with no pause and an empty line, which poll
      // delivers as a zero-length result.
      s.steps.push_back({"", std::chrono::milliseconds(std::atoll(rest.c_str())), false});
    } else if (word == "repeat") {
      // "repeat N LINE" queues N copies of LINE. Without a second word, gap is npos, npos + 1
      // wraps to 0, and the count text itself becomes the line.
      const std::size_t gap = rest.find(' ');
      const long count = std::atol(rest.substr(0, gap).c_str());
      for (long i = 0; i < count; ++i) s.steps.push_back({expand_ids(rest.substr(gap + 1)), {}, false});
    } else if (word == "raw") {
      // Delivered exactly as written, without $id() expansion.
      s.steps.push_back({rest, {}, false});
    } else if (word == "oversized") {
      // A line of N 'x' characters; any capacity of N or less makes poll return -2.
      s.steps.push_back({std::string(std::strtoul(rest.c_str(), nullptr, 10), 'x'), {}, true});
    } else {
      // Any other line, its first word included, is an event line after $id() expansion.
      s.steps.push_back({expand_ids(line), {}, false});
    }
  }
}

// Both environment variables are read once, on the first call; every caller holds lock at that
// point.
State& loaded() {
  State& s = state();
  if (!s.loaded) {
    s.loaded = true;
    if (const char* record = std::getenv("KYV_FAKE_ENGINE_RECORD")) s.record_path = record;
    load_script(s);
  }
  return s;
}

void append(const std::string& path, const void* data, std::size_t length) {
  // Opened and closed on each call; O_APPEND puts every write at the current end, and a file that
  // cannot be opened silently drops the data.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    // Short writes are continued; an error or a zero write drops the remainder.
    if (n <= 0) break;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// One line per call, written at once so a crash of the caller loses nothing.
void record(const State& s, json entry) {
  // Without KYV_FAKE_ENGINE_RECORD, nothing is recorded.
  if (s.record_path.empty()) return;
  const std::string line = entry.dump() + "\n";
  append(s.record_path, line.data(), line.size());
}

// Null becomes an empty string, so the record always holds a string.
std::string text_or_null(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

// The payload goes to <record>.h264 (configs and frames in call order, so the file is one Annex-B
// stream) and its place there into the record line.
void record_payload(State& s, json entry, const char* suffix, std::uint64_t& offset, const std::uint8_t* data,
                    std::size_t length) {
  // Offset and length are recorded even when nothing is written, but the offset advances only on a
  // write: after a 30-byte config and a 1000-byte frame, the next payload's offset is 1030.
  entry["offset"] = offset;
  entry["length"] = length;
  if (!s.record_path.empty() && data != nullptr) {
    append(s.record_path + suffix, data, length);
    offset += length;
  }
  record(s, std::move(entry));
}

}  // namespace

// The record holds the scripted result; the return value also requires a non-null folder.
bool kyv_orvo_prepare(const char* session_folder, bool wired) {
  std::lock_guard guard(lock);
  State& s = loaded();
  record(s, {{"call", "prepare"},
             {"session", text_or_null(session_folder)},
             {"wired", wired},
             {"result", s.prepare_result}});
  return session_folder != nullptr && s.prepare_result;
}

bool kyv_orvo_init(const char* config_folder, const char* log_folder) {
  std::lock_guard guard(lock);
  State& s = loaded();
  // Succeeds only while no engine is running, so a second init before stop returns false.
  const bool ok = config_folder != nullptr && log_folder != nullptr && !s.engine && s.init_result;
  record(s, {{"call", "init"},
             {"config", text_or_null(config_folder)},
             {"log", text_or_null(log_folder)},
             {"result", ok}});
  s.engine = ok;
  return ok;
}

// Only recorded; the engine flag is unchanged.
void kyv_orvo_start() {
  std::lock_guard guard(lock);
  State& s = loaded();
  record(s, {{"call", "start"}, {"engine", s.engine}});
}

// Returns -1 for bad arguments or no engine, 0 when no line is due, -2 when the line does not fit,
// and otherwise the line's length without its terminating NUL.
int64_t kyv_orvo_poll(char* buffer, size_t capacity) {
  std::unique_lock guard(lock);
  State& s = loaded();
  if (buffer == nullptr || capacity <= 1 || !s.engine) return -1;
  const auto wait_empty = [&] {
    ++s.empty_polls;
    // Sleeps for 1 ms while holding the lock, so a caller that polls in a loop does not spin; the
    // other exports wait meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  };
  if (s.pause_until) {
    if (Clock::now() < *s.pause_until) return wait_empty();
    s.pause_until.reset();
  }
  // Returns on its first pass: a sleep step is consumed, its pause begins, and this poll returns
  // 0. "sleep 50" keeps polls at 0 for about 50 ms before the next line.
  while (!s.steps.empty() && s.steps.front().pause.count() > 0) {
    s.pause_until = Clock::now() + s.steps.front().pause;
    s.steps.pop_front();
    return wait_empty();
  }
  if (s.steps.empty()) return wait_empty();

  const Step step = std::move(s.steps.front());
  s.steps.pop_front();
  // The step has already been popped, so a line that does not fit is lost and not retried. A
  // 10-character line needs a capacity of 11.
  if (step.line.size() + 1 > capacity) {
    record(s, {{"call", "poll"}, {"result", -2}, {"length", step.line.size()}});
    return -2;
  }
  std::memcpy(buffer, step.line.c_str(), step.line.size() + 1);
  record(s, {{"call", "poll"}, {"result", step.line.size()}, {"event", step.line}});
  return static_cast<int64_t>(step.line.size());
}

// A null path returns 0 before the lock is taken and without a record.
uint64_t kyv_orvo_path_id(const char* path) {
  if (path == nullptr) return 0;
  std::lock_guard guard(lock);
  State& s = loaded();
  const std::uint64_t id = fnv1a(path);
  record(s, {{"call", "path_id"}, {"path", path}, {"id", std::to_string(id)}});
  return id;
}

void kyv_orvo_config(const uint8_t* data, size_t length) {
  std::lock_guard guard(lock);
  State& s = loaded();
  // Config and video share video_bytes and the .h264 file, so the file holds both in call order.
  record_payload(s, {{"call", "config"}, {"engine", s.engine}}, ".h264", s.video_bytes, data, length);
}

void kyv_orvo_video(uint64_t timestamp_ns, const uint8_t* data, size_t length, bool key_frame) {
  std::lock_guard guard(lock);
  State& s = loaded();
  // Recorded even without a running engine; the engine field shows whether one was running.
  record_payload(
      s, {{"call", "video"}, {"timestamp", timestamp_ns}, {"key_frame", key_frame}, {"engine", s.engine}},
      ".h264", s.video_bytes, data, length);
}

void kyv_orvo_haptics(uint32_t hand, uint64_t duration_ns, float frequency, float amplitude) {
  std::lock_guard guard(lock);
  State& s = loaded();
  record(s, {{"call", "haptics"},
             {"hand", hand},
             {"duration", duration_ns},
             {"frequency", frequency},
             {"amplitude", amplitude}});
}

void kyv_orvo_stop() {
  std::lock_guard guard(lock);
  State& s = loaded();
  // Reports the empty-poll total so far; the total is not reset.
  record(s, {{"call", "stop"}, {"engine", s.engine}, {"empty_polls", s.empty_polls}});
  s.engine = false;
}

bool kyv_orvo_enable_audio(const char* session_folder) {
  std::lock_guard guard(lock);
  State& s = loaded();
  record(s, {{"call", "enable_audio"},
             {"session", text_or_null(session_folder)},
             {"result", s.enable_audio_result}});
  // Does not require a running engine.
  return session_folder != nullptr && s.enable_audio_result;
}

#ifndef KYV_FAKE_ENGINE_WITHOUT_AUDIO
bool kyv_orvo_audio(const uint8_t* data, size_t length) {
  std::lock_guard guard(lock);
  State& s = loaded();
  // Accepts 1 to 19,200 bytes in a multiple of four: 19,200 passes, while 6 or 19,204 fails.
  const bool valid = data != nullptr && length > 0 && length <= 19'200 && length % 4 == 0;
  const bool ok = valid && s.engine && s.audio_result;
  // A rejected call is still recorded, with length 0 and the current offset, and nothing is
  // written.
  record_payload(s, {{"call", "audio"}, {"result", ok}}, ".pcm", s.audio_bytes, ok ? data : nullptr,
                 ok ? length : 0);
  return ok;
}
#endif
