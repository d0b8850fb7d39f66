// Frame pacing with an injected clock, and frame submission into bridge slots.

#include <cstring>

#include "test_fixture.hpp"

namespace kyv::xr::testing {
namespace {

// Drives the runtime's frame loop through its public OpenXR calls, against a test platform whose
// clock, counter, moves when the test advances it or a sleep passes, and against a bridge whose
// tracking sample and output slots the tests write and read directly. FrameTest starts a running
// session and paints swapchain images with a position-coded pattern. It then submits projection
// layers through a begin/end pair and reads back the side-by-side pixels a published frame left in
// a slot. Pacing tests step counter by a chosen frame length between waits and check the recorded
// sleeps and the predicted display times. Submission tests check pixels, slot states, the bridge's
// counters and the log text. kSentinel, the lowest int32, fills rectangle fields that the runtime
// is expected to recover or reject.
constexpr int32_t kSentinel = INT32_MIN;

// Pixel (x, y) of slice s of image i: x and y in full, the image and slice in the fourth byte.
uint32_t pattern(uint32_t image, uint32_t slice, uint32_t x, uint32_t y) {
  // Packs the low bytes of x and y into bytes 0 and 1, their next four bits into the two nibbles
  // of byte 2, and image*16+slice into byte 3. Every pixel therefore differs for x and y below
  // 4096 and for image and slice below 16. Example: pattern(1, 0, 300, 5) is 0x1001052C, because
  // 300 is 0x12C.
  return (x & 0xFF) | (y & 0xFF) << 8 | (((x >> 8) & 0xF) | ((y >> 8) & 0xF) << 4) << 16 |
         (image * 16 + slice) << 24;
}

// Exchanges bytes 0 and 2 and keeps bytes 1 and 3, which gives the expected output for the formats
// EyesLandSideBySideInBgra marks as swapped. Example: 0x1001052C becomes 0x102C0501.
uint32_t swapRedBlue(uint32_t v) {
  return (v & 0xFF00FF00u) | (v & 0xFF) << 16 | ((v >> 16) & 0xFF);
}

// The fields are signed, so a rectangle can carry negative extents and kSentinel.
struct Rect {
  int32_t x, y, w, h;
};

// eye is 0 until start() runs, and output() addresses slot pixels with it, so every pixel read
// must come after start().
class FrameTest : public RuntimeTest {
 protected:
  // The eye-size variable is set only when asked for, and before startRunningSession so that it is
  // in place when the session starts. eye is then cached from the runtime.
  void start(const char* eyeSize = nullptr) {
    if (eyeSize != nullptr) platform.env["KYVVR_EYE_SIZE"] = eyeSize;
    startRunningSession();
    eye = runtime().eyeSize;
  }

  // A swapchain whose images all carry the pattern.
  XrSwapchain paintedSwapchain(uint32_t width, uint32_t height, int64_t format = 87, uint32_t arraySize = 1) {
    XrSwapchain chain = createSwapchain(width, height, format, arraySize);
    for (uint32_t i = 0; i < 3; ++i) {
      auto* texture = static_cast<CpuTexture*>(record(chain).textures->image(i));
      for (uint32_t s = 0; s < arraySize; ++s) {
        for (uint32_t y = 0; y < height; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = pattern(i, s, x, y);
            std::memcpy(texture->pixel(s, x, y), &v, 4);
          }
        }
      }
    }
    return chain;
  }

  // The handle is read as the address of the runtime's Swapchain record.
  // UnknownSwapchainOrFailingMapFreesTheSlotSilently passes the address of a local Swapchain in
  // the same way.
  static Swapchain& record(XrSwapchain chain) { return *reinterpret_cast<Swapchain*>(chain); }

  // Acquires and releases at once and returns the index, which the pixel checks pass to pattern().
  // Submission still reads this image after the release, because it reads the most recently
  // acquired image.
  static uint32_t acquire(XrSwapchain chain) {
    uint32_t index = 0;
    EXPECT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
    EXPECT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
    return index;
  }

  // Only the sub-image is filled in; pose and field of view keep whatever xrStruct sets, and these
  // tests never check them.
  static XrCompositionLayerProjectionView view(XrSwapchain chain, Rect rect, uint32_t slice = 0) {
    auto v = xrStruct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
    v.subImage.swapchain = chain;
    v.subImage.imageRect = {{rect.x, rect.y}, {rect.w, rect.h}};
    v.subImage.imageArrayIndex = slice;
    return v;
  }

  // Always begins a frame first, with no wait before it. The begin is an EXPECT, so if an earlier
  // end left its frame begun, the failure shows up here. layers is held by value, so layers.data()
  // stays valid until xrEndFrame returns.
  XrResult endFrame(std::vector<const XrCompositionLayerBaseHeader*> layers, XrTime displayTime = 42) {
    EXPECT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
    auto info = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    info.displayTime = displayTime;
    info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    info.layerCount = static_cast<uint32_t>(layers.size());
    info.layers = layers.data();
    return xrEndFrame(session, &info);
  }

  // Wraps the two views in one projection layer. views and projection live on this call's stack,
  // which lasts until endFrame has returned.
  XrResult submit(const XrCompositionLayerProjectionView& left, const XrCompositionLayerProjectionView& right,
                  XrTime displayTime = 42) {
    XrCompositionLayerProjectionView views[2] = {left, right};
    auto projection = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    projection.viewCount = 2;
    projection.views = views;
    return endFrame({reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection)}, displayTime);
  }

  // Reads pixel (k, j) of eye e from a slot that holds both eyes side by side. Each row is 2*eye
  // pixels of 4 bytes, so 8*eye bytes, and eye 1 starts eye pixels into the row. With eye 960, eye
  // 1's pixel (3, 4) sits at byte 4*7680 + 963*4 = 34572.
  uint32_t output(size_t slot, int e, uint32_t k, uint32_t j) const {
    uint32_t v;
    std::memcpy(&v, bridge->slots[slot].pixels + size_t{j} * 8 * eye + (static_cast<size_t>(e) * eye + k) * 4,
                4);
    return v;
  }

  // The tests expect a slot at 0 when it is untouched, and back at 0 whenever a submission
  // publishes nothing or is refused.
  uint32_t slotState(size_t slot) const { return bridge->slots[slot].slotState; }

  uint32_t eye = 0;
};

// One period is 13,888,889 ns, the nearest whole nanosecond to 1 s / 72; the recorded sleeps are
// in whole milliseconds.
TEST_F(FrameTest, WaitPacesAt72HzWithTheInjectedClock) {
  start();
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_TRUE(platform.sleeps.empty()) << "the first wait does not sleep";
  EXPECT_EQ(state.predictedDisplayPeriod, 13'888'889);
  EXPECT_EQ(state.predictedDisplayTime, platform.counter) << "no sample yet: the counter clock";
  EXPECT_EQ(state.shouldRender, XR_TRUE);

  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>{14}) << "13.888889 ms rounded up";
  EXPECT_EQ(state.predictedDisplayPeriod, 13'888'889);

  // The next wait should sleep 13.888889 − 5 = 8.888889 ms, which rounds up to 9.
  platform.counter += 5'000'000;  // the game took 5 ms
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_EQ(platform.sleeps.back(), 9u);

  platform.counter += 20'000'000;  // slower than the period: no sleep, no deficit carried over
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  // Still two sleeps, because the 20 ms frame did not sleep at all.
  EXPECT_EQ(platform.sleeps.size(), 2u);
  // The late frame's own start becomes the new reference, so the next wait, with no work before
  // it, sleeps a full period again.
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_EQ(platform.sleeps.back(), 14u);

  writeTracking(8'000'000'000, XrPosef{{0, 0, 0, 1}, {0, 1.5f, 0}});
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  // With a sample present, the prediction is its timestamp plus 14 ms: 8,000,000,000 + 14,000,000.
  EXPECT_EQ(state.predictedDisplayTime, 8'014'000'000);
  EXPECT_EQ(runtime().session->headPose.p[1], 1.5f);

  // A writer that never finishes leaves the previous sample in place.
  kyv::bridge::begin_tracking_write(*bridge);
  // The timestamp changes inside the unfinished write. A wait that read it would predict
  // 9,014,000,000; the expectation below still predicts from the 8 s sample.
  bridge->trackingTimestamp = 9'000'000'000;
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_EQ(state.predictedDisplayTime, 8'014'000'000);
}

// Frames whose length fits the period come at 72 Hz in the long run, although each sleep is
// rounded up to whole milliseconds.
TEST_F(FrameTest, LongRunRateIs72HzForEveryFrameLengthThatFits) {
  constexpr int kFrames = 7200;  // 100 s
  // All five lengths are shorter than the 13.888889 ms period, zero included.
  for (int64_t frameLength :
       {int64_t{0}, int64_t{2'000'000}, int64_t{5'000'000}, int64_t{9'300'000}, int64_t{12'500'000}}) {
    // Each case starts from a reset runtime, and drops the bridge pointer of the previous case
    // before start().
    resetRuntime(&platform);
    bridge = nullptr;
    start();
    auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    // Measured from the end of the first wait, which never sleeps, so that wait is not in the
    // span.
    const int64_t first = platform.counter;
    for (int i = 0; i < kFrames; ++i) {
      platform.counter += frameLength;
      ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    }
    // The span holds both the injected frame lengths and the sleeps, since sleeps move counter
    // too. If every sleep rounded up to 14 ms with nothing taken back, the rate would be 1 / 0.014
    // s = 71.43 Hz, far outside the 0.001 Hz tolerance.
    const double rate = kFrames / (static_cast<double>(platform.counter - first) / 1e9);
    EXPECT_NEAR(rate, 72.0, 0.001) << "frame length " << frameLength << " ns";
  }
}

// A game slower than the period never sleeps, and when it speeds up again it owes nothing: its
// next wait sleeps for one period after its own start, not less.
TEST_F(FrameTest, SlowGameCarriesNoDeficit) {
  // Each length is longer than the period. 14 ms exceeds it by only 111,111 ns, and that is still
  // enough for no sleep.
  for (int64_t frameLength : {int64_t{14'000'000}, int64_t{20'000'000}, int64_t{50'000'000}}) {
    resetRuntime(&platform);
    bridge = nullptr;
    // Cleared here so that the empty check sees only this case's sleeps.
    platform.sleeps.clear();
    start();
    auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    for (int i = 0; i < 100; ++i) {
      platform.counter += frameLength;
      ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    }
    EXPECT_TRUE(platform.sleeps.empty()) << "frame length " << frameLength << " ns";
    // If the earlier overruns had been carried forward as debt, this wait would sleep less than 12
    // ms or not at all.
    platform.counter += 2'000'000;
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    EXPECT_EQ(platform.sleeps, std::vector<uint32_t>{12}) << "13.888889 ms - 2 ms, rounded up";
  }
}

// A headset whose tracking samples land in the bridge once a period, from a given phase on: each
// sample's timestamp is the counter time it landed at.
struct SampleStream {
  // Called once for each landed sample, with that sample's landing time.
  std::function<void(uint64_t)> write;
  TestPlatform& platform;
  // Landing time of the next sample; land() advances it by one period for each sample it writes.
  int64_t next;
  // Cleared to stop the samples.
  bool on = true;

  // Writes every sample whose landing time counter has reached, oldest first, so one long jump
  // lands several. From next = 0 with counter at 30 ms, it writes 0, 13,888,889 and 27,777,778 and
  // leaves next at 41,666,667.
  void land() {
    while (on && platform.counter >= next) {
      write(static_cast<uint64_t>(next));
      next += 13'888'889;
    }
  }
};

// While samples keep coming, each wait ends within a sleep step (1 ms) of the next sample landing,
// and every frame is rendered with a sample of its own: the sample's age when the game starts
// rendering stays under a millisecond instead of anything up to a period, and the frame rate is the
// headset's. Whatever the phase of the samples against the game's first wait.
TEST_F(FrameTest, WhileSamplesComeEachWaitEndsAsTheNextLands) {
  // Every sample carries the same pose, so only the timestamp tells samples apart.
  const auto headAt = [this](uint64_t t) { writeTracking(t, XrPosef{{0, 0, 0, 1}, {0, 1.6f, 0}}); };
  // The phases spread across the period, and every work length is under it.
  for (int64_t phase : {int64_t{0}, int64_t{3'000'000}, int64_t{9'500'000}, int64_t{13'000'000}}) {
    for (int64_t work : {int64_t{2'000'000}, int64_t{9'000'000}, int64_t{13'000'000}}) {
      resetRuntime(&platform);
      bridge = nullptr;
      start();
      // The first sample lands phase ns after start() has returned.
      SampleStream samples{headAt, platform, platform.counter + phase};
      // Samples also land after each sleep, as they would while the runtime sleeps. The lambda
      // holds samples by reference, so it is cleared before samples goes out of scope.
      platform.afterSleep = [&] { samples.land(); };
      auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
      uint64_t previous = 0;
      int distinct = 0;
      for (int frame = 0; frame < 720; ++frame) {
        platform.counter += work;
        // Lands the samples that fall due during the game's work, before the wait.
        samples.land();
        ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        // Locking in: a sample's age shrinks by what the frame leaves of the period each frame.
        if (state.predictedDisplayTime <= 14'000'000 || frame < 30) continue;
        // Removes the 14 ms the runtime adds to a sample's timestamp, recovering the sample's own
        // time.
        const auto sample = static_cast<uint64_t>(state.predictedDisplayTime - 14'000'000);
        // The age of that sample at the moment the wait returns.
        EXPECT_LE(platform.counter - static_cast<int64_t>(sample), 1'000'000)
            << "phase " << phase << " work " << work << " frame " << frame;
        if (previous != 0) {
          // Exactly one period apart, so no sample was skipped or used twice.
          EXPECT_EQ(sample - previous, 13'888'889u)
              << "phase " << phase << " work " << work << " frame " << frame;
        }
        previous = sample;
        ++distinct;
      }
      // 720 frames minus the 30 skipped ones: every later frame had its own sample.
      EXPECT_EQ(distinct, 690);
      platform.afterSleep = nullptr;
    }
  }
}

// A game slower than the period is not held back by the samples: it takes the newest one at once.
// When the samples stop, one wait gives up half a period after its target and the plain pacing of
// one period per frame takes over again.
TEST_F(FrameTest, SampleLockedPacingNeverHoldsBackASlowGameAndEndsWithTheSamples) {
  const auto headAt = [this](uint64_t t) { writeTracking(t, XrPosef{{0, 0, 0, 1}, {0, 1.6f, 0}}); };
  start();
  // Samples start landing at once. Each frame is 20 ms, longer than the period.
  SampleStream samples{headAt, platform, platform.counter};
  platform.afterSleep = [&] { samples.land(); };
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  for (int frame = 0; frame < 10; ++frame) {
    platform.counter += 20'000'000;
    samples.land();
    // Cleared every frame, so the check below sees only this wait's sleeps.
    platform.sleeps.clear();
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    if (frame > 0) {
      EXPECT_TRUE(platform.sleeps.empty()) << "frame " << frame;
    }
    // samples.next minus one period is the timestamp of the newest sample written, and the
    // prediction is that timestamp plus 14 ms.
    EXPECT_EQ(state.predictedDisplayTime, samples.next - 13'888'889 + 14'000'000) << "the newest sample";
  }

  // No further samples land, not even after sleeps.
  samples.on = false;
  platform.counter += 2'000'000;
  const int64_t waitStart = platform.counter;
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  // The wait lasts at least half a period, and at most 1.5 periods plus one 1 ms sleep step,
  // counted from when it began.
  EXPECT_GE(platform.counter - waitStart, 13'888'889 / 2) << "waited for a sample that did not come";
  EXPECT_LE(platform.counter - waitStart, 13'888'889 * 3 / 2 + 1'000'000);
  platform.sleeps.clear();
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  EXPECT_EQ(platform.sleeps, std::vector<uint32_t>{14}) << "one period, as without samples";
  platform.afterSleep = nullptr;
}

// A game that waits for frame N + 1 before it locates the views of frame N or ends it: frame N
// still has the head pose and carries the tracking sample its display time was predicted from.
TEST_F(FrameTest, FrameOfAnEarlierWaitKeepsItsOwnSample) {
  // An eye size of 960 matches the painted 960×960 chain.
  start("960");
  XrSwapchain chain = paintedSwapchain(960, 960);
  acquire(chain);
  const XrCompositionLayerProjectionView full = view(chain, {0, 0, 960, 960});
  // A local space at identity, so each located view's height equals the head height.
  auto spaceInfo = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  spaceInfo.poseInReferenceSpace.orientation.w = 1;
  XrSpace local = XR_NULL_HANDLE;
  ASSERT_EQ(xrCreateReferenceSpace(session, &spaceInfo, &local), XR_SUCCESS);
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);

  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);  // no sample yet: the counter clock
  const XrTime beforeSample = state.predictedDisplayTime;
  writeTracking(6'000'000'000, XrPosef{{0, 0, 0, 1}, {0, 1.0f, 0}});
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  const XrTime frameA = state.predictedDisplayTime;
  writeTracking(6'011'000'000, XrPosef{{0, 0, 0, 1}, {0, 2.0f, 0}});
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  const XrTime frameB = state.predictedDisplayTime;
  // Each waited frame is its sample plus 14 ms: 6 s gives 6.014 s, and 6.011 s gives 6.025 s.
  ASSERT_EQ(frameA, 6'014'000'000);
  ASSERT_EQ(frameB, 6'025'000'000);
  writeTracking(6'022'000'000, XrPosef{{0, 0, 0, 1}, {0, 3.0f, 0}});  // live, not yet waited for

  struct Case {
    XrTime displayTime;
    uint64_t sampleTime;
    float headHeight;
    const char* what;
  };
  // The third case expects the display time itself as its sample time, as for a frame submitted
  // before any sample. The fourth uses 123, a time no wait gave, and takes the latest waited
  // sample at height 2.0, not the live one at 3.0.
  const Case cases[] = {
      {frameA, 6'000'000'000, 1.0f, "the frame before the last wait"},
      {frameB, 6'011'000'000, 2.0f, "the frame of the last wait"},
      {beforeSample, static_cast<uint64_t>(beforeSample), 3.0f,
       "a frame predicted before any sample: live head"},
      {123, 6'011'000'000, 2.0f, "a display time no wait gave: the latest sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto locate = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = c.displayTime;
    locate.space = local;
    auto viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
    XrView views[2] = {xrStruct<XrView>(XR_TYPE_VIEW), xrStruct<XrView>(XR_TYPE_VIEW)};
    uint32_t count = 0;
    ASSERT_EQ(xrLocateViews(session, &locate, &viewState, 2, &count, views), XR_SUCCESS);
    EXPECT_EQ(views[0].pose.position.y, c.headHeight);
    // Reset to 0 so every case's submission claims slot 0, which is the slot the check reads.
    bridge->slots[0].slotState = 0;
    ASSERT_EQ(submit(full, full, c.displayTime), XR_SUCCESS);
    EXPECT_EQ(bridge->slots[0].sampleTime, c.sampleTime);
  }
  EXPECT_EQ(xrDestroySpace(local), XR_SUCCESS);
}

TEST_F(FrameTest, ShouldRenderNeedsAConnectedRunningStreamer) {
  start();
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  struct Case {
    uint32_t connected, stopped;
    XrBool32 shouldRender;
  };
  // Rendering needs connected at 1 and stopped at 0; changing either one turns it off.
  for (const Case& c : {Case{1, 0, XR_TRUE}, Case{0, 0, XR_FALSE}, Case{1, 1, XR_FALSE}}) {
    bridge->connected = c.connected;
    bridge->stopped = c.stopped;
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    EXPECT_EQ(state.shouldRender, c.shouldRender) << c.connected << c.stopped;
  }
}

TEST_F(FrameTest, CallOrderOfTheFrameCalls) {
  // The session is created but never begun.
  makeBridge();
  createInstance();
  createSession();
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  EXPECT_EQ(xrWaitFrame(session, nullptr, &state), XR_ERROR_SESSION_NOT_RUNNING);
  // A null frame state is refused as an invalid handle.
  EXPECT_EQ(xrWaitFrame(session, nullptr, nullptr), XR_ERROR_HANDLE_INVALID);
  auto info = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
  EXPECT_EQ(xrEndFrame(session, &info), XR_ERROR_CALL_ORDER_INVALID);
  // xrBeginFrame needs neither a running session nor an earlier wait.
  EXPECT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
  EXPECT_EQ(xrBeginFrame(session, nullptr), XR_ERROR_CALL_ORDER_INVALID);
  // The null end is refused but leaves the frame begun, because the next end still succeeds.
  EXPECT_EQ(xrEndFrame(session, nullptr), XR_ERROR_HANDLE_INVALID);
  EXPECT_EQ(xrEndFrame(session, &info), XR_SUCCESS);
  EXPECT_EQ(xrEndFrame(session, &info), XR_ERROR_CALL_ORDER_INVALID);
  // An address that is no session is refused.
  EXPECT_EQ(xrBeginFrame(reinterpret_cast<XrSession>(0x1234), nullptr), XR_ERROR_HANDLE_INVALID);
}

TEST_F(FrameTest, FramesWithoutAHeadsetOrStreamerAreAcceptedAndDropped) {
  start("960");
  XrSwapchain chain = paintedSwapchain(960, 960);
  acquire(chain);
  // Neither a disconnected streamer nor a stopped one takes frames.
  for (auto [connected, stopped] : {std::pair{0u, 0u}, std::pair{1u, 1u}}) {
    bridge->connected = connected;
    bridge->stopped = stopped;
    // Success is still returned. No slot changes state and neither counter moves, so these frames
    // are not counted as dropped either.
    EXPECT_EQ(submit(view(chain, {0, 0, 960, 960}), view(chain, {0, 0, 960, 960})), XR_SUCCESS);
    for (size_t s = 0; s < 3; ++s) EXPECT_EQ(slotState(s), 0u);
    EXPECT_EQ(bridge->framesWritten, 0u);
    EXPECT_EQ(bridge->framesDropped, 0u);
  }
  EXPECT_EQ(pollStates().size(), 2u) << "only READY and SYNCHRONIZED: nothing was published";
}

TEST_F(FrameTest, ProjectionLayerProblemsAreLoggedUnflushed) {
  start("960");
  XrSwapchain chain = paintedSwapchain(960, 960);
  acquire(chain);
  auto quad = xrStruct<XrCompositionLayerQuad>(XR_TYPE_COMPOSITION_LAYER_QUAD);
  auto* quadLayer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);
  XrCompositionLayerProjectionView oneView = view(chain, {0, 0, 960, 960});
  auto projection = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
  // One view where the runtime needs two.
  projection.viewCount = 1;
  projection.views = &oneView;
  auto* projectionLayer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection);

  // No layers at all is accepted.
  EXPECT_EQ(endFrame({}), XR_SUCCESS);
  // Each log line counts the layers and the views of the projection it found: none with only a
  // quad, one with the single-view projection. On each following call the helper's begin check
  // passes, so an end refused with LAYER_INVALID still closes the frame.
  EXPECT_EQ(endFrame({quadLayer}), XR_ERROR_LAYER_INVALID);
  EXPECT_EQ(endFrame({quadLayer, projectionLayer}), XR_ERROR_LAYER_INVALID);
  EXPECT_EQ(platform.errors.substr(platform.errors.find("[KYV OpenXR] Invalid")),
            "[KYV OpenXR] Invalid projection: layers=1 views=0\n"
            "[KYV OpenXR] Invalid projection: layers=2 views=1\n");
  // The last log write asked for no flush.
  EXPECT_FALSE(platform.flushes.back());
  for (size_t s = 0; s < 3; ++s) EXPECT_EQ(slotState(s), 0u) << "no slot is claimed";

  // Null arrays the call would read through are refused before anything changes.
  projection.viewCount = 2;
  projection.views = nullptr;
  // Unlike the LAYER_INVALID ends above, this refusal leaves the frame begun.
  EXPECT_EQ(endFrame({projectionLayer}), XR_ERROR_VALIDATION_FAILURE);
  EXPECT_EQ(xrBeginFrame(session, nullptr), XR_ERROR_CALL_ORDER_INVALID) << "the frame is still begun";
}

TEST_F(FrameTest, AllSlotsBusyDropsTheFrame) {
  start("960");
  XrSwapchain chain = paintedSwapchain(960, 960);
  acquire(chain);
  // No slot is left at state 0, so the frame has nowhere to go.
  bridge->slots[0].slotState = 2;
  bridge->slots[1].slotState = 3;
  bridge->slots[2].slotState = 1;
  // Dropping the frame still returns success; framesDropped counts it, and no device copy is made.
  EXPECT_EQ(submit(view(chain, {0, 0, 960, 960}), view(chain, {0, 0, 960, 960})), XR_SUCCESS);
  EXPECT_EQ(bridge->framesDropped, 1u);
  EXPECT_EQ(bridge->framesWritten, 0u);
  EXPECT_EQ(device.copies, 0);
}

TEST_F(FrameTest, EyesLandSideBySideInBgra) {
  struct Case {
    int64_t format;
    bool swapped;
  };
  // Formats 28 and 29 are expected with bytes 0 and 2 exchanged; 87 and 91 are expected unchanged.
  for (const Case& c : {Case{28, true}, Case{29, true}, Case{87, false}, Case{91, false}}) {
    // A fresh runtime for each format, so each first frame lands in slot 0.
    resetRuntime(&platform);
    bridge = nullptr;
    start("960");
    XrSwapchain left = paintedSwapchain(960, 960, c.format);
    // The right chain is larger, so its 960×960 view at (40, 40) leaves a 40-pixel margin on every
    // side.
    XrSwapchain right = paintedSwapchain(1000, 1000, c.format);
    const uint32_t leftImage = acquire(left);
    const uint32_t rightImage = acquire(right);
    ASSERT_EQ(submit(view(left, {0, 0, 960, 960}), view(right, {40, 40, 960, 960})), XR_SUCCESS);
    int mismatches = 0;
    for (uint32_t j = 0; j < eye; ++j) {
      for (uint32_t k = 0; k < eye; ++k) {
        // Output pixel (k, j) of the left eye must come from source (k, j), and of the right eye
        // from source (40 + k, 40 + j).
        uint32_t l = pattern(leftImage, 0, k, j), r = pattern(rightImage, 0, 40 + k, 40 + j);
        if (c.swapped) l = swapRedBlue(l), r = swapRedBlue(r);
        mismatches += output(0, 0, k, j) != l;
        mismatches += output(0, 1, k, j) != r;
      }
    }
    EXPECT_EQ(mismatches, 0) << "format " << c.format;
    EXPECT_EQ(xrDestroySwapchain(left), XR_SUCCESS);
    EXPECT_EQ(xrDestroySwapchain(right), XR_SUCCESS);
  }
}

TEST_F(FrameTest, ScalingTakesTheNearestSampleByTruncation) {
  start("1536");
  XrSwapchain chain = paintedSwapchain(1920, 1920);
  const uint32_t image = acquire(chain);
  ASSERT_EQ(submit(view(chain, {0, 0, 1920, 1920}), view(chain, {0, 0, 1920, 1920})), XR_SUCCESS);
  int mismatches = 0;
  for (uint32_t j = 0; j < eye; ++j) {
    for (uint32_t k = 0; k < eye; ++k) {
      // The source coordinate is k*1920/1536 = 1.25k, truncated: output 3 reads 3 (from 3.75), and
      // output 4 reads 5.
      mismatches += output(0, 0, k, j) != pattern(image, 0, k * 1920 / 1536, j * 1920 / 1536);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(FrameTest, NegativeExtentsReadMirrored) {
  start();  // eye size 1280
  XrSwapchain chain = paintedSwapchain(1280, 1280);
  const uint32_t image = acquire(chain);
  // A negative extent measures back from the offset. The left rectangle starts at row 1280 with
  // height −1280, so output row j reads source row 1279 − j; the right rectangle does the same
  // with columns.
  ASSERT_EQ(submit(view(chain, {0, 1280, 1280, -1280}), view(chain, {1280, 0, -1280, 1280})), XR_SUCCESS);
  EXPECT_EQ(output(0, 0, 5, 0), pattern(image, 0, 5, 1279));
  EXPECT_EQ(output(0, 0, 5, 1279), pattern(image, 0, 5, 0));
  EXPECT_EQ(output(0, 1, 0, 7), pattern(image, 0, 1279, 7));
  EXPECT_EQ(output(0, 1, 1279, 7), pattern(image, 0, 0, 7));
}

TEST_F(FrameTest, SentinelRectanglesOfASideBySideTextureAreRecovered) {
  start("2048");
  // A 4096×2048 texture that holds both 2048-pixel eyes side by side.
  XrSwapchain chain = paintedSwapchain(4096, 2048);
  const uint32_t image = acquire(chain);
  // The left eye keeps a real x of 0; the right eye has every field at the sentinel.
  const Rect sentinelLeft{0, kSentinel, kSentinel, kSentinel},
      sentinelRight{kSentinel, kSentinel, kSentinel, kSentinel};
  ASSERT_EQ(submit(view(chain, sentinelLeft), view(chain, sentinelRight)), XR_SUCCESS);
  EXPECT_EQ(device.copies, 1) << "both eyes share one copy and one map";
  EXPECT_EQ(device.maps, 1);
  EXPECT_EQ(device.unmaps, 1);
  // The left eye reads the left half and the right eye the right half, so eye 1's column 0 is
  // source column 2048.
  EXPECT_EQ(output(0, 0, 2047, 2047), pattern(image, 0, 2047, 2047));
  EXPECT_EQ(output(0, 1, 0, 0), pattern(image, 0, 2048, 0));
  EXPECT_EQ(output(0, 1, 2047, 100), pattern(image, 0, 4095, 100));
  const std::string line0 =
      "[KYV OpenXR] Recovered invalid stereo rectangle for eye 0 from 4096x2048 texture\n";
  const std::string line1 =
      "[KYV OpenXR] Recovered invalid stereo rectangle for eye 1 from 4096x2048 texture\n";
  EXPECT_NE(platform.errors.find(line0 + line1), std::string::npos);

  const size_t before = platform.errors.size();
  // Frees slot 0 again for the second submission.
  bridge->slots[0].slotState = 0;
  // A right rectangle with a real x of 2048 is also recovered and counted, but no longer printed.
  ASSERT_EQ(submit(view(chain, sentinelLeft), view(chain, {2048, kSentinel, kSentinel, kSentinel})),
            XR_SUCCESS);
  EXPECT_EQ(platform.errors.size(), before) << "only the first two recoveries of the process are logged";
  // Two recoveries per submission are counted, including the ones not printed.
  EXPECT_EQ(runtime().recoveredRectLogs, 4);
}

TEST_F(FrameTest, RejectedRectanglesFreeTheSlotAndAreLoggedFiveTimes) {
  // Eye size 1280. The left view is always the whole small chain, so each case is decided by the
  // right view, eye 1.
  start();
  XrSwapchain square = paintedSwapchain(2048, 2048);
  XrSwapchain small = paintedSwapchain(1280, 1280);
  acquire(square);
  acquire(small);
  const Rect full{0, 0, 1280, 1280};
  struct Case {
    XrSwapchain chain;
    Rect rect;
    uint32_t slice;
    const char* line;
  };
  // In order: sentinels on a square texture, which are not recovered; slice 1 of a one-slice
  // chain; zero width; x 1 with width 1280, ending at column 1281; height −11 from row 10, which
  // by the mirrored reading reaches row −1; x and width both INT32_MAX, whose sum passes the int32
  // range; and height 1281, one row past the texture.
  const Case cases[] = {
      {square,
       {0, kSentinel, kSentinel, kSentinel},
       0,
       "eye=1 offset=(0,-2147483648) extent=(-2147483648,-2147483648) texture=(2048,2048) array=0/1 "
       "output=1280"},
      {small, full, 1, "eye=1 offset=(0,0) extent=(1280,1280) texture=(1280,1280) array=1/1 output=1280"},
      {small,
       {0, 0, 0, 1280},
       0,
       "eye=1 offset=(0,0) extent=(0,1280) texture=(1280,1280) array=0/1 output=1280"},
      {small,
       {1, 0, 1280, 1280},
       0,
       "eye=1 offset=(1,0) extent=(1280,1280) texture=(1280,1280) array=0/1 output=1280"},
      {small,
       {0, 10, 1280, -11},
       0,
       "eye=1 offset=(0,10) extent=(1280,-11) texture=(1280,1280) array=0/1 output=1280"},
      {small, {INT32_MAX, 0, INT32_MAX, 1}, 0, nullptr},
      {small, {0, 0, 1280, 1281}, 0, nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = platform.errors.size();
    // Every rejection returns LAYER_INVALID, leaves all slots at 0 and leaves no mapping open.
    EXPECT_EQ(submit(view(small, full), view(c.chain, c.rect, c.slice)), XR_ERROR_LAYER_INVALID);
    for (size_t s = 0; s < 3; ++s) EXPECT_EQ(slotState(s), 0u);
    EXPECT_EQ(device.maps, device.unmaps) << "nothing stays mapped";
    const std::string logged = platform.errors.substr(before);
    if (c.line != nullptr) {
      EXPECT_EQ(logged, std::string("[KYV OpenXR] Rejected stereo rectangle: ") + c.line + "\n");
    } else {
      EXPECT_EQ(logged, "") << "past the fifth rejection nothing is printed";
    }
  }
  // All seven rejections are counted; five are printed.
  EXPECT_EQ(runtime().invalidRectLogs, 7);
  // Rejected frames count as neither written nor dropped.
  EXPECT_EQ(bridge->framesWritten, 0u);
  EXPECT_EQ(bridge->framesDropped, 0u);
}

TEST_F(FrameTest, UnknownSwapchainOrFailingMapFreesTheSlotSilently) {
  start("960");
  XrSwapchain chain = paintedSwapchain(960, 960);
  acquire(chain);
  const size_t before = platform.errors.size();
  // A Swapchain the runtime never created, passed by address as a handle.
  Swapchain stranger;
  EXPECT_EQ(
      submit(view(chain, {0, 0, 960, 960}), view(reinterpret_cast<XrSwapchain>(&stranger), {0, 0, 960, 960})),
      XR_ERROR_LAYER_INVALID);
  EXPECT_EQ(slotState(0), 0u);
  EXPECT_EQ(device.maps, device.unmaps);
  // From here on, the device's map fails.
  device.failMap = true;
  EXPECT_EQ(submit(view(chain, {0, 0, 960, 960}), view(chain, {0, 0, 960, 960})), XR_ERROR_LAYER_INVALID);
  EXPECT_EQ(slotState(0), 0u);
  // Neither failure logs anything.
  EXPECT_EQ(platform.errors.size(), before);
  EXPECT_EQ(bridge->framesWritten, 0u);
}

TEST_F(FrameTest, PublishingNumbersFramesAndQueuesFocusOnce) {
  start("960");
  // One 1920×960 chain whose two halves are the two eyes.
  XrSwapchain chain = paintedSwapchain(1920, 960);
  acquire(chain);
  // Drains the states queued so far, so the next poll shows only what publishing queued.
  pollStates();
  const XrCompositionLayerProjectionView left = view(chain, {0, 0, 960, 960}),
                                         right = view(chain, {960, 0, 960, 960});
  ASSERT_EQ(submit(left, right, 777), XR_SUCCESS);
  EXPECT_EQ(slotState(0), 2u);
  // Frame numbers start at 1.
  EXPECT_EQ(bridge->slots[0].frameIndex, 1u);
  EXPECT_EQ(bridge->slots[0].sampleTime, 777u) << "before a sample: the frame's display time";
  EXPECT_EQ(bridge->slots[0].width, 1920u);
  EXPECT_EQ(bridge->slots[0].height, 960u);
  // The stride is 1920 pixels of 4 bytes; byteSize is stride × height = 7,372,800.
  EXPECT_EQ(bridge->slots[0].stride, 7680u);
  EXPECT_EQ(bridge->slots[0].byteSize, 7680u * 960u);
  EXPECT_EQ(bridge->framesWritten, 1u);
  EXPECT_EQ(pollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
  EXPECT_NE(platform.errors.find("[KYV OpenXR] First stereo frame submitted\n"), std::string::npos);

  // A sample now exists. 777 is not a time any wait gave, so the frame takes the latest sample, 6
  // s.
  writeTracking(6'000'000'000, XrPosef{{0, 0, 0, 1}, {0, 0, 0}});
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
  const size_t before = platform.errors.size();
  ASSERT_EQ(submit(left, right, 777), XR_SUCCESS);
  EXPECT_EQ(slotState(1), 2u) << "slot 0 is still ready, so slot 1 is claimed";
  EXPECT_EQ(bridge->slots[1].frameIndex, 2u);
  EXPECT_EQ(bridge->slots[1].sampleTime, 6'000'000'000u);
  // VISIBLE and FOCUSED are not queued a second time within the session.
  EXPECT_EQ(pollStates(), std::vector<XrSessionState>{});
  EXPECT_EQ(platform.errors.size(), before);

  // A new session keeps counting and announces its own first frame.
  ASSERT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
  ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
  createSession();
  auto begin = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
  begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  ASSERT_EQ(xrBeginSession(session, &begin), XR_SUCCESS);
  chain = paintedSwapchain(960, 960);
  acquire(chain);
  pollStates();
  ASSERT_EQ(submit(view(chain, {0, 0, 960, 960}), view(chain, {0, 0, 960, 960})), XR_SUCCESS);
  // Slots 0 and 1 still hold state 2, so slot 2 is claimed, and it carries frame number 3.
  EXPECT_EQ(bridge->slots[2].frameIndex, 3u);
  EXPECT_EQ(pollStates(), (std::vector<XrSessionState>{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
}

TEST_F(FrameTest, SubmissionReadsTheMostRecentlyAcquiredImage) {
  start("960");
  // Two array slices per image; the slice number is also part of byte 3 of the pattern.
  XrSwapchain chain = paintedSwapchain(960, 960, 87, 2);
  uint32_t index = 0;
  ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);  // image 1, not released
  // The left eye reads slice 0 and the right eye slice 1, both from the image still held.
  ASSERT_EQ(submit(view(chain, {0, 0, 960, 960}), view(chain, {0, 0, 960, 960}, 1)), XR_SUCCESS);
  EXPECT_EQ(output(0, 0, 3, 4), pattern(1, 0, 3, 4));
  EXPECT_EQ(output(0, 1, 3, 4), pattern(1, 1, 3, 4)) << "array slice 1 of the same image";
  EXPECT_EQ(device.copies, 2) << "different slices are staged separately";
}

}  // namespace
}  // namespace kyv::xr::testing
