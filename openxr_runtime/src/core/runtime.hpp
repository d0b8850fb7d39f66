#pragma once
// The runtime's records and its per-process state. A game may call xrWaitFrame on one thread,
// xrBeginFrame/xrEndFrame on another and xrPollEvent beside them, so the session's frame state and
// the instance's event queue are read and written only under the state lock (see lockState). The
// rest is touched by one thread at a time, as OpenXR asks of the game.

#include <array>
#include <cstdarg>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyv/bridge.hpp"
#include "kyv/bridge_file.hpp"
#include "kyv/contract.hpp"
#include "openxr.hpp"
#include "platform.hpp"

namespace kyv::xr {

using Bridge = kyv::bridge::KyvBridge;
using Pose = kyv::bridge::KyvPose;

inline constexpr uint32_t kDefaultEyeSize = kyv::contract::kDefaultEyeSize;
inline constexpr uint64_t kDisplayOffsetNs = 14'000'000;
inline constexpr int64_t kFramePeriodNs = 13'888'889;
inline constexpr XrSystemId kSystemId = 1;

// Guarded by the state lock.
struct RuntimeInstance {
  std::deque<XrSessionState> events;
  bool interactionProfileChanged = false;
};

// A frame that xrWaitFrame handed out: the display time it predicted and the tracking sample that
// prediction came from (time 0: none), so that a frame located or ended after a later wait keeps
// its own sample.
struct WaitedFrame {
  XrTime displayTime = 0;
  uint64_t sampleTime = 0;
  Pose headPose{};
};
inline constexpr size_t kWaitedFrames = 4;

// The flags, times and pose are guarded by the state lock; `device` is used by xrEndFrame and
// swapchain calls only.
struct RuntimeSession {
  std::unique_ptr<GraphicsDevice> device;
  bool running = false;
  bool frameBegun = false;
  bool exitRequested = false;
  bool firstFrameSubmitted = false;
  bool profileEventQueued = false;
  uint64_t trackingTime = 0;
  Pose headPose{};
  int64_t nextFrameTime = 0;
  // The tracking sequence of the sample the last wait took, and whether that wait found a sample
  // newer than the one before it: while samples keep coming, each wait ends when the next one lands.
  uint64_t sampleSequence = 0;
  bool samplesFlowing = false;
  // The last waits, newest at waitCount - 1 (modulo the size).
  std::array<WaitedFrame, kWaitedFrames> waited{};
  uint64_t waitCount = 0;
};

struct Space {
  uint32_t referenceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  XrPosef offset{};
  int32_t hand = -1;
};

struct Swapchain {
  TextureDesc desc;
  std::unique_ptr<SwapchainTextures> textures;
  uint32_t index = 0;
  bool acquired = false;
};

struct Action {
  XrActionType type{};
  std::vector<XrPath> bindings;
  XrVector2f value[2]{};
  bool changed[2]{};
  XrTime lastChangeTime[2]{};
};

struct ActionSet {
  std::vector<Action*> actions;
};

// The module-level statics of the runtime.
struct Runtime {
  Platform* platform = nullptr;
  RuntimeInstance* instance = nullptr;
  RuntimeSession* session = nullptr;
  std::optional<kyv::bridge::BridgeFile> bridgeFile;
  Bridge* bridge = nullptr;
  uint32_t eyeSize = kDefaultEyeSize;
  uint64_t frameSequence = 0;
  std::vector<ActionSet*> actionSets;
  std::vector<std::string> paths{std::string()};
  std::vector<Swapchain*> chains;
  int32_t recoveredRectLogs = 0;
  int32_t invalidRectLogs = 0;
};

Runtime& runtime();

// The sample a frame of this display time was rendered for: that of the wait (among the last few)
// that predicted it, else the session's latest. Needs the state lock.
WaitedFrame sampleFor(const RuntimeSession& session, XrTime displayTime);

// Sets the platform the runtime uses from now on; the state is kept.
void usePlatform(Platform* platform);

// Destroys every object the runtime still tracks and starts over as freshly loaded, on `platform`.
void resetRuntime(Platform* platform);

// "[KYV OpenXR] <text>\n" on standard error, flushed.
void log(const char* text);
// A line with a format of its own (which carries the prefix and the newline).
void logFormatted(bool flush, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The lock over the session's frame state and the instance's event queue. Held for short reads and
// writes only: never across xrWaitFrame's sleep or the read-back of a frame.
std::unique_lock<std::mutex> lockState();

// Performance counter in nanoseconds: counter x 1e9 / frequency in double precision, truncated.
int64_t counterNanoseconds();
// The tracking clock: a sample time (0: none) plus the display offset, or the counter clock.
XrTime trackingClock(uint64_t trackingTime);
// The tracking clock of the current session's sample; takes the state lock.
XrTime trackingClockNow();

// True when a bridge is mapped, a headset is connected and the streamer still runs.
bool bridgeLive();

}  // namespace kyv::xr
