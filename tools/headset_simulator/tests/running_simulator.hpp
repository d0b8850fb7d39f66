#pragma once
// A headset simulator running one connection on a thread of its own, stopped when it goes: the
// headset of the engine's tests and of the system tests that run the engine in its own process.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/eventually.hpp"

namespace headset_simulator::testing {

using namespace std::chrono_literals;

class RunningSimulator {
 public:
  // Waits up to `wait` for the engine to connect.
  explicit RunningSimulator(SimulatorOptions options, std::chrono::milliseconds wait = 20s)
      : simulator_(std::move(options)) {
    EXPECT_TRUE(simulator_.open());
    run_ = std::async(std::launch::async, [this, wait] { return simulator_.run_connection(wait); });
  }
  ~RunningSimulator() {
    simulator_.stop();
    if (run_.valid()) run_.wait();
  }
  RunningSimulator(const RunningSimulator&) = delete;
  RunningSimulator& operator=(const RunningSimulator&) = delete;

  std::uint64_t frames() const { return simulator_.frames_seen(); }
  std::uint64_t frames_decoded() const { return simulator_.frames_decoded(); }
  std::uint64_t control_connections_accepted() const { return simulator_.control_connections_accepted(); }
  // `count` more frames arrive within 15 s.
  bool receives_video(std::uint64_t count = 10) const {
    const auto seen = frames();
    return kyv::test::eventually([&] { return frames() >= seen + count; }, 15s);
  }
  void stop() { simulator_.stop(); }
  bool sync_playspace(float width, float depth) { return simulator_.sync_playspace(width, depth); }
  bool change_ipd(float ipd_m) { return simulator_.change_ipd(ipd_m); }
  bool change_input(std::uint64_t path_id, float value) { return simulator_.change_input(path_id, value); }
  bool name_controller(std::uint64_t device_id, std::uint64_t profile_id) {
    return simulator_.name_controller(device_id, profile_id);
  }
  // Leaves, and says what its connection saw.
  orvo::Result<Figures> leave() {
    simulator_.stop();
    return run_.get();
  }

 private:
  HeadsetSimulator simulator_;
  std::future<orvo::Result<Figures>> run_;
};

}  // namespace headset_simulator::testing
