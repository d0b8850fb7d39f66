#pragma once

// Engine events into bridge state: each main-loop pass takes up to 64 event lines from the engine's
// poll and applies them (connection, tracking, views, inputs, key-frame requests).

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "engine_api.hpp"
#include "frame_sink.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

inline constexpr std::size_t kEventBufferBytes = 65'536;
inline constexpr int kEventsPerPass = 64;

using InputIds = std::array<std::uint64_t, bridge::kInputCount>;

// The engine's ids of the input slots' paths, by slot.
InputIds build_input_ids(const EngineApi& api);

// Validates a pose {"q":[x,y,z,w],"p":[x,y,z]} and stores it normalised; a pose that fails keeps its
// q and p and only loses its valid flag.
bool update_pose(bridge::KyvPose& pose, const nlohmann::json& value);
// Validates [left, right, up, down] and stores it; a field of view that fails keeps its values.
bool update_fov(float (&fov)[4], const nlohmann::json& value);
// An input id: one or more decimal digits that fit in 64 bits, nothing else.
std::optional<std::uint64_t> parse_input_id(const nlohmann::json& value);

enum class IntakeResult { kContinue, kEngineRequest };

class EventIntake {
 public:
  EventIntake(const EngineApi& api, bridge::KyvBridge& bridge, FrameSink& sink, const InputIds& ids,
              std::FILE* out);

  // One pass: kEngineRequest after a "restart" or "shutdown" event, which has been printed as
  // received; the rest of the pass must be skipped.
  IntakeResult run_pass();

 private:
  bool apply(const char* text, std::size_t length);
  void apply_tracking(const nlohmann::json& event);
  void apply_views(const nlohmann::json& event);
  void apply_buttons(const nlohmann::json& event);

  const EngineApi& api_;
  bridge::KyvBridge& bridge_;
  FrameSink& sink_;
  InputIds ids_;
  std::FILE* out_;
  std::vector<char> buffer_;
  // Headsets connected now: one "connected" event each, and one "disconnected" when each leaves.
  std::uint64_t connections_ = 0;
};

}  // namespace kyv::streamer
