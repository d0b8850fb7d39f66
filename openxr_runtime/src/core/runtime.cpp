/*
 * Holds the runtime's one process-wide record and the helpers around it: logging to standard
 * error, the counter and tracking clocks, and the lookup of the sample a frame was rendered for.
 * Logging and the counter clock both go through runtime().platform, so usePlatform or resetRuntime
 * must have installed a platform first. Frame state is read under the mutex from lockState;
 * trackingClockNow copies under the lock and computes after releasing it.
 */
#include "runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "checks.hpp"

namespace kyv::xr {

Runtime& runtime() {
  // Built on first call, so usePlatform may run from another file's static initialiser without
  // depending on initialisation order.
  static Runtime state;
  return state;
}

void usePlatform(Platform* platform) {
  runtime().platform = platform;
}

void resetRuntime(Platform* platform) {
  Runtime& r = runtime();
  // The owned objects are freed before the assignment below wipes the raw pointers; actions belong
  // to their set and go with it.
  for (Swapchain* chain : r.chains) delete chain;
  for (ActionSet* set : r.actionSets) {
    for (Action* action : set->actions) delete action;
    delete set;
  }
  delete r.session;
  delete r.instance;
  r.bridgeFile.reset();
  // Every field goes back to its default, so the platform has to be reinstalled afterwards.
  r = Runtime{};
  r.platform = platform;
}

void Platform::writeError(std::string_view text, bool flush) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (flush) std::fflush(stderr);
}

void log(const char* text) {
  logFormatted(true, "[KYV OpenXR] %s\n", text);
}

void logFormatted(bool flush, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the full length even when it truncated: a 1500-character line gives 1500, so
  // it is formatted again into 1501 bytes and the terminating zero is dropped.
  if (static_cast<size_t>(length) >= sizeof line) {
    // Long texts (an unknown function or extension name) are printed whole.
    std::string whole(static_cast<size_t>(length) + 1, '\0');
    // The first vsnprintf consumed the argument list, so it is started again.
    va_start(args, format);
    std::vsnprintf(whole.data(), whole.size(), format, args);
    va_end(args);
    whole.pop_back();
    runtime().platform->writeError(whole, flush);
    return;
  }
  runtime().platform->writeError(std::string_view(line, static_cast<size_t>(length)), flush);
}

int64_t counterNanoseconds() {
  Platform& platform = *runtime().platform;
  const int64_t frequency = platform.performanceFrequency();
  const int64_t counter = platform.performanceCounter();
  // At a frequency of 1e9 the counter passes through unchanged; at 10 MHz a count of 25 becomes
  // 2500 ns.
  return static_cast<int64_t>(static_cast<double>(counter) * 1e9 / static_cast<double>(frequency));
}

WaitedFrame sampleFor(const RuntimeSession& session, XrTime displayTime) {
  // Only the last min(waitCount, 4) slots hold waits, searched newest first: with waitCount 6 the
  // order is slots 1, 0, 3, 2.
  const uint64_t known = std::min<uint64_t>(session.waitCount, kWaitedFrames);
  for (uint64_t back = 1; back <= known; ++back) {
    const WaitedFrame& waited = session.waited[(session.waitCount - back) % kWaitedFrames];
    if (waited.displayTime == displayTime) return waited;
  }
  // No wait predicted this time, so the session's latest sample is returned, tagged with the
  // requested display time.
  return WaitedFrame{displayTime, session.trackingTime, session.headPose};
}

std::unique_lock<std::mutex> lockState() {
  static std::mutex state;
  return std::unique_lock<std::mutex>(state);
}

XrTime trackingClock(uint64_t trackingTime) {
  // A sample at 3,000,000,000 ns reads as 3,014,000,000 with the 14 ms display offset.
  if (trackingTime != 0) return static_cast<XrTime>(trackingTime + kDisplayOffsetNs);
  return counterNanoseconds();
}

XrTime trackingClockNow() {
  uint64_t trackingTime = 0;
  {
    auto lock = lockState();
    if (const RuntimeSession* session = runtime().session) trackingTime = session->trackingTime;
  }
  return trackingClock(trackingTime);
}

bool bridgeLive() {
  const Bridge* bridge = runtime().bridge;
  // The flags sit in the bridge memory the streamer also writes, so they are read through atomic
  // views; relaxed order is enough for single flags.
  return bridge != nullptr && kyv::bridge::atomic(bridge->connected).load(std::memory_order_relaxed) != 0 &&
         kyv::bridge::atomic(bridge->stopped).load(std::memory_order_relaxed) == 0;
}

XrResult enumerateText(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* buffer,
                       XrResult nullCountResult) {
  // The size includes the terminating zero: "/user/hand/left" needs 16.
  return enumerate(
      capacity, countOutput, buffer, static_cast<uint32_t>(text.size() + 1),
      [&](char* out) { std::memcpy(out, text.c_str(), text.size() + 1); }, nullCountResult);
}

}  // namespace kyv::xr
