#pragma once

// kyv-streamer with the fake engine for the launcher's system tests that run the test game into a
// real bridge.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kyv::launcher::testing {

// Whether the file shows within `limit` while the process runs; false as soon as it has ended
// without it.
inline bool waitForFile(const std::filesystem::path& file, kyv::test::ChildProcess& process,
                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  kyv::test::eventually([&] { return std::filesystem::exists(file) || !process.running(); }, limit);
  return std::filesystem::exists(file);
}

// kyv-streamer with the fake engine, creating its bridge "bridge.bin" in `run`; with `headset`, the
// engine reports a headset connected at once (the runtime renders only for a connected headset).
inline std::unique_ptr<kyv::test::ChildProcess> startStreamer(const std::filesystem::path& run,
                                                              const std::filesystem::path& session,
                                                              bool headset) {
  std::filesystem::create_directories(session);
  std::vector<std::string> environment{"KYVVR_EYE_SIZE=960"};
  if (headset) {
    writeFile(run.parent_path() / "engine-script", "{\"event\":\"connected\"}\n");
    environment.push_back("KYV_FAKE_ENGINE_SCRIPT=" + (run.parent_path() / "engine-script").string());
  }
  return std::make_unique<kyv::test::ChildProcess>(
      std::vector<std::string>{KYV_STREAMER, KYV_FAKE_ENGINE, session.string(), (run / "bridge.bin").string(),
                               "wifi"},
      environment, run / "streamer");
}

}  // namespace kyv::launcher::testing
