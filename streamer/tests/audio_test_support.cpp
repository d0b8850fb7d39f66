#include "audio_test_support.hpp"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>

extern char** environ;

namespace kyv::audio::testing {

double tone_power(std::span<const int16_t> stereo, double rate, double frequency) {
  const size_t frames = stereo.size() / 2;
  if (frames == 0) return 0;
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
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v));
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The given entries first: a name found twice takes its first value.
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
}

bool ChildProcess::running() {
  if (pid_ < 1 || reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int ChildProcess::wait(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (pid_ > 0 && !reaped_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ < 1 || reaped_) return;
  ::kill(pid_, SIGTERM);
  if (wait(3) == -1 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

PulseServer::PulseServer(std::vector<std::string> extra_modules) : extra_modules_(std::move(extra_modules)) {
  char pattern[] = "/tmp/kyv-pulse-XXXXXX";
  folder_ = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "pulse" / "native").string()).c_str(), 1);
  // Keep the clients' cookie out of the real home folder.
  ::setenv("PULSE_COOKIE", (folder_ / "cookie").c_str(), 1);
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
  daemon_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"HOME=" + folder_.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && daemon_->running()) {
    if (std::filesystem::exists(folder_ / "pulse" / "native")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

PulseServer::~PulseServer() {
  daemon_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace kyv::audio::testing
