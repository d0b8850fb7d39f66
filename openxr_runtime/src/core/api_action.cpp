// Paths, action sets, actions, input sampling from the bridge and haptic requests.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "checks.hpp"

namespace kyv::xr {
namespace {

// The only interaction profile whose suggested bindings are stored, and the one reported as
// current for every session.
constexpr char kTouchProfile[] = "/interaction_profiles/oculus/touch_controller";
// The smallest per-component difference from the previous sync that counts as a change. For
// example, a trigger going from 0.50000 to 0.50005 moves by 0.00005, so changedSinceLastSync stays
// false.
constexpr float kChangeThreshold = 0.0001f;
// Used when a vibration asks for a zero or negative duration: 10,000,000 ns, which is 10 ms.
constexpr uint64_t kDefaultHapticDurationNs = 10'000'000;

using kyv::bridge::input_component;
using kyv::bridge::kInputsPerHand;

// One substring test on a binding path, paired with the per-hand input index it selects.
struct InputRule {
  const char* contains;
  int component;  // of the bridge's input slots
};

// First match wins, so the longer texts come before "trigger" and "squeeze". Each rule names the
// slot input it reads, so its component follows the bridge's input slot table.
constexpr InputRule kInputTable[] = {
    {"thumbstick/x", input_component("thumbstick/x")},
    {"thumbstick/y", input_component("thumbstick/y")},
    {"thumbstick/click", input_component("thumbstick/click")},
    {"thumbstick/touch", input_component("thumbstick/touch")},
    {"trigger/touch", input_component("trigger/touch")},
    {"trigger/click", input_component("trigger/click")},
    {"trigger", input_component("trigger/value")},
    {"squeeze/click", input_component("squeeze/click")},
    {"squeeze", input_component("squeeze/value")},
    {"/a/", input_component("a/click")},
    {"/x/", input_component("x/click")},
    {"/b/", input_component("b/click")},
    {"/y/", input_component("y/click")},
    {"menu", input_component("menu/click")},
};
// A rule that input_component resolves to a negative index stops the build here, so inputIndex can
// return a matched rule's component without further checks.
static_assert(std::ranges::all_of(kInputTable, [](const InputRule& rule) { return rule.component >= 0; }),
              "every rule names an input of the bridge's slots");
// A two-component thumbstick action reads these whatever the table gave.
constexpr int kThumbstickX = input_component("thumbstick/x");
// For vector actions on a thumbstick binding, inputIndex replaces the table's pick with these:
// component 0 gives x and component 1 gives y.
constexpr int kThumbstickY = input_component("thumbstick/y");

// XrPath values are indices into runtime().paths as handed out by xrStringToPath. Any value at or
// past the end of the table gives null.
const std::string* pathText(XrPath path) {
  const std::vector<std::string>& paths = runtime().paths;
  return path < paths.size() ? &paths[path] : nullptr;
}

// Gives 0 for a path containing "/left", 1 for "/right", and -1 for an unknown path or one with
// neither. "/left" is tested first, so a path containing both counts as left.
int handFor(XrPath path) {
  const std::string* text = pathText(path);
  if (text == nullptr) return -1;
  if (text->find("/left") != std::string::npos) return 0;
  if (text->find("/right") != std::string::npos) return 1;
  return -1;
}

// Takes the first rule whose text occurs in the binding, or -1 if none does. For example,
// ".../trigger/value" matches neither the thumbstick rules nor "trigger/touch" nor
// "trigger/click", and lands on "trigger".
int inputIndex(const std::string& binding, XrActionType type, int component) {
  int index = -1;
  for (const InputRule& rule : kInputTable) {
    if (binding.find(rule.contains) != std::string::npos) {
      index = rule.component;
      break;
    }
  }
  // Only vector actions use `component`. For every other type both components resolve to the same
  // input.
  if (type == XR_ACTION_TYPE_VECTOR2F_INPUT && binding.find("thumbstick") != std::string::npos) {
    index = component == 0 ? kThumbstickX : kThumbstickY;
  }
  return index;
}

// The value of the action's first binding on `hand` (0 left, 1 right) that names an input.
float actionValue(const Action& action, int hand, int component) {
  const Bridge* bridge = runtime().bridge;
  for (XrPath binding : action.bindings) {
    if (handFor(binding) != hand) continue;
    const int index = inputIndex(*pathText(binding), action.type, component);
    // Inputs are laid out per hand: the right hand's input i is at kInputsPerHand + i. Bindings
    // for the other hand, or naming no known input, are skipped, and with none left the value is
    // 0.
    if (index >= 0 && bridge != nullptr) return bridge->inputValues[kInputsPerHand * hand + index];
  }
  return 0.0f;
}

// The hand of a haptic request: the subaction path's, else the action's first binding's only.
int hapticHand(const XrHapticActionInfo& info) {
  // The subaction path decides first. Only when it names no hand does the action's first binding
  // decide, so a first binding without a hand gives -1 even if a later binding has one.
  int hand = handFor(info.subactionPath);
  if (hand != -1 || info.action == XR_NULL_HANDLE) return hand;
  const Action& action = *fromHandle<Action>(info.action);
  return action.bindings.empty() ? -1 : handFor(action.bindings.front());
}

XrResult postHaptic(const XrHapticActionInfo& info, uint64_t durationNs, float frequency, float amplitude) {
  Bridge* bridge = runtime().bridge;
  if (bridge == nullptr) return XR_ERROR_HANDLE_INVALID;
  const int hand = hapticHand(info);
  // A request with no resolvable hand is dropped, yet the call still reports success.
  if (hand == -1) return XR_SUCCESS;
  kyv::bridge::post_haptic(*bridge, {static_cast<uint32_t>(hand), durationNs, frequency, amplitude});
  return XR_SUCCESS;
}

template <class State>
XrResult sampledState(const XrActionStateGetInfo* getInfo, State* state, auto&& current) {
  if (getInfo == nullptr || state == nullptr || getInfo->action == XR_NULL_HANDLE)
    return XR_ERROR_VALIDATION_FAILURE;
  const Action& action = *fromHandle<Action>(getInfo->action);
  // Any subaction path other than a right-hand one, XR_NULL_PATH included, reads the left hand's
  // stored value.
  const int hand = handFor(getInfo->subactionPath) == 1 ? 1 : 0;
  // The value comes from the last xrSyncActions, not from the bridge at the time of the query.
  state->currentState = current(action.value[hand]);
  state->changedSinceLastSync = action.changed[hand] ? XR_TRUE : XR_FALSE;
  state->lastChangeTime = action.lastChangeTime[hand];
  // isActive follows the bridge's liveness now, which may differ from its liveness at the sync
  // that produced the value.
  state->isActive = bridgeLive() ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

}  // namespace

// Interns the string: an equal stored string returns its existing index, otherwise the string is
// appended. Repeated calls with the same text therefore give the same XrPath. Only the leading '/'
// is checked.
XrResult xrStringToPath(XrInstance, const char* pathString, XrPath* path) {
  if (pathString == nullptr || path == nullptr || pathString[0] != '/') return XR_ERROR_PATH_FORMAT_INVALID;
  std::vector<std::string>& paths = runtime().paths;
  auto found = std::find(paths.begin(), paths.end(), std::string_view(pathString));
  // insert returns an iterator to the new element, so the index below is computed the same way
  // whether the string was found or added.
  if (found == paths.end()) found = paths.insert(paths.end(), pathString);
  *path = static_cast<XrPath>(found - paths.begin());
  return XR_SUCCESS;
}

XrResult xrPathToString(XrInstance, XrPath path, uint32_t bufferCapacityInput, uint32_t* bufferCountOutput,
                        char* buffer) {
  const std::string* text = pathText(path);
  if (text == nullptr) return XR_ERROR_PATH_INVALID;
  return enumerateText(*text, bufferCapacityInput, bufferCountOutput, buffer, XR_ERROR_PATH_INVALID);
}

XrResult xrCreateActionSet(XrInstance, const XrActionSetCreateInfo*, XrActionSet* actionSet) {
  if (actionSet == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // The runtime's list owns the new set, and toHandle turns its pointer into the handle.
  runtime().actionSets.push_back(new ActionSet());
  *actionSet = toHandle<XrActionSet>(runtime().actionSets.back());
  return XR_SUCCESS;
}

XrResult xrDestroyActionSet(XrActionSet actionSet) {
  if (actionSet == XR_NULL_HANDLE) return XR_ERROR_HANDLE_INVALID;
  ActionSet* set = fromHandle<ActionSet>(actionSet);
  // Destroying a set also deletes its actions, so their handles are dead afterwards.
  for (Action* action : set->actions) delete action;
  std::erase(runtime().actionSets, set);
  delete set;
  return XR_SUCCESS;
}

XrResult xrCreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo, XrAction* action) {
  if (actionSet == XR_NULL_HANDLE || createInfo == nullptr || action == nullptr)
    return XR_ERROR_VALIDATION_FAILURE;
  // Only the action type is taken from createInfo. Bindings arrive later through suggested
  // bindings.
  auto* created = new Action();
  created->type = createInfo->actionType;
  fromHandle<ActionSet>(actionSet)->actions.push_back(created);
  *action = toHandle<XrAction>(created);
  return XR_SUCCESS;
}

XrResult xrDestroyAction(XrAction action) {
  Action* record = fromHandle<Action>(action);
  // The action is removed from every set before it is deleted, so xrSyncActions never walks a
  // freed record.
  for (ActionSet* set : runtime().actionSets) std::erase(set->actions, record);
  delete record;
  return XR_SUCCESS;
}

XrResult xrSuggestInteractionProfileBindings(XrInstance,
                                             const XrInteractionProfileSuggestedBinding* suggestedBindings) {
  if (suggestedBindings == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  const std::string* profile = pathText(suggestedBindings->interactionProfile);
  if (profile == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // Suggestions for any other profile succeed but are dropped, so they never feed an action.
  if (*profile != kTouchProfile) return XR_SUCCESS;
  const uint32_t count = suggestedBindings->countSuggestedBindings;
  if (count > 0 && suggestedBindings->suggestedBindings == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // Each binding is appended as soon as it is checked. A failure at entry i keeps entries 0 to
  // i-1, and a repeated suggestion stores the binding twice.
  for (uint32_t i = 0; i < count; ++i) {
    const XrActionSuggestedBinding& suggested = suggestedBindings->suggestedBindings[i];
    if (pathText(suggested.binding) == nullptr) return XR_ERROR_PATH_INVALID;
    if (suggested.action == XR_NULL_HANDLE) return XR_ERROR_VALIDATION_FAILURE;
    fromHandle<Action>(suggested.action)->bindings.push_back(suggested.binding);
  }
  return XR_SUCCESS;
}

// Every created action set is synced by xrSyncActions whether or not it was attached.
XrResult xrAttachSessionActionSets(XrSession, const XrSessionActionSetsAttachInfo*) {
  return XR_SUCCESS;
}

XrResult xrGetCurrentInteractionProfile(XrSession, XrPath, XrInteractionProfileState* interactionProfile) {
  if (interactionProfile == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // Always the touch profile, whatever top-level path is asked for. Interning it may add it to the
  // path table on first use.
  return xrStringToPath(XR_NULL_HANDLE, kTouchProfile, &interactionProfile->interactionProfile);
}

XrResult xrSyncActions(XrSession, const XrActionsSyncInfo*) {
  Runtime& r = runtime();
  {
    auto lock = lockState();
    // Only the first sync of a session raises the profile-change flag. profileEventQueued stays
    // set afterwards, so later syncs skip this step.
    if (r.session != nullptr && !r.session->profileEventQueued) {
      r.session->profileEventQueued = true;
      if (r.instance != nullptr) r.instance->interactionProfileChanged = true;
    }
  }
  // Liveness is read once, so every action in one sync sees the same answer. When the bridge is
  // not live, all values drop to 0, which marks any previously nonzero action as changed.
  const bool live = bridgeLive();
  for (ActionSet* set : r.actionSets) {
    for (Action* action : set->actions) {
      for (int hand = 0; hand < 2; ++hand) {
        // For non-vector actions both calls read the same input, so the stored y equals x.
        const float x = live ? actionValue(*action, hand, 0) : 0.0f;
        const float y = live ? actionValue(*action, hand, 1) : 0.0f;
        const XrVector2f& previous = action->value[hand];
        // Each hand is compared with its previous sync value. The time is stamped only on a
        // change, so lastChangeTime keeps the moment of the last real movement.
        action->changed[hand] =
            std::fabs(x - previous.x) > kChangeThreshold || std::fabs(y - previous.y) > kChangeThreshold;
        if (action->changed[hand]) action->lastChangeTime[hand] = trackingClockNow();
        action->value[hand] = XrVector2f{x, y};
      }
    }
  }
  // A dead bridge still zeroes the values, but the call reports XR_SESSION_NOT_FOCUSED.
  return live ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

XrResult xrGetActionStateBoolean(XrSession, const XrActionStateGetInfo* getInfo,
                                 XrActionStateBoolean* state) {
  // True only above 0.5 on x. For example, 0.6 gives XR_TRUE and exactly 0.5 gives XR_FALSE.
  return sampledState(getInfo, state, [](const XrVector2f& v) { return v.x > 0.5f ? XR_TRUE : XR_FALSE; });
}

XrResult xrGetActionStateFloat(XrSession, const XrActionStateGetInfo* getInfo, XrActionStateFloat* state) {
  return sampledState(getInfo, state, [](const XrVector2f& v) { return v.x; });
}

XrResult xrGetActionStateVector2f(XrSession, const XrActionStateGetInfo* getInfo,
                                  XrActionStateVector2f* state) {
  return sampledState(getInfo, state, [](const XrVector2f& v) { return v; });
}

// Only isActive is written; this call fills in no pose data.
XrResult xrGetActionStatePose(XrSession, const XrActionStateGetInfo*, XrActionStatePose* state) {
  if (state == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  state->isActive = bridgeLive() ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

XrResult xrCreateActionSpace(XrSession, const XrActionSpaceCreateInfo* createInfo, XrSpace* space) {
  if (createInfo == nullptr || space == nullptr || createInfo->action == XR_NULL_HANDLE) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  // The hand comes from the subaction path, or else from the first binding that names a hand. This
  // differs from hapticHand, which looks only at the first binding. The hand may stay -1.
  int hand = handFor(createInfo->subactionPath);
  for (XrPath binding : fromHandle<Action>(createInfo->action)->bindings) {
    if (hand != -1) break;
    hand = handFor(binding);
  }
  *space = toHandle<XrSpace>(new Space{XR_REFERENCE_SPACE_TYPE_LOCAL, createInfo->poseInActionSpace, hand});
  return XR_SUCCESS;
}

XrResult xrEnumerateBoundSourcesForAction(XrSession,
                                          const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                          uint32_t sourceCapacityInput, uint32_t* sourceCountOutput,
                                          XrPath* sources) {
  if (enumerateInfo == nullptr || sourceCountOutput == nullptr || enumerateInfo->action == XR_NULL_HANDLE) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  const std::vector<XrPath>& bindings = fromHandle<Action>(enumerateInfo->action)->bindings;
  // Sources are the action's bindings in suggestion order, duplicates included.
  return enumerate(sourceCapacityInput, sourceCountOutput, sources, static_cast<uint32_t>(bindings.size()),
                   [&](XrPath* out) { std::copy(bindings.begin(), bindings.end(), out); });
}

XrResult xrGetInputSourceLocalizedName(XrSession, const XrInputSourceLocalizedNameGetInfo* getInfo,
                                       uint32_t bufferCapacityInput, uint32_t* bufferCountOutput,
                                       char* buffer) {
  if (getInfo == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // The localized name is the source path's own text.
  return xrPathToString(XR_NULL_HANDLE, getInfo->sourcePath, bufferCapacityInput, bufferCountOutput, buffer);
}

XrResult xrApplyHapticFeedback(XrSession, const XrHapticActionInfo* hapticActionInfo,
                               const XrHapticBaseHeader* hapticFeedback) {
  if (hapticActionInfo == nullptr || hapticFeedback == nullptr ||
      hapticFeedback->type != XR_TYPE_HAPTIC_VIBRATION) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  // The type check above is what makes this cast match the structure behind the header.
  const auto& vibration = *reinterpret_cast<const XrHapticVibration*>(hapticFeedback);
  // A duration of 0, or XR_MIN_HAPTIC_DURATION (-1), becomes 10 ms.
  const uint64_t duration =
      vibration.duration > 0 ? static_cast<uint64_t>(vibration.duration) : kDefaultHapticDurationNs;
  return postHaptic(*hapticActionInfo, duration, vibration.frequency, vibration.amplitude);
}

XrResult xrStopHapticFeedback(XrSession, const XrHapticActionInfo* hapticActionInfo) {
  if (hapticActionInfo == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // Stopping is posted as a 1 ns request with zero frequency and amplitude, to the hand that
  // hapticHand resolves.
  return postHaptic(*hapticActionInfo, 1, 0.0f, 0.0f);
}

}  // namespace kyv::xr
