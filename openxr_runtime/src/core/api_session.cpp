// Session lifecycle and the event queue.

#include "checks.hpp"

namespace kyv::xr {
namespace {

const D3D11Binding* findD3D11Binding(const void* next) {
  // Walks the next chain for the first struct of the D3D11 binding type; a chain without one
  // yields null.
  for (auto* header = static_cast<const XrBaseInStructure*>(next); header != nullptr; header = header->next) {
    if (header->type == kTypeGraphicsBindingD3D11) return reinterpret_cast<const D3D11Binding*>(header);
  }
  return nullptr;
}

// Needs the state lock.
void queueState(XrSessionState state) {
  // Assumes an instance exists; every caller has a current session, and xrDestroyInstance refuses
  // while a session exists.
  runtime().instance->events.push_back(state);
}

}  // namespace

// Only one session at a time. The device is bound before the lock is taken; the session pointer,
// handle and READY event are then published under the lock, held until return.
XrResult xrCreateSession(XrInstance, const XrSessionCreateInfo* createInfo, XrSession* session) {
  Runtime& r = runtime();
  if (createInfo == nullptr || session == nullptr || r.session != nullptr ||
      createInfo->systemId != kSystemId) {
    return XR_ERROR_VALIDATION_FAILURE;
  }
  const D3D11Binding* binding = findD3D11Binding(createInfo->next);
  if (binding == nullptr || binding->device == nullptr) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  // Checked after the graphics binding, so a bad binding is reported before a missing instance.
  if (r.instance == nullptr) return XR_ERROR_HANDLE_INVALID;
  std::unique_ptr<GraphicsDevice> device = r.platform->bindDevice(binding->device);
  if (!device) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  auto created = new RuntimeSession();
  created->device = std::move(device);
  auto lock = lockState();
  r.session = created;
  *session = toHandle<XrSession>(r.session);
  queueState(XR_SESSION_STATE_READY);
  return XR_SUCCESS;
}

// All swapchains must be destroyed first. A pending interaction-profile change is dropped, while
// state events already queued stay in the instance queue.
XrResult xrDestroySession(XrSession session) {
  Runtime& r = runtime();
  if (!isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
  if (!r.chains.empty()) return XR_ERROR_CALL_ORDER_INVALID;
  RuntimeSession* destroyed = r.session;
  {
    auto lock = lockState();
    r.session = nullptr;
    if (r.instance != nullptr) r.instance->interactionProfileChanged = false;
  }
  delete destroyed;  // releases the context, then the device
  return XR_SUCCESS;
}

// Only the primary stereo configuration is accepted, and a second begin without an end fails as
// already running.
XrResult xrBeginSession(XrSession session, const XrSessionBeginInfo* beginInfo) {
  auto lock = lockState();
  if (!isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
  RuntimeSession& s = *runtime().session;
  if (s.running) return XR_ERROR_SESSION_RUNNING;
  if (beginInfo == nullptr ||
      beginInfo->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) {
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  }
  s.running = true;
  queueState(XR_SESSION_STATE_SYNCHRONIZED);
  return XR_SUCCESS;
}

XrResult xrEndSession(XrSession session) {
  auto lock = lockState();
  if (!isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
  RuntimeSession& s = *runtime().session;
  // There is no running check, so ending a session that is not running still queues IDLE.
  s.running = false;
  queueState(XR_SESSION_STATE_IDLE);
  // EXITING follows IDLE only after xrRequestExitSession has set the flag.
  if (s.exitRequested) queueState(XR_SESSION_STATE_EXITING);
  return XR_SUCCESS;
}

XrResult xrRequestExitSession(XrSession session) {
  auto lock = lockState();
  if (!isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
  // The flag makes the next xrEndSession queue EXITING after IDLE.
  runtime().session->exitRequested = true;
  queueState(XR_SESSION_STATE_STOPPING);
  return XR_SUCCESS;
}

// Queued state changes are returned oldest first; only when none remain is a pending
// interaction-profile change reported, once.
XrResult xrPollEvent(XrInstance, XrEventDataBuffer* eventData) {
  Runtime& r = runtime();
  if (eventData == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  auto lock = lockState();
  if (r.instance == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  // Taken while locked, so each event names the session current at poll time, or a zero handle if
  // there is none.
  const XrSession current = toHandle<XrSession>(r.session);
  if (!r.instance->events.empty()) {
    const XrSessionState state = r.instance->events.front();
    r.instance->events.pop_front();
    // Events are stamped from the session's trackingTime, or 0 with no session.
    const uint64_t trackingTime = r.session != nullptr ? r.session->trackingTime : 0;
    // The lock is released before filling the event, since the remaining writes touch only the
    // caller's buffer.
    lock.unlock();
    auto* event = reinterpret_cast<XrEventDataSessionStateChanged*>(eventData);
    event->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    event->next = nullptr;
    event->session = current;
    event->state = state;
    event->time = trackingClock(trackingTime);
    return XR_SUCCESS;
  }
  if (r.session != nullptr && r.instance->interactionProfileChanged) {
    r.instance->interactionProfileChanged = false;
    auto* event = reinterpret_cast<XrEventDataInteractionProfileChanged*>(eventData);
    event->type = XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED;
    event->next = nullptr;
    event->session = current;
    return XR_SUCCESS;
  }
  return XR_EVENT_UNAVAILABLE;
}

}  // namespace kyv::xr
