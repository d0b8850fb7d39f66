#pragma once

// Drives the engine library as the streamer does, without a game: prepares the session, starts the
// engine, polls its event lines and, for each tracking line, encodes a frame with the streamer's
// encoder session and hands it to the engine with that line's timestamp, as a game rendering with
// that sample would. For system tests and benchmarks of the engine and the headset simulator.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/error.hpp"

namespace engine_driver {

struct DriverOptions {
  std::string engine_library;
  std::filesystem::path session_folder;
  // Per eye; frames are twice as wide (both eyes side by side).
  std::uint32_t eye_size = 960;
  // A known client the engine connects to directly (by its manual address), trusted.
  std::vector<std::pair<std::string, std::string>> manual_clients;  // name, address
  std::optional<std::uint16_t> stream_port;
  // "Udp" or "Tcp" (the session preparation writes "Tcp"); a loopback client streams over TCP anyway.
  std::optional<std::string> stream_protocol;
  // Announced clients are trusted and connected at once (the session preparation turns it off).
  bool auto_trust_clients = false;
  // The controller the game sees (a variant name such as "Pico4"); absent: the session's.
  std::optional<std::string> emulation_mode;
  // Prepare the session with kyv_orvo_prepare, as the streamer does. Without, the driver writes the
  // settings the connection depends on itself (eye size, 72 Hz, H.264, TCP) into the session folder,
  // for tests of the connection that do not depend on the preparation.
  bool prepare = true;
  // Each event line as the engine wrote it.
  std::function<void(const std::string&)> on_line;
};

struct DriverCounts {
  std::map<std::string, std::uint64_t> lines;  // by "event"
  std::uint64_t frames_submitted = 0;
  std::uint64_t frames_delivered = 0;
  std::uint64_t frames_skipped = 0;  // the encoder was busy with earlier frames
};

class EngineDriver {
 public:
  static orvo::Result<std::unique_ptr<EngineDriver>> start(DriverOptions options);
  ~EngineDriver();

  // Polls the engine for up to `duration` (until `stop` is set), encoding a frame for the newest
  // tracking line of each poll round.
  void run(std::chrono::milliseconds duration, const std::atomic<bool>* stop = nullptr);
  // Stops the engine (kyv_orvo_stop) and the encoder; the destructor does it too.
  void stop();
  DriverCounts counts() const;

  struct State;

 private:
  explicit EngineDriver(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace engine_driver
