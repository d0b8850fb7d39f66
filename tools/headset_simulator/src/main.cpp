// kyv-headset-simulator: plays a headset for the engine. Waits for the engine on the control port,
// streams until the engine goes away or a limit is reached, and prints what it saw: frames
// received and decoded, and the latency from each tracking sample to the frame rendered with it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "headset_simulator/simulator.hpp"

namespace {

using headset_simulator::SimulatorOptions;
using orvo_sockets::IpAddress;

// Printed to stderr whenever parse_options fails, and main then exits with status 2.
constexpr const char* USAGE = R"(usage: kyv-headset-simulator [options]
  --listen ADDRESS          address of the control port (0.0.0.0)
  --control-port PORT       control port (9943)
  --announce-to ADDRESS     send discovery announcements to ADDRESS, port 9943 (none by default)
  --host-name NAME          name in the announcements (headset.simulator)
  --eye-size WIDTHxHEIGHT   default per-eye view resolution offered (1920x1920)
  --refresh-rates R[,R...]  refresh rates offered in Hz (72)
  --tracking-rate HZ        tracking samples per second (the negotiated refresh rate)
  --trigger VALUE           hold the right trigger at VALUE, 0 to 1 (pulled and released slowly)
  --video-file PATH         write the received video there
  --frames N                end after N frames
  --seconds S               end S seconds after the stream opened
  --wait S                  wait at most S seconds for the engine (60)
  --answer-delay MS         answer each handshake message MS milliseconds late (0)
)";

// Accepts only a string that strtod reads to its end and that is not negative. "72" passes, while
// "72hz", "" and "-1" fail; "1e3" passes as 1000.
bool parse_number(std::string_view text, double& out) {
  char* end = nullptr;
  std::string s(text);
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && out >= 0;
}

bool parse_options(int argc, char** argv, SimulatorOptions& options, double& wait_seconds) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    // Every option takes a value, so a name left alone at the end fails the whole parse.
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    double number = 0;
    if (name == "--listen" || name == "--announce-to") {
      auto ip = IpAddress::parse(value);
      if (!ip) return false;
      // Announcements always go to port 9943, whatever --control-port says.
      if (name == "--listen")
        options.listen.ip = *ip;
      else
        options.announce_to = orvo_sockets::SocketAddress{*ip, 9943};
    } else if (name == "--control-port") {
      // The cast truncates fractions, e.g. 9943.7 becomes port 9943.
      if (!parse_number(value, number) || number < 1 || number > 65535) return false;
      options.listen.port = static_cast<std::uint16_t>(number);
    } else if (name == "--host-name") {
      options.host_name = value;
    } else if (name == "--eye-size") {
      unsigned width = 0, height = 0;
      // "%ux%u" must fill both numbers: "1920x1920" passes, while "1920" fills one and fails.
      if (std::sscanf(std::string(value).c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0)
        return false;
      options.eye_width = width;
      options.eye_height = height;
    } else if (name == "--refresh-rates") {
      options.refresh_rates.clear();
      std::string rest(value);
      // A piece is parsed after every comma and once at the end. So "72,90" gives [72, 90], while
      // "72," and an empty value end on an empty piece and fail.
      for (std::size_t start = 0; start <= rest.size();) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        if (!parse_number(std::string_view(rest).substr(start, comma - start), number) || number == 0)
          return false;
        options.refresh_rates.push_back(static_cast<float>(number));
        start = comma + 1;
      }
    } else if (name == "--tracking-rate") {
      if (!parse_number(value, number) || number == 0) return false;
      options.tracking_rate = number;
    } else if (name == "--trigger") {
      // The trigger must lie in 0..1, since parse_number already refused negatives.
      if (!parse_number(value, number) || number > 1) return false;
      options.trigger_value = static_cast<float>(number);
    } else if (name == "--video-file") {
      options.video_file = std::string(value);
    } else if (name == "--frames") {
      if (!parse_number(value, number) || number < 1) return false;
      // Fractional counts are truncated, e.g. 10.9 ends after 10 frames.
      options.max_frames = static_cast<std::uint64_t>(number);
    } else if (name == "--seconds") {
      if (!parse_number(value, number) || number == 0) return false;
      // Seconds become whole milliseconds, e.g. 2.5 gives 2500 ms.
      options.max_stream_time = std::chrono::milliseconds(static_cast<std::int64_t>(number * 1000));
    } else if (name == "--wait") {
      // --wait may be 0, unlike --seconds and --tracking-rate.
      if (!parse_number(value, number)) return false;
      wait_seconds = number;
    } else if (name == "--answer-delay") {
      // The delay is limited to 0..60000 ms.
      if (!parse_number(value, number) || number > 60'000) return false;
      options.answer_delay = std::chrono::milliseconds(static_cast<std::int64_t>(number));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimulatorOptions options;
  double wait_seconds = 60;
  if (!parse_options(argc, argv, options, wait_seconds)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  // Each line is flushed at once, so a reader on a pipe sees it while the stream runs.
  options.on_streaming = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  // SIGINT and SIGTERM end the connection and still print the figures.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the simulator and signal_thread are created, so threads started later inherit
  // the mask. The signals then stay pending for sigtimedwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  headset_simulator::HeadsetSimulator simulator(options);
  if (auto opened = simulator.open(); !opened) {
    std::fprintf(stderr, "kyv-headset-simulator: %s\n", opened.error().detailed().c_str());
    return 1;
  }
  std::printf("waiting for the engine on port %u\n", simulator.control_port());
  std::fflush(stdout);

  // Waits in 100 ms steps so a stop request is seen within about one step; a caught signal calls
  // simulator.stop, after which run_connection ends and the figures are still printed.
  std::jthread signal_thread([&simulator, signals](std::stop_token stop) {
    while (!stop.stop_requested()) {
      timespec step{0, 100'000'000};
      if (sigtimedwait(&signals, nullptr, &step) > 0) simulator.stop();
    }
  });

  // wait_seconds is converted to whole milliseconds, e.g. the default 60 gives 60000 ms.
  auto figures =
      simulator.run_connection(std::chrono::milliseconds(static_cast<std::int64_t>(wait_seconds * 1000)));
  // Ends the polling loop; the jthread's destructor joins it on return.
  signal_thread.request_stop();
  if (!figures) {
    std::fprintf(stderr, "kyv-headset-simulator: %s\n", figures.error().detailed().c_str());
    return 1;
  }
  std::fputs(figures->report().c_str(), stdout);
  return 0;
}
