/*
 * Runs the engine library without a game. start binds the library, sets up an x264 session,
 * prepares and edits the session file, then starts the engine. run polls the engine's event lines,
 * counts them by kind, and for each round's newest tracking timestamp renders a moving test
 * pattern and encodes it. The encoder's callback then hands parameter sets and frames back to the
 * engine. State is shared between run's thread and that callback: counts under the mutex,
 * in_flight as an atomic. stop drains the encoder before stopping the engine, and the destructor
 * calls it.
 */
#include "engine_driver/engine_driver.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "atomic_write.hpp"
#include "encoder.hpp"
#include "engine_binding.hpp"
#include "kyv/contract.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "x264_session.hpp"

namespace engine_driver {

namespace {

// Size of the reused buffer that each poll fills with one line; poll returns that line's length.
constexpr std::size_t POLL_CAPACITY = 65536;
// Caps the lines read in one round, so a steady flow of events cannot hold off rendering; each
// round renders at most one frame.
constexpr int LINES_PER_ROUND = 64;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The edits a test needs on top of the session preparation's own.
orvo::Result<void> edit_session(const DriverOptions& options) {
  const auto path = options.session_folder / kyv::contract::kSessionFile;
  std::error_code ec;
  // Without preparation and without an existing file, the edits start from an empty object and
  // build the whole settings tree below.
  if (!options.prepare && !std::filesystem::exists(path, ec)) {
    std::filesystem::create_directories(options.session_folder, ec);
    if (auto written = orvo::write_file_atomically(path, "{}"); written)
      return orvo::fail("cannot write " + path.string() + ": " + written.message());
  }
  // When preparation ran, this is the file api.prepare wrote; the edits go on top of it.
  auto session = orvo::json::parse(read_text(path));
  if (!session) return orvo::fail("the session does not read: " + session.error().text());
  auto& video = (*session)["session_settings"]["video"];
  auto& connection = (*session)["session_settings"]["connection"];
  // The eye size as the preparation writes it for the variable's value (both view sizes square, of
  // the eye size), given here directly: the engine's export reads it from the environment, which
  // the driver leaves alone, as it may share its process with threads that read it.
  for (const char* view : {"transcoding_view_resolution", "emulated_headset_view_resolution"}) {
    auto& size = video[view];
    size["variant"] = "Absolute";
    // Width is a plain number but height is a set/content pair; for an eye size of 960 this gives
    // width 960 and height {"set": true, "content": 960}.
    size["Absolute"]["width"] = options.eye_size;
    size["Absolute"]["height"] = {{"set", true}, {"content", options.eye_size}};
  }
  if (!options.prepare) {
    // The rest of what the preparation writes and the connection depends on.
    video["preferred_fps"] = 72.0;
    video["preferred_codec"]["variant"] = "H264";
    connection["stream_protocol"]["variant"] = "Tcp";
  }
  // Optional overrides come after the defaults above, so a given stream_protocol replaces the
  // "Tcp" default.
  if (options.stream_port) connection["stream_port"] = *options.stream_port;
  if (options.stream_protocol) connection["stream_protocol"]["variant"] = *options.stream_protocol;
  connection["client_discovery"]["content"]["auto_trust_clients"] = options.auto_trust_clients;
  if (options.emulation_mode) {
    auto& controllers = (*session)["session_settings"]["headset"]["controllers"];
    controllers["enabled"] = true;
    controllers["content"]["emulation_mode"]["variant"] = *options.emulation_mode;
  }
  // Each manual client is trusted, disconnected and reachable at its one address; a repeated name
  // overwrites the earlier entry.
  for (const auto& [name, address] : options.manual_clients) {
    auto& clients = (*session)["client_connections"];
    clients[name] = orvo::json::Value{{"display_name", name},
                                      {"current_ip", nullptr},
                                      {"manual_ips", {address}},
                                      {"trusted", true},
                                      {"connection_state", "Disconnected"}};
  }
  if (auto ec = orvo::write_file_atomically(
          path, orvo::json::print(*session, orvo::json::TextWriter::Layout::Indented));
      ec)
    return orvo::fail("cannot write " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace

// Heap-allocated and owned through the driver's pointer, so the encoder callback's reference to it
// stays valid after start returns.
struct EngineDriver::State {
  DriverOptions options;
  kyv::streamer::EngineApi api{};
  bool engine_running = false;
  std::unique_ptr<kyv::encoder::CompressionSession> session;
  std::atomic<int> in_flight{0};
  mutable std::mutex mutex;
  DriverCounts counts;
  std::vector<char> buffer = std::vector<char>(POLL_CAPACITY);
  // Advanced by each render, so consecutive frames differ and the encoder has motion to code.
  std::uint32_t pattern = 0;

  // Called on the encoder's thread, as the streamer's encoder output is.
  void deliver(std::uint64_t timestamp, int status, const kyv::encoder::EncodedSample* sample) {
    // Decremented before any early return, so a failed or empty sample still frees a slot;
    // otherwise in_flight would stay at 2 and render would skip every sample.
    in_flight.fetch_sub(1);
    if (status != 0 || sample == nullptr || !sample->data_ready) return;
    // A sample without a not_sync flag counts as a key frame.
    const bool key_frame = !sample->not_sync.value_or(false);
    if (key_frame) {
      std::vector<std::uint8_t> config;
      // Sends at most the first two parameter sets, each prefixed with a 0,0,0,1 start code, as
      // the config ahead of the key frame's video.
      for (std::size_t i = 0; i < 2 && i < sample->parameter_sets.size(); ++i) {
        config.insert(config.end(), {0, 0, 0, 1});
        config.insert(config.end(), sample->parameter_sets[i].begin(), sample->parameter_sets[i].end());
      }
      api.config(config.data(), config.size());
    }
    // Converts length-prefixed units to start-code form; a failed or empty conversion is dropped
    // without being counted.
    auto frame = kyv::encoder::annex_b_from_length_prefixed(sample->data);
    if (!frame || frame->empty()) return;
    api.video(timestamp, frame->data(), frame->size(), key_frame);
    std::lock_guard lock(mutex);
    ++counts.frames_delivered;
  }

  // A frame "rendered" for the sample of `timestamp`: a pattern that moves from frame to frame.
  // Returns whether it went to the encoder.
  bool render(std::uint64_t timestamp, bool key_frame) {
    // At most two frames in flight, as the hardware session allows; a busy encoder skips a sample.
    if (in_flight.load() >= 2) {
      std::lock_guard lock(mutex);
      ++counts.frames_skipped;
      return false;
    }
    auto buffer = session->create_pixel_buffer();
    if (!buffer) return false;
    // Both eyes sit side by side, so an eye size of 960 gives a 1920 by 960 frame.
    const std::uint32_t width = 2 * options.eye_size, height = options.eye_size;
    ++pattern;
    for (std::uint32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(buffer->base_address() + y * buffer->bytes_per_row());
      // The grey level follows row and pattern: for y = 0 and pattern 1 it is 0x010101. The x term
      // is XORed into the low byte.
      const std::uint32_t shade = ((y + pattern) & 0xFF) * 0x010101u;
      for (std::uint32_t x = 0; x < width; ++x) row[x] = 0xFF000000u | (shade ^ ((x + 2 * pattern) & 0xFF));
    }
    // Counted before the call because the callback may run and decrement before encode_frame
    // returns; the count is undone if submission fails.
    in_flight.fetch_add(1);
    if (!session->encode_frame(std::move(buffer), timestamp, key_frame, timestamp)) {
      in_flight.fetch_sub(1);
      return false;
    }
    std::lock_guard lock(mutex);
    ++counts.frames_submitted;
    return true;
  }
};

EngineDriver::EngineDriver(std::unique_ptr<State> state) : state_(std::move(state)) {}

EngineDriver::~EngineDriver() {
  stop();
}

orvo::Result<std::unique_ptr<EngineDriver>> EngineDriver::start(DriverOptions options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  State& s = *state;
  auto api = kyv::streamer::bind_engine(s.options.engine_library, stderr);
  if (!api) return orvo::fail("cannot bind the engine library " + s.options.engine_library);
  s.api = *api;

  auto session = kyv::encoder::x264::create_session(
      {2 * s.options.eye_size, s.options.eye_size},
      [&s](std::uint64_t reference, int status, const kyv::encoder::EncodedSample* sample) {
        s.deliver(reference, status, sample);
      });
  if (!session) return orvo::fail("the encoder session does not start: " + std::to_string(session.error()));
  s.session = std::move(*session);
  s.session->set_properties({});
  if (!s.session->prepare()) return orvo::fail("the encoder session does not prepare");

  const std::string folder = s.options.session_folder.string();
  // Preparation runs only when asked, and before edit_session, so the edits land on the prepared
  // file.
  if (s.options.prepare && !s.api.prepare(folder.c_str(), false))
    return orvo::fail("kyv_orvo_prepare failed");
  if (auto edited = edit_session(s.options); !edited) return std::unexpected(edited.error());
  // Called after the edits so the engine reads the edited session.
  if (!s.api.init(folder.c_str(), folder.c_str())) return orvo::fail("kyv_orvo_init failed");
  s.engine_running = true;
  s.api.start();
  return std::unique_ptr<EngineDriver>(new EngineDriver(std::move(state)));
}

void EngineDriver::run(std::chrono::milliseconds duration, const std::atomic<bool>* stop) {
  State& s = *state_;
  const auto end = std::chrono::steady_clock::now() + duration;
  bool key_frame_requested = false;
  // A null stop pointer means the loop runs for the whole duration.
  while (std::chrono::steady_clock::now() < end && !(stop && stop->load())) {
    std::optional<std::uint64_t> newest_sample;
    for (int i = 0; i < LINES_PER_ROUND; ++i) {
      const std::int64_t n = s.api.poll(s.buffer.data(), s.buffer.size());
      // A result below 1 means there is no line now, which ends this round's reading.
      if (n < 1) break;
      std::string line(s.buffer.data(), static_cast<std::size_t>(n));
      if (s.options.on_line) s.options.on_line(line);
      auto event = orvo::json::parse(line);
      // Lines that are not JSON objects with a string event still reach on_line but are not
      // counted.
      if (!event || !event->is_object() || !event->contains("event") || !(*event)["event"].is_string())
        continue;
      const std::string kind = (*event)["event"].get<std::string>();
      {
        std::lock_guard lock(s.mutex);
        ++s.counts.lines[kind];
      }
      // Later tracking lines overwrite earlier ones, so only the round's newest timestamp is
      // rendered.
      if (kind == "tracking" && event->contains("timestamp") && (*event)["timestamp"].is_number_unsigned())
        newest_sample = (*event)["timestamp"].get<std::uint64_t>();
      // The headset asks for a key frame: the next frame is one, as the streamer does it.
      if (kind == "idr") key_frame_requested = true;
    }
    // A key frame request stays pending until a render is accepted; a skipped or failed render
    // keeps it for the next round.
    if (newest_sample && s.render(*newest_sample, key_frame_requested)) key_frame_requested = false;
  }
}

void EngineDriver::stop() {
  // With no state there is nothing to stop.
  if (!state_) return;
  State& s = *state_;
  if (s.session) {
    // Pending frames are completed while the engine still runs, so their callbacks can pass them
    // to it before api.stop.
    s.session->complete_frames();
    s.session->invalidate();
  }
  // The flag makes the destructor's second call skip an engine that was already stopped.
  if (s.engine_running) {
    s.api.stop();
    s.engine_running = false;
  }
}

DriverCounts EngineDriver::counts() const {
  // Returns a copy taken under the mutex, so counts the callback is updating are never read
  // halfway.
  std::lock_guard lock(state_->mutex);
  return state_->counts;
}

}  // namespace engine_driver
