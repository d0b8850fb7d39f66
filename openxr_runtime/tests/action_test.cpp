// Paths, bindings, input sampling from the bridge and haptic requests.

#include <cstring>

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

constexpr char kTouch[] = "/interaction_profiles/oculus/touch_controller";

// Each test starts from a running session made by RuntimeTest's startRunningSession and from one
// action set held in set.
class ActionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    startRunningSession();
    auto info = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    ASSERT_EQ(xrCreateActionSet(instance, &info, &set), XR_SUCCESS);
  }

  // Interns text in the runtime's path table; a failure is reported with the text and gives
  // XR_NULL_PATH.
  static XrPath path(const char* text) {
    XrPath result = XR_NULL_PATH;
    EXPECT_EQ(xrStringToPath(XR_NULL_HANDLE, text, &result), XR_SUCCESS) << text;
    return result;
  }

  // Creates an action of type in the fixture's set and suggests all of its bindings under profile
  // in one call, the touch controller profile unless another is given.
  XrAction action(XrActionType type, std::vector<const char*> bindings, const char* profile = kTouch) {
    auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    info.actionType = type;
    XrAction created = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateAction(set, &info, &created), XR_SUCCESS);
    std::vector<XrActionSuggestedBinding> suggested;
    for (const char* binding : bindings) suggested.push_back({created, path(binding)});
    auto suggestion =
        xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    suggestion.interactionProfile = path(profile);
    suggestion.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
    suggestion.suggestedBindings = suggested.data();
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggestion), XR_SUCCESS);
    return created;
  }

  // Runs one of the xrGetActionState calls with its matching structure type; a null subaction
  // queries with XR_NULL_PATH.
  template <class State>
  State query(XrAction a, const char* subaction,
              XrResult (*get)(XrSession, const XrActionStateGetInfo*, State*), XrStructureType type) {
    auto info = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = a;
    info.subactionPath = subaction != nullptr ? path(subaction) : XR_NULL_PATH;
    auto state = xrStruct<State>(type);
    EXPECT_EQ(get(session, &info, &state), XR_SUCCESS);
    return state;
  }

  XrActionStateFloat floatState(XrAction a, const char* subaction) {
    return query(a, subaction, &xrGetActionStateFloat, XR_TYPE_ACTION_STATE_FLOAT);
  }

  // Capacity 0 with a null buffer asks only for the count of bound sources.
  uint32_t boundSources(XrAction a) {
    auto info =
        xrStruct<XrBoundSourcesForActionEnumerateInfo>(XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO);
    info.action = a;
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 0, &count, nullptr), XR_SUCCESS);
    return count;
  }

  XrActionSet set = XR_NULL_HANDLE;
};

TEST_F(ActionTest, PathTableInternsTexts) {
  // The reset starts the path table fresh, so the ids below are counted from 1.
  resetRuntime(&platform);
  XrPath first = path("/user/hand/left");
  // Index 0 holds the empty text, which is what XR_NULL_PATH converts to.
  EXPECT_EQ(first, 1u) << "index 0 is the empty text";
  EXPECT_EQ(path("/user/hand/right"), 2u);
  EXPECT_EQ(path("/user/hand/left"), first);
  XrPath unused = 99;
  // A relative path, an empty text and a null text are all refused, and the output keeps its 99.
  EXPECT_EQ(xrStringToPath(XR_NULL_HANDLE, "user/hand/left", &unused), XR_ERROR_PATH_FORMAT_INVALID);
  EXPECT_EQ(xrStringToPath(XR_NULL_HANDLE, "", &unused), XR_ERROR_PATH_FORMAT_INVALID);
  EXPECT_EQ(xrStringToPath(XR_NULL_HANDLE, nullptr, &unused), XR_ERROR_PATH_FORMAT_INVALID);
  EXPECT_EQ(unused, 99u);

  char buffer[32];
  uint32_t count = 0;
  // XR_NULL_PATH converts to the empty text, with a count of 1 for its terminating zero.
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, XR_NULL_PATH, sizeof buffer, &count, buffer), XR_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(buffer, "");
  // "/user/hand/left" has 15 characters, 16 with the zero, so capacity 5 gets the size error along
  // with the needed count.
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, first, 5, &count, buffer), XR_ERROR_SIZE_INSUFFICIENT);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, first, 16, &count, buffer), XR_SUCCESS);
  EXPECT_STREQ(buffer, "/user/hand/left");
  // Only ids 1 and 2 exist, so 3 is invalid; a null count output is expected to give path invalid
  // and a null buffer with capacity validation failure.
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, 3, 16, &count, buffer), XR_ERROR_PATH_INVALID);
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, first, 16, nullptr, buffer), XR_ERROR_PATH_INVALID);
  EXPECT_EQ(xrPathToString(XR_NULL_HANDLE, first, 16, &count, nullptr), XR_ERROR_VALIDATION_FAILURE);

  // The localized name is expected to be the path text itself, and an unknown id gives path
  // invalid.
  auto info = xrStruct<XrInputSourceLocalizedNameGetInfo>(XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO);
  info.sourcePath = first;
  EXPECT_EQ(xrGetInputSourceLocalizedName(XR_NULL_HANDLE, &info, sizeof buffer, &count, buffer), XR_SUCCESS);
  EXPECT_STREQ(buffer, "/user/hand/left");
  info.sourcePath = 1000;
  EXPECT_EQ(xrGetInputSourceLocalizedName(XR_NULL_HANDLE, &info, sizeof buffer, &count, buffer),
            XR_ERROR_PATH_INVALID);
}

TEST_F(ActionTest, BindingPathsSelectTheirBridgeInput) {
  struct Case {
    XrActionType type;
    const char* binding;
    int bridgeIndex;  // -1: no input
  };
  // Right-hand inputs sit 12 places after the left's: right trigger value at 12, A and B at 19 and
  // 20 where the left has X and Y (7 and 8); X touch reads the same index as X click.
  const Case cases[] = {
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/hand/left/input/trigger/value", 0},
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/hand/left/input/squeeze/value", 1},
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/hand/left/input/thumbstick/x", 2},
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/hand/left/input/thumbstick/y", 3},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/trigger/click", 4},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/squeeze/click", 5},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/thumbstick/click", 6},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/x/click", 7},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/x/touch", 7},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/y/click", 8},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/menu/click", 9},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/trigger/touch", 10},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/left/input/thumbstick/touch", 11},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/right/input/a/click", 19},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/right/input/b/click", 20},
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/hand/right/input/trigger/value", 12},
      {XR_ACTION_TYPE_BOOLEAN_INPUT, "/user/hand/right/input/system/click", -1},
      {XR_ACTION_TYPE_FLOAT_INPUT, "/user/head/input/volume_up/click", -1},
  };
  // Values 0.01 to 0.24 make every index distinct, so a wrong index shows as a wrong value; index
  // 12 holds 0.13.
  for (int i = 0; i < 24; ++i) bridge->inputValues[i] = 0.01f * static_cast<float>(i + 1);
  std::vector<XrAction> actions;
  // One action per binding, so results line up with the cases by position.
  for (const Case& c : cases) actions.push_back(action(c.type, {c.binding}));
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The subaction path is the hand named in the binding.
    const char* hand = std::strstr(c.binding, "/right") != nullptr ? "/user/hand/right" : "/user/hand/left";
    // Bindings without a bridge input, such as the system button or the head volume, are expected
    // to read 0.
    const float expected = c.bridgeIndex < 0 ? 0.0f : bridge->inputValues[c.bridgeIndex];
    EXPECT_FLOAT_EQ(floatState(actions[i], hand).currentState, expected) << c.binding;
  }
}

TEST_F(ActionTest, ThumbstickVectorsAndBooleanThreshold) {
  XrAction stick = action(XR_ACTION_TYPE_VECTOR2F_INPUT, {"/user/hand/left/input/thumbstick"});
  XrAction button = action(XR_ACTION_TYPE_BOOLEAN_INPUT, {"/user/hand/right/input/a/click"});
  // Left thumbstick x and y are indices 2 and 3, and the vector action reads both at once.
  bridge->inputValues[2] = -0.25f;
  bridge->inputValues[3] = 0.75f;
  // Index 19, 12 + 7, is the right A button.
  bridge->inputValues[12 + 7] = 1.0f;
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  auto vector = query(stick, "/user/hand/left", &xrGetActionStateVector2f, XR_TYPE_ACTION_STATE_VECTOR2F);
  EXPECT_FLOAT_EQ(vector.currentState.x, -0.25f);
  EXPECT_FLOAT_EQ(vector.currentState.y, 0.75f);
  auto pressed = query(button, "/user/hand/right", &xrGetActionStateBoolean, XR_TYPE_ACTION_STATE_BOOLEAN);
  EXPECT_EQ(pressed.currentState, XR_TRUE);
  EXPECT_EQ(pressed.isActive, XR_TRUE);
  // The boolean is true only above 0.5, so exactly 0.5 reads as released.
  bridge->inputValues[12 + 7] = 0.5f;
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  pressed = query(button, "/user/hand/right", &xrGetActionStateBoolean, XR_TYPE_ACTION_STATE_BOOLEAN);
  EXPECT_EQ(pressed.currentState, XR_FALSE) << "0.5 is not above the threshold";
}

TEST_F(ActionTest, ChangesAreTrackedPerSync) {
  XrAction trigger = action(XR_ACTION_TYPE_FLOAT_INPUT, {"/user/hand/right/input/trigger/value"});
  bridge->inputValues[12] = 0.7f;
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  // Without a tracking sample the change time comes from the counter clock; the test expects it
  // equal to the platform's counter.
  const XrTime firstSync = platform.counter;
  XrActionStateFloat state = floatState(trigger, "/user/hand/right");
  EXPECT_FLOAT_EQ(state.currentState, 0.7f);
  EXPECT_EQ(state.changedSinceLastSync, XR_TRUE);
  EXPECT_EQ(state.lastChangeTime, firstSync);
  // The left hand has no binding: 0, unchanged. So does a query without subaction path.
  EXPECT_EQ(floatState(trigger, "/user/hand/left").changedSinceLastSync, XR_FALSE);
  EXPECT_EQ(floatState(trigger, nullptr).currentState, 0.0f);

  platform.counter += 1'000'000;
  // A difference of 0.00005 is expected to count as no change, so the change time stays that of
  // the first sync.
  bridge->inputValues[12] = 0.70005f;  // within the threshold
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  state = floatState(trigger, "/user/hand/right");
  EXPECT_EQ(state.changedSinceLastSync, XR_FALSE);
  EXPECT_EQ(state.lastChangeTime, firstSync);

  // With a tracking sample the change time is on the tracking clock.
  writeTracking(3'000'000'000, {{0, 0, 0, 1}, {0, 0, 0}});
  auto frameState = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  // The wait takes the sample at 3,000,000,000 ns into the session, so the next change time is
  // 3,000,000,000 + 14,000,000 = 3,014,000,000.
  ASSERT_EQ(xrWaitFrame(session, nullptr, &frameState), XR_SUCCESS);
  bridge->inputValues[12] = 0.2f;
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  EXPECT_EQ(floatState(trigger, "/user/hand/right").lastChangeTime, 3'014'000'000);

  // A disconnect samples zeros, which is a change.
  bridge->connected = 0;
  // With the headset disconnected the sync reports not focused yet still samples, all zeros.
  EXPECT_EQ(xrSyncActions(session, nullptr), XR_SESSION_NOT_FOCUSED);
  state = floatState(trigger, "/user/hand/right");
  EXPECT_EQ(state.currentState, 0.0f);
  EXPECT_EQ(state.changedSinceLastSync, XR_TRUE);
  EXPECT_EQ(state.isActive, XR_FALSE);
  auto pose = xrStruct<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
  // A null get info is expected to succeed and report the pose inactive.
  EXPECT_EQ(xrGetActionStatePose(session, nullptr, &pose), XR_SUCCESS);
  EXPECT_EQ(pose.isActive, XR_FALSE);
}

TEST_F(ActionTest, OnlyTouchControllerBindingsAreKept) {
  // A binding under another profile is dropped: no bound source, and 0 even with the input set.
  XrAction other = action(XR_ACTION_TYPE_FLOAT_INPUT, {"/user/hand/right/input/trigger/value"},
                          "/interaction_profiles/valve/index_controller");
  bridge->inputValues[12] = 0.9f;
  ASSERT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
  EXPECT_EQ(boundSources(other), 0u);
  EXPECT_EQ(floatState(other, "/user/hand/right").currentState, 0.0f);

  XrAction twice = action(XR_ACTION_TYPE_FLOAT_INPUT,
                          {"/user/hand/right/input/trigger/value", "/user/hand/right/input/trigger/value"});
  // The same path suggested twice gives two bound sources.
  EXPECT_EQ(boundSources(twice), 2u) << "repeats are kept";
  auto info = xrStruct<XrBoundSourcesForActionEnumerateInfo>(XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO);
  info.action = twice;
  XrPath sources[2]{};
  uint32_t count = 0;
  // Two sources do not fit a capacity of 1.
  EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 1, &count, sources), XR_ERROR_SIZE_INSUFFICIENT);
  ASSERT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 2, &count, sources), XR_SUCCESS);
  EXPECT_EQ(sources[0], path("/user/hand/right/input/trigger/value"));
  EXPECT_EQ(sources[1], sources[0]);

  // An unknown binding index stops the suggestion there; an unknown profile index is refused.
  XrActionSuggestedBinding bad[2] = {{twice, path("/user/hand/left/input/menu/click")}, {twice, 100000}};
  auto suggestion =
      xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
  suggestion.interactionProfile = path(kTouch);
  suggestion.countSuggestedBindings = 2;
  suggestion.suggestedBindings = bad;
  EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggestion), XR_ERROR_PATH_INVALID);
  // The valid first binding was kept before the unknown one stopped the suggestion, so the count
  // grows from 2 to 3.
  EXPECT_EQ(boundSources(twice), 3u);
  suggestion.interactionProfile = 100000;
  // The same bindings under an unknown profile id are refused as a whole.
  EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggestion), XR_ERROR_VALIDATION_FAILURE);

  auto profile = xrStruct<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
  // The current profile for the left hand is expected to be the touch controller.
  ASSERT_EQ(xrGetCurrentInteractionProfile(session, path("/user/hand/left"), &profile), XR_SUCCESS);
  EXPECT_EQ(profile.interactionProfile, path(kTouch));
}

TEST_F(ActionTest, HapticRequestsFillTheBridgeBlock) {
  XrAction vibration = action(XR_ACTION_TYPE_VIBRATION_OUTPUT, {"/user/hand/right/output/haptic"});
  auto haptic = xrStruct<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
  haptic.duration = 0;
  haptic.frequency = 160.0f;
  haptic.amplitude = 0.5f;
  auto info = xrStruct<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
  info.action = vibration;
  const auto* header = reinterpret_cast<const XrHapticBaseHeader*>(&haptic);

  // Read as the streamer would: raw bytes at their file offsets.
  const auto* bytes = reinterpret_cast<const uint8_t*>(bridge);
  // Copies a T out of the bridge's bytes at offset, so no alignment or type is assumed for the
  // read.
  auto at = [&]<class T>(size_t offset, T) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };
  const uint64_t sequence = bridge->hapticSequence;
  ASSERT_EQ(xrApplyHapticFeedback(session, &info, header), XR_SUCCESS);
  // No subaction path with a right-hand binding is expected to write hand 1; the offsets are the
  // ones this test expects of the bridge block.
  EXPECT_EQ(at(352, uint32_t{}), 1u);
  EXPECT_EQ(at(360, uint64_t{}), 10'000'000u) << "duration 0 means the default 10 ms";
  EXPECT_EQ(at(368, float{}), 160.0f);
  EXPECT_EQ(at(372, float{}), 0.5f);
  // The value at 344 is compared with hapticSequence read before, expected to move forward and end
  // even.
  const uint64_t afterApply = at(344, uint64_t{});
  EXPECT_GT(afterApply, sequence);
  EXPECT_EQ(afterApply % 2, 0u) << "a complete request leaves the sequence even";

  haptic.duration = 250'000'000;
  // The left-hand subaction path overrides the binding's right hand.
  info.subactionPath = path("/user/hand/left");
  ASSERT_EQ(xrApplyHapticFeedback(session, &info, header), XR_SUCCESS);
  EXPECT_EQ(at(352, uint32_t{}), 0u) << "the subaction path picks the hand";
  EXPECT_EQ(at(360, uint64_t{}), 250'000'000u);

  // Stop is expected to write duration 1 with zero frequency and amplitude and to move the
  // sequence forward again.
  ASSERT_EQ(xrStopHapticFeedback(session, &info), XR_SUCCESS);
  EXPECT_EQ(at(360, uint64_t{}), 1u);
  EXPECT_EQ(at(368, float{}), 0.0f);
  EXPECT_EQ(at(372, float{}), 0.0f);
  EXPECT_GT(at(344, uint64_t{}), afterApply);

  // A vibration structure tagged with another type is refused.
  auto wrongType = xrStruct<XrHapticVibration>(XR_TYPE_EVENT_DATA_BUFFER);
  EXPECT_EQ(xrApplyHapticFeedback(session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&wrongType)),
            XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrStopHapticFeedback(session, nullptr), XR_ERROR_VALIDATION_FAILURE);
}

TEST_F(ActionTest, HapticsLookAtTheFirstBindingWhileSpacesSearchAll) {
  // The first binding is a head haptic, so feedback writes nothing; the grip pose is found further
  // along by the action space.
  XrAction mixed = action(XR_ACTION_TYPE_VIBRATION_OUTPUT,
                          {"/user/head/output/haptic", "/user/hand/right/input/grip/pose"});
  auto haptic = xrStruct<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
  auto info = xrStruct<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
  info.action = mixed;
  const uint64_t sequence = bridge->hapticSequence;
  EXPECT_EQ(xrApplyHapticFeedback(session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&haptic)),
            XR_SUCCESS);
  EXPECT_EQ(bridge->hapticSequence, sequence) << "nothing written";

  // The action space follows the right controller.
  kyv::bridge::begin_tracking_write(*bridge);
  // Written between the begin and end of a tracking write so that readers see a consistent sample;
  // device 2 is the right hand.
  bridge->devicePoses[2] = {{0, 0, 0, 1}, {0.3f, 1.0f, -0.4f}, 1};
  kyv::bridge::end_tracking_write(*bridge);
  auto spaceInfo = xrStruct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
  spaceInfo.action = mixed;
  // The action space is offset 0.1 along z from the controller.
  spaceInfo.poseInActionSpace = {{0, 0, 0, 1}, {0, 0, 0.1f}};
  XrSpace hand = XR_NULL_HANDLE, local = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateActionSpace(session, &spaceInfo, &hand), XR_SUCCESS);
  auto localInfo = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  localInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  localInfo.poseInReferenceSpace = {{0, 0, 0, 1}, {0, 0, 0}};
  ASSERT_EQ(xrCreateReferenceSpace(session, &localInfo, &local), XR_SUCCESS);
  auto location = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
  ASSERT_EQ(xrLocateSpace(hand, local, 0, &location), XR_SUCCESS);
  EXPECT_FLOAT_EQ(location.pose.position.x, 0.3f);
  // Orientations are identity, so z = -0.4 + 0.1 = -0.3 and x stays 0.3.
  EXPECT_FLOAT_EQ(location.pose.position.z, -0.3f);
  // All four OpenXR location flags: orientation and position, valid and tracked.
  EXPECT_EQ(location.locationFlags, 0xFu);
  xrDestroySpace(hand);
  xrDestroySpace(local);

  // The info is copied before the session and instance are destroyed.
  auto noBridge = info;
  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  // The stale session handle is refused after destruction.
  EXPECT_EQ(xrApplyHapticFeedback(session, &noBridge, reinterpret_cast<const XrHapticBaseHeader*>(&haptic)),
            XR_ERROR_HANDLE_INVALID);
}

TEST_F(ActionTest, DestroyingActionsAndSets) {
  XrAction first = action(XR_ACTION_TYPE_FLOAT_INPUT, {"/user/hand/left/input/trigger/value"});
  XrAction second = action(XR_ACTION_TYPE_FLOAT_INPUT, {"/user/hand/left/input/squeeze/value"});
  EXPECT_EQ(xrDestroyAction(first), XR_SUCCESS);
  // Handles are the objects' pointers, and destroying an action removes it from its set's list.
  EXPECT_EQ(reinterpret_cast<ActionSet*>(set)->actions,
            std::vector<Action*>{reinterpret_cast<Action*>(second)});
  // A null action handle is expected to succeed, while a null set handle is refused.
  EXPECT_EQ(xrDestroyAction(XR_NULL_HANDLE), XR_SUCCESS);
  EXPECT_EQ(xrDestroyActionSet(set), XR_SUCCESS);
  EXPECT_TRUE(runtime().actionSets.empty());
  EXPECT_EQ(xrDestroyActionSet(XR_NULL_HANDLE), XR_ERROR_HANDLE_INVALID);
  // Syncing is expected to succeed with no action sets left.
  EXPECT_EQ(xrSyncActions(session, nullptr), XR_SUCCESS);
}

}  // namespace
}  // namespace kyv::xr::testing
