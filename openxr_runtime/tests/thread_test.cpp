// One session driven from several threads, as game engines do: one thread waits for frames, another
// begins, renders and ends them, a third polls events, and a stand-in for the streamer takes the
// published frames. Built with ThreadSanitizer, which fails the run on any data race.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "checks.hpp"
#include "cpu_graphics.hpp"
#include "kyv/bridge_file.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "native_platform.hpp"

namespace kyv::xr {
namespace {

constexpr int kFrames = 3000;
// Every this many frames carries a projection layer; the others end without layers, which keeps the
// run short under the sanitizer while every frame still goes through the frame state.
constexpr int kPublishEvery = 16;
constexpr uint32_t kEye = kyv::contract::kEyeSizes[0];

// The real clock, without sleeping: pacing is not what this test looks at.
class UnpacedPlatform : public NativePlatform {
 public:
  explicit UnpacedPlatform(std::string bridge) : bridge_(std::move(bridge)) {}
  std::optional<std::string> environment(const char* name) override {
    if (std::string_view(name) == "KYVVR_BRIDGE") return bridge_;
    if (std::string_view(name) == "KYVVR_EYE_SIZE") return std::to_string(kEye);
    return std::nullopt;
  }
  void sleepMilliseconds(uint32_t) override {}
  void writeError(std::string_view, bool) override {}

 private:
  std::string bridge_;
};

// Display times handed from the waiting thread to the rendering thread, at most two frames ahead.
class FrameQueue {
 public:
  void push(XrTime time) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return times_.size() < 2; });
    times_.push_back(time);
    changed_.notify_all();
  }
  XrTime pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !times_.empty(); });
    const XrTime time = times_.front();
    times_.pop_front();
    changed_.notify_all();
    return time;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<XrTime> times_;
};

// A zeroed OpenXR structure with its type set.
template <class T>
T xrStruct(XrStructureType type) {
  T value{};
  value.type = type;
  return value;
}

constexpr uint64_t sampleTime(int frame) {
  return 1'000'000'000 + static_cast<uint64_t>(frame) * 1'000'000;
}

TEST(RuntimeThreads, WaitBeginEndAndPollOnTheirOwnThreads) {
  const kyv::test::TempFolder temp("kyv-openxr-threads");
  const std::string folder = temp.path().string();
  auto created = kyv::bridge::BridgeFile::create(folder + "/bridge.bin");
  ASSERT_TRUE(created.has_value());
  std::optional<kyv::bridge::BridgeFile> bridgeFile(std::move(*created));
  kyv::bridge::KyvBridge& bridge = bridgeFile->bridge();
  kyv::bridge::atomic(bridge.connected).store(1);

  UnpacedPlatform platform(bridgeFile->path());
  resetRuntime(&platform);
  XrInstanceCreateInfo instanceInfo{};
  instanceInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
  instanceInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
  XrInstance instance = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateInstance(&instanceInfo, &instance), XR_SUCCESS);
  CpuDevice device;
  D3D11Binding binding{kTypeGraphicsBindingD3D11, nullptr, &device};
  XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO, &binding, 0, 1};
  XrSession session = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateSession(instance, &sessionInfo, &session), XR_SUCCESS);
  XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO, nullptr, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
  ASSERT_EQ(xrBeginSession(session, &begin), XR_SUCCESS);
  XrSwapchainCreateInfo chainInfo{};
  chainInfo.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
  chainInfo.format = kyv::bridge::kFormatBgra;
  chainInfo.sampleCount = chainInfo.faceCount = chainInfo.arraySize = chainInfo.mipCount = 1;
  chainInfo.width = 2 * kEye;
  chainInfo.height = kEye;
  XrSwapchain chain = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateSwapchain(session, &chainInfo, &chain), XR_SUCCESS);
  XrReferenceSpaceCreateInfo spaceInfo{
      XR_TYPE_REFERENCE_SPACE_CREATE_INFO, nullptr, XR_REFERENCE_SPACE_TYPE_LOCAL, {{0, 0, 0, 1}, {0, 0, 0}}};
  XrSpace space = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateReferenceSpace(session, &spaceInfo, &space), XR_SUCCESS);

  FrameQueue queue;
  std::atomic<bool> rendered{false};
  std::atomic<int> failures{0};
  auto check = [&](XrResult result) {
    if (result != XR_SUCCESS) failures.fetch_add(1);
  };

  // The waiting thread also writes each frame's tracking sample just before it waits, as a streamer
  // in another process would, so each wait predicts from a sample of its own.
  std::thread waiter([&] {
    for (int frame = 0; frame < kFrames; ++frame) {
      kyv::bridge::begin_tracking_write(bridge);
      bridge.trackingTimestamp = sampleTime(frame);
      kyv::bridge::end_tracking_write(bridge);
      auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
      check(xrWaitFrame(session, nullptr, &state));
      queue.push(state.predictedDisplayTime);
    }
  });

  std::set<XrTime> publishedTimes;
  std::thread renderer([&] {
    for (int frame = 0; frame < kFrames; ++frame) {
      const XrTime displayTime = queue.pop();
      check(xrBeginFrame(session, nullptr));
      uint32_t image = 0;
      check(xrAcquireSwapchainImage(chain, nullptr, &image));
      check(xrReleaseSwapchainImage(chain, nullptr));
      auto locate = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
      locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
      locate.displayTime = displayTime;
      locate.space = space;
      auto viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
      XrView views[2] = {xrStruct<XrView>(XR_TYPE_VIEW), xrStruct<XrView>(XR_TYPE_VIEW)};
      uint32_t count = 0;
      check(xrLocateViews(session, &locate, &viewState, 2, &count, views));

      XrCompositionLayerProjectionView projected[2] = {
          xrStruct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW),
          xrStruct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)};
      for (int eye = 0; eye < 2; ++eye) {
        projected[eye].subImage.swapchain = chain;
        projected[eye].subImage.imageRect = {{eye * static_cast<int32_t>(kEye), 0},
                                             {static_cast<int32_t>(kEye), static_cast<int32_t>(kEye)}};
      }
      auto layer = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
      layer.space = space;
      layer.viewCount = 2;
      layer.views = projected;
      const XrCompositionLayerBaseHeader* layers[] = {
          reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
      const bool publish = frame % kPublishEvery == 0;
      auto end = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
      end.displayTime = displayTime;
      end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
      end.layerCount = publish ? 1 : 0;
      end.layers = layers;
      check(xrEndFrame(session, &end));
      if (publish) publishedTimes.insert(displayTime);
    }
    rendered = true;
  });

  std::vector<XrSessionState> states;
  std::thread poller([&] {
    bool last = false;
    while (!last) {
      last = rendered.load();
      auto buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
      while (xrPollEvent(instance, &buffer) == XR_SUCCESS) {
        if (buffer.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
          states.push_back(reinterpret_cast<XrEventDataSessionStateChanged&>(buffer).state);
        buffer = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
      }
      std::this_thread::yield();
    }
  });

  // The streamer's side: takes every ready frame (none is superseded, so every frame the runtime did
  // not drop is seen) and notes the sample time it carries.
  std::vector<uint64_t> takenSamples;
  std::thread streamer([&] {
    bool last = false;
    while (!last) {
      last = rendered.load();
      for (size_t slot = 0; slot < kyv::bridge::kSlotCount; ++slot) {
        uint32_t ready = kyv::bridge::kSlotReady;
        if (!kyv::bridge::atomic(bridge.slots[slot].slotState)
                 .compare_exchange_strong(ready, kyv::bridge::kSlotEncoding))
          continue;
        takenSamples.push_back(bridge.slots[slot].sampleTime);
        kyv::bridge::release_slot(bridge, slot);
      }
      std::this_thread::yield();
    }
  });

  waiter.join();
  renderer.join();
  poller.join();
  streamer.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(states, (std::vector<XrSessionState>{XR_SESSION_STATE_READY, XR_SESSION_STATE_SYNCHRONIZED,
                                                 XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
  const uint64_t published = kyv::bridge::atomic(bridge.framesWritten).load();
  EXPECT_EQ(published + kyv::bridge::atomic(bridge.framesDropped).load(),
            static_cast<uint64_t>((kFrames + kPublishEvery - 1) / kPublishEvery));
  EXPECT_EQ(takenSamples.size(), published);
  // Each frame carries the sample its own wait predicted from, also when the next wait came first.
  for (uint64_t sample : takenSamples) {
    EXPECT_TRUE(publishedTimes.count(static_cast<XrTime>(sample + 14'000'000))) << sample;
  }

  EXPECT_EQ(xrDestroySpace(space), XR_SUCCESS);
  EXPECT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
  EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
  EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
  resetRuntime(&platform);
  bridgeFile.reset();
}

}  // namespace
}  // namespace kyv::xr
