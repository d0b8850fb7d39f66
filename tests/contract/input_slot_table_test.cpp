// One table over the 24 input slots: for each slot, its path is an input of the engine's table of
// the slot's kind and hand; an engine "buttons" event for that input, taken in by the streamer,
// writes that slot and no other; and a game action bound to that path reads it through the runtime.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "event_intake.hpp"
#include "kyv/input_slots.hpp"
#include "orvo/common/inputs.hpp"
#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

using bridge::InputKind;
using bridge::kInputSlots;

constexpr char kTouch[] = "/interaction_profiles/oculus/touch_controller";
// What every slot holds before an event names it: neither pressed nor any value sent below.
constexpr float kUntouched = -0.5f;

// The engine as event intake sees it: the engine's own id of a path, and queued event lines.
struct Engine {
  static inline std::deque<std::string> events;

  static uint64_t path_id(const char* path) { return orvo::hash_string(path); }
  static int64_t poll(char* buffer, size_t capacity) {
    if (events.empty()) return 0;
    const std::string line = events.front();
    events.pop_front();
    if (line.size() + 1 > capacity) return -2;
    std::snprintf(buffer, capacity, "%s", line.c_str());
    return static_cast<int64_t>(line.size());
  }
  static streamer::EngineApi api() {
    streamer::EngineApi api{};
    api.path_id = path_id;
    api.poll = poll;
    return api;
  }
};

struct NoFrames final : streamer::FrameSink {
  void submit(const bridge::KyvSlot&) override {}
  void request_key_frame() override {}
};

// A binary input is sent as pressed; each scalar input with a value of its own (exact in binary).
float sent_value(const bridge::InputSlot& slot) {
  return slot.kind == InputKind::Binary ? 1.0f : static_cast<float>(slot.index + 1) / 32.0f;
}

class InputSlotTable : public RuntimeTest {
 protected:
  XrPath path(const char* text) {
    XrPath result = XR_NULL_PATH;
    EXPECT_EQ(xrStringToPath(instance, text, &result), XR_SUCCESS) << text;
    return result;
  }

  // One action per slot, bound to the slot's path as a game binds it: boolean for a binary input,
  // float for a scalar one.
  void bindEverySlot() {
    auto setInfo = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    ASSERT_EQ(xrCreateActionSet(instance, &setInfo, &set), XR_SUCCESS);
    std::vector<XrActionSuggestedBinding> bindings;
    for (const auto& slot : kInputSlots) {
      auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
      info.actionType =
          slot.kind == InputKind::Binary ? XR_ACTION_TYPE_BOOLEAN_INPUT : XR_ACTION_TYPE_FLOAT_INPUT;
      ASSERT_EQ(xrCreateAction(set, &info, &actions[slot.index]), XR_SUCCESS);
      bindings.push_back({actions[slot.index], path(slot.path)});
    }
    auto suggestion =
        xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    suggestion.interactionProfile = path(kTouch);
    suggestion.countSuggestedBindings = static_cast<uint32_t>(bindings.size());
    suggestion.suggestedBindings = bindings.data();
    ASSERT_EQ(xrSuggestInteractionProfileBindings(instance, &suggestion), XR_SUCCESS);
  }

  XrActionStateGetInfo getInfo(const bridge::InputSlot& slot) {
    auto info = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = actions[slot.index];
    info.subactionPath = path(slot.index < bridge::kInputsPerHand ? "/user/hand/left" : "/user/hand/right");
    return info;
  }

  // What the game reads for the slot's action after a sync, as a number (the runtime answers a float
  // query of any input action with its sampled value).
  float readAsFloat(const bridge::InputSlot& slot) {
    const XrActionStateGetInfo info = getInfo(slot);
    auto state = xrStruct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
    EXPECT_EQ(xrGetActionStateFloat(session, &info, &state), XR_SUCCESS);
    return state.currentState;
  }

  XrActionSet set = XR_NULL_HANDLE;
  std::array<XrAction, bridge::kInputCount> actions{};
};

TEST_F(InputSlotTable, EachSlotTiesItsPathAndKindToTheEngineTheStreamerAndTheRuntime) {
  startRunningSession();
  bindEverySlot();
  const streamer::EngineApi api = Engine::api();
  NoFrames frames;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
  streamer::EventIntake intake(api, *bridge, frames, streamer::build_input_ids(api), out.get());

  for (const auto& slot : kInputSlots) {
    SCOPED_TRACE(slot.path);
    const bool left = slot.index < bridge::kInputsPerHand;

    // The engine knows the path as an input of this kind on this hand.
    const uint64_t id = orvo::hash_string(slot.path);
    const auto known = orvo::BUTTON_INFO->find(id);
    ASSERT_NE(known, orvo::BUTTON_INFO->end());
    EXPECT_EQ(known->second.path, slot.path);
    EXPECT_EQ(known->second.button_type,
              slot.kind == InputKind::Binary ? orvo::ButtonType::Binary : orvo::ButtonType::Scalar);
    EXPECT_EQ(known->second.device_id, left ? orvo::HAND_LEFT_ID : orvo::HAND_RIGHT_ID);

    // The engine's event for that input writes this slot and no other.
    for (float& value : bridge->inputValues) value = kUntouched;
    const float value = sent_value(slot);
    char line[160];
    std::snprintf(line, sizeof line, R"({"event":"buttons","values":[{"id":"%llu","value":%.9g}]})",
                  static_cast<unsigned long long>(id), value);
    Engine::events.push_back(line);
    ASSERT_EQ(intake.run_pass(), streamer::IntakeResult::kContinue);
    for (const auto& other : kInputSlots) {
      EXPECT_EQ(bridge->inputValues[other.index], other.index == slot.index ? value : kUntouched)
          << "slot " << other.index;
    }

    // The game's action bound to the path reads it; every other slot's action reads its own slot.
    ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
    for (const auto& other : kInputSlots) {
      EXPECT_EQ(readAsFloat(other), other.index == slot.index ? value : kUntouched) << other.path;
    }
    if (slot.kind == InputKind::Binary) {
      const XrActionStateGetInfo info = getInfo(slot);
      auto pressed = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
      ASSERT_EQ(xrGetActionStateBoolean(session, &info, &pressed), XR_SUCCESS);
      EXPECT_EQ(pressed.currentState, XR_TRUE);
    }
  }
}

}  // namespace
}  // namespace kyv::xr::testing
