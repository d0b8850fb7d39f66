/*
 * Helpers for the audio tests: a Goertzel measure of one frequency in the left channel, a writer
 * for stereo 16-bit tone WAV files, and PulseServer. PulseServer points the client environment at
 * a private folder and runs a pulseaudio daemon there until the object is destroyed.
 */
#include "audio_test_support.hpp"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

#include "kyv/test_support/eventually.hpp"

namespace kyv::audio::testing {

double tone_power(std::span<const int16_t> stereo, double rate, double frequency) {
  const size_t frames = stereo.size() / 2;
  if (frames == 0) return 0;
  // Goertzel recurrence over left-channel samples scaled to [-1, 1); the power is divided by
  // frames squared so that blocks of different lengths compare.
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double s0 = stereo[2 * i] / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return power / (static_cast<double>(frames) * static_cast<double>(frames));
}

void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds, uint32_t rate) {
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size is the 36 header bytes after this field plus 4 bytes per stereo 16-bit frame.
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  // PCM format, 2 channels, the rate, a byte rate of 4 per frame, block align 4 and 16 bits per
  // sample.
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // Amplitude 12000 out of 32767, with the same value on both channels.
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
}

PulseServer::PulseServer(std::vector<std::string> extra_modules) : extra_modules_(std::move(extra_modules)) {
  ::setenv("XDG_RUNTIME_DIR", folder().c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (folder() / "pulse" / "native").string()).c_str(), 1);
  // Keep the clients' cookie out of the real home folder.
  ::setenv("PULSE_COOKIE", (folder() / "cookie").c_str(), 1);
}

bool PulseServer::start() {
  std::vector<std::string> argv{"pulseaudio",
                                "--daemonize=no",
                                "--exit-idle-time=-1",
                                "-n",
                                "--use-pid-file=no",
                                "--log-target=stderr",
                                "--log-level=error",
                                "--load=module-null-sink sink_name=kyv_test_sink rate=44100",
                                "--load=module-native-protocol-unix auth-anonymous=1"};
  for (const auto& module : extra_modules_) argv.push_back("--load=" + module);
  daemon_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"HOME=" + folder().string()});
  const auto socket = folder() / "pulse" / "native";
  // Waits up to 10 s for the socket, stopping early if the daemon exits; start reports success
  // only if the socket exists.
  kyv::test::eventually([&] { return std::filesystem::exists(socket) || !daemon_->running(); },
                        std::chrono::seconds(10));
  return std::filesystem::exists(socket);
}

PulseServer::~PulseServer() {
  daemon_.reset();
}

}  // namespace kyv::audio::testing
