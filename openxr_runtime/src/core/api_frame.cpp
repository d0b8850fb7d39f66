// Frame pacing at 72 Hz and frame submission into a bridge slot.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "checks.hpp"

namespace kyv::xr {
namespace {

constexpr int64_t kSleepUnitNs = 1'000'000;
constexpr int32_t kSentinel = INT32_MIN;
// RGBA to BGRA: exchanges the first and third byte of each 4-byte pixel.
void copyPixels(uint8_t* to, const uint8_t* from, size_t pixels, bool swap) {
  if (!swap) {
    std::memcpy(to, from, pixels * 4);
    return;
  }
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, from + i * 4, 4);
    v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
    std::memcpy(to + i * 4, &v, 4);
  }
}

// Holds the staging texture mapped for the previous eye of one xrEndFrame, so that two eyes in one
// side-by-side texture cost one copy and one map.
class StagedImage {
 public:
  ~StagedImage() { release(); }

  const MappedImage* map(Swapchain& chain, uint32_t arraySlice) {
    if (chain_ == &chain && slice_ == arraySlice) return &mapped_;
    release();
    std::optional<MappedImage> mapped = chain.textures->readBack(chain.index, arraySlice);
    if (!mapped) return nullptr;
    chain_ = &chain;
    slice_ = arraySlice;
    mapped_ = *mapped;
    return &mapped_;
  }

  void release() {
    if (chain_ != nullptr) chain_->textures->unmap();
    chain_ = nullptr;
  }

 private:
  Swapchain* chain_ = nullptr;
  uint32_t slice_ = 0;
  MappedImage mapped_{};
};

struct Rect {
  int32_t x, y, w, h;
};

// A rectangle of sentinels stands for the eye's half of a side-by-side texture.
void recoverSentinel(Rect& rect, int eye, uint32_t width, uint32_t height) {
  if (rect.y != kSentinel || rect.w != kSentinel || rect.h != kSentinel) return;
  const uint32_t half = static_cast<uint32_t>(eye) * width / 2;
  const bool xFits = rect.x == 0 || rect.x == kSentinel || static_cast<uint32_t>(rect.x) == half;
  if (!xFits || width != 2 * height || height > kyv::bridge::kMaxEyeSize) return;
  rect = Rect{static_cast<int32_t>(half), 0, static_cast<int32_t>(width / 2), static_cast<int32_t>(height)};
  if (runtime().recoveredRectLogs++ <= 1) {
    logFormatted(true, "[KYV OpenXR] Recovered invalid stereo rectangle for eye %d from %ux%u texture\n", eye,
                 width, height);
  }
}

bool rectValid(const Rect& rect, uint32_t arraySlice, const TextureDesc& desc) {
  const int64_t x = rect.x, y = rect.y, w = rect.w, h = rect.h;
  return w != 0 && h != 0 && arraySlice < desc.arraySize && x + std::min<int64_t>(w, 0) >= 0 &&
         y + std::min<int64_t>(h, 0) >= 0 && x + std::max<int64_t>(w, 0) <= desc.width &&
         y + std::max<int64_t>(h, 0) <= desc.height;
}

// Nearest sample by truncation; a negative extent reads the span ending at the offset, mirrored.
int64_t sourceIndex(int32_t offset, int32_t extent, uint64_t k, uint32_t eyeSize) {
  const uint64_t step =
      k * static_cast<uint64_t>(extent < 0 ? -static_cast<int64_t>(extent) : extent) / eyeSize;
  return extent > 0 ? offset + static_cast<int64_t>(step) : offset - 1 - static_cast<int64_t>(step);
}

bool copyEye(int eye, const XrCompositionLayerProjectionView& view, kyv::bridge::KyvSlot& slot,
             StagedImage& staged) {
  Runtime& r = runtime();
  Swapchain* chain = fromHandle<Swapchain>(view.subImage.swapchain);
  if (std::find(r.chains.begin(), r.chains.end(), chain) == r.chains.end()) return false;
  const TextureDesc& desc = chain->desc;
  const uint32_t eyeSize = r.eyeSize;
  const uint32_t arraySlice = view.subImage.imageArrayIndex;
  Rect rect{view.subImage.imageRect.offset.x, view.subImage.imageRect.offset.y,
            view.subImage.imageRect.extent.width, view.subImage.imageRect.extent.height};
  recoverSentinel(rect, eye, desc.width, desc.height);
  if (!rectValid(rect, arraySlice, desc)) {
    if (r.invalidRectLogs++ <= 4) {
      logFormatted(true,
                   "[KYV OpenXR] Rejected stereo rectangle: eye=%d offset=(%lld,%lld) extent=(%lld,%lld) "
                   "texture=(%u,%u) array=%u/%u output=%u\n",
                   eye, static_cast<long long>(rect.x), static_cast<long long>(rect.y),
                   static_cast<long long>(rect.w), static_cast<long long>(rect.h), desc.width, desc.height,
                   arraySlice, desc.arraySize, eyeSize);
    }
    return false;
  }
  const MappedImage* mapped = staged.map(*chain, arraySlice);
  if (mapped == nullptr) return false;

  const bool swap = kyv::bridge::is_rgba_format(desc.format);
  const bool straightRun = rect.w > 0 && static_cast<uint32_t>(rect.w) == eyeSize;
  std::vector<uint32_t> columns;
  if (!straightRun) {
    columns.resize(eyeSize);
    for (uint32_t k = 0; k < eyeSize; ++k)
      columns[k] = static_cast<uint32_t>(sourceIndex(rect.x, rect.w, k, eyeSize));
  }
  const size_t outputStride = kyv::bridge::slot_shape(eyeSize).stride;
  for (uint32_t j = 0; j < eyeSize; ++j) {
    const auto sourceRow = static_cast<uint64_t>(sourceIndex(rect.y, rect.h, j, eyeSize));
    const uint8_t* source = mapped->data + sourceRow * mapped->rowPitch;
    uint8_t* target = slot.pixels + j * outputStride + size_t{4} * eye * eyeSize;
    if (straightRun) {
      copyPixels(target, source + size_t{4} * rect.x, eyeSize, swap);
      continue;
    }
    for (uint32_t k = 0; k < eyeSize; ++k)
      copyPixels(target + size_t{4} * k, source + size_t{4} * columns[k], 1, swap);
  }
  return true;
}

// The application's arrays that xrEndFrame reads through; null ones are refused before anything changes.
bool layersReadable(const XrFrameEndInfo& info) {
  if (info.layerCount > 0 && info.layers == nullptr) return false;
  for (uint32_t i = 0; i < info.layerCount; ++i) {
    const XrCompositionLayerBaseHeader* layer = info.layers[i];
    if (layer == nullptr) return false;
    if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
      const auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
      return projection->viewCount == 0 || projection->views != nullptr;
    }
  }
  return true;
}

// The tracking sequence as it stands: even when no sample is being written.
uint64_t trackingSequenceNow(const Bridge& bridge) {
  return kyv::bridge::atomic(bridge.trackingSequence).load(std::memory_order_acquire);
}

}  // namespace

XrResult xrWaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* frameState) {
  Runtime& r = runtime();
  int64_t target = 0;
  uint64_t lastSequence = 0;
  bool flowing = false;
  {
    auto lock = lockState();
    if (frameState == nullptr || !isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!r.session->running) return XR_ERROR_SESSION_NOT_RUNNING;
    target = r.session->nextFrameTime;
    lastSequence = r.session->sampleSequence;
    flowing = r.session->samplesFlowing;
  }

  // While the game keeps up, each target follows the previous one by exactly one period, so the
  // rounding of the sleep up to whole milliseconds does not lengthen the period. A game that
  // arrives at or after its target does not sleep and starts a new count from now: no deficit is
  // carried over. Neither is an overslept whole period (a target already past is never kept).
  //
  // While the headset's samples keep coming (the last wait found a new one), the frame is paced by
  // them instead: the wait sleeps until half a period before its target and then ends as soon as a
  // sample newer than the last frame's lands, at the latest half a period after the target. The game
  // then renders each frame with a sample that has just arrived instead of one up to a period old,
  // and the frames follow the headset's own rate.
  const Bridge* bridge = r.bridge;
  const bool sampleLocked = flowing && bridge != nullptr && bridgeLive();
  const int64_t halfPeriod = kFramePeriodNs / 2;
  const int64_t sleepUntil = sampleLocked ? target - halfPeriod : target;
  const int64_t now = counterNanoseconds();
  const bool keptUp = sleepUntil > now;
  if (keptUp) {
    r.platform->sleepMilliseconds(
        static_cast<uint32_t>((sleepUntil - now + kSleepUnitNs - 1) / kSleepUnitNs));
  }
  if (sampleLocked) {
    const int64_t latest = std::max(target, counterNanoseconds()) + halfPeriod;
    for (;;) {
      const uint64_t sequence = trackingSequenceNow(*bridge);
      if ((sequence & 1u) == 0 && sequence != lastSequence) break;
      if (counterNanoseconds() >= latest) break;
      r.platform->sleepMilliseconds(1);
    }
  }
  const int64_t after = counterNanoseconds();
  const int64_t next = !sampleLocked && keptUp && target + kFramePeriodNs > after ? target + kFramePeriodNs
                                                                                  : after + kFramePeriodNs;

  uint64_t timestamp = 0;
  Pose head{};
  bool sampled = false;
  uint64_t sequence = lastSequence;
  if (bridge != nullptr) {
    sampled = kyv::bridge::read_tracking(*bridge, [&] {
      sequence = trackingSequenceNow(*bridge);
      timestamp = bridge->trackingTimestamp;
      head = bridge->devicePoses[0];
    });
  }
  const bool live = bridgeLive();

  auto lock = lockState();
  RuntimeSession& s = *r.session;
  s.nextFrameTime = next;
  if (sampled) {
    s.samplesFlowing = sequence != s.sampleSequence && timestamp != 0;
    s.sampleSequence = sequence;
    s.trackingTime = timestamp;
    s.headPose = head;
  } else {
    s.samplesFlowing = false;
  }
  const XrTime displayTime = trackingClock(s.trackingTime);
  s.waited[s.waitCount++ % kWaitedFrames] = WaitedFrame{displayTime, s.trackingTime, s.headPose};
  frameState->predictedDisplayTime = displayTime;
  frameState->predictedDisplayPeriod = kFramePeriodNs;
  frameState->shouldRender = live ? XR_TRUE : XR_FALSE;
  return XR_SUCCESS;
}

XrResult xrBeginFrame(XrSession session, const XrFrameBeginInfo*) {
  auto lock = lockState();
  if (!isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
  RuntimeSession& s = *runtime().session;
  if (s.frameBegun) return XR_ERROR_CALL_ORDER_INVALID;
  s.frameBegun = true;
  return XR_SUCCESS;
}

XrResult xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
  Runtime& r = runtime();
  uint64_t sampleTime = 0;
  {
    auto lock = lockState();
    if (frameEndInfo == nullptr || !isCurrentSession(session)) return XR_ERROR_HANDLE_INVALID;
    RuntimeSession& s = *r.session;
    if (!s.frameBegun) return XR_ERROR_CALL_ORDER_INVALID;
    if (!layersReadable(*frameEndInfo)) return XR_ERROR_VALIDATION_FAILURE;
    s.frameBegun = false;
    // The sample of the wait that predicted this frame's display time; before any sample, that time.
    sampleTime = sampleFor(s, frameEndInfo->displayTime).sampleTime;
    if (sampleTime == 0) sampleTime = static_cast<uint64_t>(frameEndInfo->displayTime);
  }
  if (!bridgeLive() || frameEndInfo->layerCount == 0) return XR_SUCCESS;

  const XrCompositionLayerProjection* projection = nullptr;
  for (uint32_t i = 0; i < frameEndInfo->layerCount && projection == nullptr; ++i) {
    if (frameEndInfo->layers[i]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
      projection = reinterpret_cast<const XrCompositionLayerProjection*>(frameEndInfo->layers[i]);
    }
  }
  if (projection == nullptr || projection->viewCount != 2) {
    logFormatted(false, "[KYV OpenXR] Invalid projection: layers=%u views=%u\n", frameEndInfo->layerCount,
                 projection == nullptr ? 0u : projection->viewCount);
    return XR_ERROR_LAYER_INVALID;
  }

  // The read-back runs without the state lock: only this thread uses the device and the claimed slot.
  Bridge& bridge = *r.bridge;
  std::optional<size_t> claimed = kyv::bridge::claim_free_slot(bridge);
  if (!claimed) return XR_SUCCESS;
  auto& slot = bridge.slots[*claimed];
  {
    StagedImage staged;
    for (int eye = 0; eye < 2; ++eye) {
      if (!copyEye(eye, projection->views[eye], slot, staged)) {
        staged.release();
        kyv::bridge::abandon_slot(bridge, *claimed);
        return XR_ERROR_LAYER_INVALID;
      }
    }
  }

  bool first = false;
  {
    auto lock = lockState();
    RuntimeSession& s = *r.session;
    if (!s.firstFrameSubmitted) {
      first = s.firstFrameSubmitted = true;
      r.instance->events.push_back(XR_SESSION_STATE_VISIBLE);
      r.instance->events.push_back(XR_SESSION_STATE_FOCUSED);
    }
    slot.frameIndex = ++r.frameSequence;
  }
  if (first) log("First stereo frame submitted");
  slot.sampleTime = sampleTime;
  kyv::bridge::set_slot_shape(slot, r.eyeSize);
  kyv::bridge::publish_slot(bridge, *claimed);
  return XR_SUCCESS;
}

}  // namespace kyv::xr
