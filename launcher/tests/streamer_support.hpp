#pragma once

// kyv-streamer with the fake engine for the launcher's system tests that run the test game into a
// real bridge.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

// Waits until the file exists or the process has ended; true when the file is there.
inline bool waitForFile(const std::filesystem::path& file, system_test::Child& process) {
  while (!std::filesystem::exists(file)) {
    if (!process.running()) return std::filesystem::exists(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// kyv-streamer with the fake engine, creating its bridge "bridge.bin" in `run`; with `headset`, the
// engine reports a headset connected at once (the runtime renders only for a connected headset).
inline std::unique_ptr<system_test::Child> startStreamer(const std::filesystem::path& run,
                                                         const std::filesystem::path& session, bool headset) {
  std::filesystem::create_directories(session);
  std::vector<std::string> environment{"KYVVR_EYE_SIZE=960"};
  if (headset) {
    writeFile(run.parent_path() / "engine-script", "{\"event\":\"connected\"}\n");
    environment.push_back("KYV_FAKE_ENGINE_SCRIPT=" + (run.parent_path() / "engine-script").string());
  }
  return std::make_unique<system_test::Child>(
      std::vector<std::string>{KYV_STREAMER, KYV_FAKE_ENGINE, session.string(), (run / "bridge.bin").string(),
                               "wifi"},
      environment, run / "streamer");
}

}  // namespace kyv::launcher::testing
