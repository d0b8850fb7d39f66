#pragma once

// An engine made of plain functions for in-process tests: events queued by the test come out of
// poll, and haptic calls are recorded.

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine_api.hpp"
#include "frame_sink.hpp"

namespace kyv::streamer::testing {

struct HapticCall {
  uint32_t hand;
  uint64_t duration;
  float frequency, amplitude;
};

struct ScriptedEngine {
  // An entry is an event text, or a number < 1 as a poll result ("" stands for 0).
  static inline std::deque<std::string> events;
  static inline std::deque<int64_t> results;  // parallel to events: 1 means "deliver the text"
  static inline int polls = 0;
  static inline std::vector<HapticCall> haptics;
  static inline std::vector<std::string> paths;
  // Runs after each recorded haptic call, for tests that need to act at that point of a pass.
  static inline std::function<void()> api_haptics_hook;

  static void reset() {
    events.clear();
    results.clear();
    polls = 0;
    haptics.clear();
    paths.clear();
    api_haptics_hook = nullptr;
  }
  static void queue(const std::string& line) {
    events.push_back(line);
    results.push_back(1);
  }
  static void queue_result(int64_t result) {
    events.emplace_back();
    results.push_back(result);
  }

  static int64_t poll(char* buffer, size_t capacity) {
    ++polls;
    if (events.empty()) return 0;
    const std::string line = events.front();
    const int64_t result = results.front();
    events.pop_front();
    results.pop_front();
    if (result < 1) return result;
    std::memcpy(buffer, line.c_str(), std::min(capacity, line.size() + 1));
    return static_cast<int64_t>(line.size());
  }
  // Ids that are easy to write in events: 1000 + entry number.
  static uint64_t path_id(const char* path) {
    paths.emplace_back(path);
    return 1000 + paths.size() - 1;
  }
  static void record_haptics(uint32_t hand, uint64_t duration, float frequency, float amplitude) {
    haptics.push_back({hand, duration, frequency, amplitude});
    if (api_haptics_hook) api_haptics_hook();
  }

  static EngineApi api() {
    EngineApi api{};
    api.poll = poll;
    api.path_id = path_id;
    api.haptics = record_haptics;
    return api;
  }
};

class RecordingSink final : public FrameSink {
 public:
  void submit(const bridge::KyvSlot& slot) override { submitted.push_back(slot.frameIndex); }
  void request_key_frame() override { ++key_frame_requests; }

  std::vector<uint64_t> submitted;
  int key_frame_requests = 0;
};

}  // namespace kyv::streamer::testing
