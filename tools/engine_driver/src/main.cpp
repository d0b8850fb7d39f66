// kyv-engine-driver: runs the engine library as the streamer would, without a game, printing every
// event line; each tracking line gets a frame encoded for its timestamp.
//
// usage: kyv-engine-driver ENGINE_LIBRARY SESSION_FOLDER [--eye-size N] [--seconds S]
//        [--manual-client NAME ADDRESS] [--stream-port PORT] [--stream-protocol Udp|Tcp] [--auto-trust]
//        [--emulation-mode MODE] [--no-prepare]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_driver/engine_driver.hpp"

namespace {

// Set only by on_signal and passed to run as its stop flag, so SIGINT or SIGTERM ends the polling
// early while the counts are still printed afterwards.
std::atomic<bool> stop_requested{false};

void on_signal(int) {
  stop_requested = true;
}

int usage() {
  std::fputs(
      "usage: kyv-engine-driver ENGINE_LIBRARY SESSION_FOLDER [--eye-size N] [--seconds S]\n"
      "       [--manual-client NAME ADDRESS] [--stream-port PORT] [--stream-protocol Udp|Tcp] "
      "[--auto-trust]\n       [--emulation-mode MODE] [--no-prepare]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  engine_driver::DriverOptions options;
  options.engine_library = argv[1];
  options.session_folder = argv[2];
  // Run length when --seconds is absent: one hour, unless a signal ends it sooner.
  double seconds = 3600;
  for (int i = 3; i < argc; ++i) {
    std::string_view name = argv[i];
    // Takes the next argument by advancing i, so the loop does not read it again as an option
    // name; at the end of argv it yields nullptr, which each caller turns into the usage exit.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (name == "--auto-trust") {
      options.auto_trust_clients = true;
    } else if (name == "--no-prepare") {
      options.prepare = false;
    } else if (name == "--manual-client") {
      const char* client = value();
      const char* address = value();
      if (!client || !address) return usage();
      options.manual_clients.emplace_back(client, address);
    } else {
      // Every other option takes exactly one value, and it is consumed before the name is checked,
      // so an unknown option exits with usage either way.
      const char* v = value();
      if (!v) return usage();
      // The numbers are parsed without checks: a non-numeric eye size parses as 0 and is rejected
      // below.
      if (name == "--eye-size")
        options.eye_size = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
      else if (name == "--seconds")
        seconds = std::strtod(v, nullptr);
      else if (name == "--stream-port")
        options.stream_port = static_cast<std::uint16_t>(std::strtoul(v, nullptr, 10));
      else if (name == "--stream-protocol")
        options.stream_protocol = v;
      else if (name == "--emulation-mode")
        options.emulation_mode = v;
      else
        return usage();
    }
  }
  // The eye size must be nonzero and even: 960 passes, while 0 or 961 exits with status 2.
  if (options.eye_size == 0 || options.eye_size % 2 != 0) return usage();
  // Each line is flushed at once, so a reader on a pipe sees events as they arrive.
  options.on_line = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  auto driver = engine_driver::EngineDriver::start(options);
  // A failed start exits with 1, apart from the usage status 2.
  if (!driver) {
    std::fprintf(stderr, "kyv-engine-driver: %s\n", driver.error().detailed().c_str());
    return 1;
  }
  std::printf("engine started\n");
  std::fflush(stdout);
  (*driver)->run(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)), &stop_requested);
  (*driver)->stop();
  // Read after stop, once the engine and the encoder have been stopped.
  auto counts = (*driver)->counts();
  std::printf("frames submitted: %llu\nframes delivered: %llu\nframes skipped: %llu\n",
              static_cast<unsigned long long>(counts.frames_submitted),
              static_cast<unsigned long long>(counts.frames_delivered),
              static_cast<unsigned long long>(counts.frames_skipped));
  // One line per event kind, in the map's sorted key order.
  for (const auto& [kind, n] : counts.lines)
    std::printf("%s lines: %llu\n", kind.c_str(), static_cast<unsigned long long>(n));
  return 0;
}
