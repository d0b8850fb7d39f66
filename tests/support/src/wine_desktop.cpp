#include "kyv/test_support/wine_desktop.hpp"

#include <algorithm>
#include <utility>

#include "kyv/test_support/temp_folder.hpp"

namespace kyv::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A holder that failed this often fails for another reason than a slow desktop (a missing program,
// no display): more starts would only hide it.
constexpr int kMaxStarts = 5;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

WineDesktop::WineDesktop(Holder holder, std::vector<std::string> env, fs::path folder)
    : holder_(std::move(holder)), env_(std::move(env)), folder_(std::move(folder)) {}

WineDesktop::~WineDesktop() = default;

bool WineDesktop::held() {
  return holding_ && running_ && running_->running();
}

bool WineDesktop::hold(std::chrono::milliseconds limit) {
  if (held()) return true;
  const auto deadline = Clock::now() + limit;
  for (int attempt = 0; attempt < kMaxStarts && Clock::now() < deadline; ++attempt) {
    if (running_) running_->stop();
    running_.reset();
    holding_ = false;
    // Until the prefix's server has ended, its desktop may be closing: a holder that came now could
    // lose it. With no server left, the holder's Wine starts a new one and a new desktop.
    const std::string wait_name = "desktop-wait-" + std::to_string(starts_ + 1);
    if (run_to_end({"wineserver", "-w"}, {.env = env_, .output = folder_ / wait_name},
                   left_until(deadline)) != 0)
      return false;
    ++starts_;
    running_ = std::make_unique<ChildProcess>(
        holder_.argv, ChildProcess::Options{
                          .env = env_, .output = folder_ / ("desktop-holder-" + std::to_string(starts_))});
    holding_ = running_->wait_for_output(holder_.holding_line, left_until(deadline));
    if (holding_) return true;
  }
  return false;
}

std::string WineDesktop::log() const {
  std::string text;
  for (int n = 1; n <= starts_; ++n) {
    const std::string name = "desktop-holder-" + std::to_string(n);
    text += "[" + name + "]\n" + read_file(folder_ / (name + ".out")) + read_file(folder_ / (name + ".err"));
  }
  return text;
}

}  // namespace kyv::test
