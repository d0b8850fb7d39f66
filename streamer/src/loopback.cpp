/*
 * Checks frames from a loopback run against a known timestamp and pixel pattern and forwards the
 * good ones to the sink. check_loopback_frame compares the sample time with loopback_sample_time
 * of the frame index and probes corner pixels of the left and right halves; their top and bottom
 * colours swap between even and odd frames. frame_step takes the newest ready slot, records a
 * failure as an exit code, counts validated frames, and submits or drops each frame. finish prints
 * a summary once and fails a run that validated or encoded nothing. mark_headset_present publishes
 * a connected headset with a valid head pose.
 */
#include "loopback.hpp"

#include <array>
#include <cstring>

namespace kyv::streamer {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

constexpr Pixel kBlue{255, 0, 0, 255};
constexpr Pixel kRed{0, 0, 255, 255};

bool probe_is(const bridge::KyvSlot& slot, std::uint32_t row, std::uint32_t column, const Pixel& expected) {
  // The byte offset is row times stride plus four bytes per column. For example, row 1, column 2
  // at stride 8192 is byte 8200.
  return std::memcmp(slot.pixels + std::size_t{row} * slot.stride + std::size_t{column} * 4, expected.data(),
                     4) == 0;
}

}  // namespace

LoopbackCheck check_loopback_frame(const bridge::KyvSlot& slot, std::uint32_t eye_size) {
  LoopbackCheck check;
  check.timestamp_matches = slot.sampleTime == loopback_sample_time(slot.frameIndex);
  // The header comes from another process: only a frame of the agreed size has its probes where
  // they are looked for.
  if (!bridge::slot_matches_eye_size(slot, eye_size)) return check;
  // Even frames are blue on top and red below, and odd frames the reverse, so a repeated or
  // vertically flipped image fails.
  const bool even = slot.frameIndex % 2 == 0;
  const Pixel& top = even ? kBlue : kRed;
  const Pixel& bottom = even ? kRed : kBlue;
  const std::uint32_t last_row = eye_size - 1;
  // Columns 0 and eye_size are the first columns of the two eyes, so both halves are probed on the
  // first and last rows. For example, eye size 1024 checks columns 0 and 1024 on rows 0 and 1023.
  check.pixels_match = probe_is(slot, 0, 0, top) && probe_is(slot, 0, eye_size, top) &&
                       probe_is(slot, last_row, 0, bottom) && probe_is(slot, last_row, eye_size, bottom);
  return check;
}

LoopbackTest::LoopbackTest(bridge::KyvBridge& bridge, FrameSink& sink, std::uint32_t eye_size,
                           Clock::time_point deadline)
    : bridge_(bridge), sink_(sink), eye_size_(eye_size), deadline_(deadline) {}

void LoopbackTest::mark_headset_present(bridge::KyvBridge& bridge) {
  bridge.devicePoses[0].valid = 1;
  // Published like an engine's connection: a reader that sees the headset sees its head pose.
  bridge::atomic(bridge.connected).store(1, std::memory_order_release);
}

void LoopbackTest::frame_step() {
  const auto taken = bridge::take_newest_ready_slot(bridge_);
  if (!taken) return;
  const bridge::KyvSlot& slot = bridge_.slots[*taken];
  // A repeated or older frame is dropped and freed without being checked.
  if (!bridge::is_new_frame(last_accepted_, slot.frameIndex)) {
    bridge::count_dropped(bridge_);
    bridge::release_slot(bridge_, *taken);
    return;
  }
  const LoopbackCheck check = check_loopback_frame(slot, eye_size_);
  if (!check.timestamp_matches) {
    std::fputs("Video timestamp does not match rendered tracking sample\n", stderr);
    // Nothing here resets exit_code_ to 0, so a later good frame does not clear a failure; a later
    // pixel failure can replace the code.
    exit_code_ = kExitTimestampTest;
  }
  last_accepted_ = slot.frameIndex;
  if (!check.pixels_match) {
    std::fputs("Stereo pixel orientation/channel test failed\n", stderr);
    exit_code_ = kExitPixelTest;
  } else {
    ++pixel_validated_;
  }
  if (failed()) {
    bridge::count_dropped(bridge_);  // never encoded: the counters still add up
  } else {
    sink_.submit(slot);
  }
  bridge::release_slot(bridge_, *taken);
}

bool LoopbackTest::finished_by_runtime() const {
  // True once at least one frame has been encoded and the runtime has detached from the bridge.
  return bridge::atomic(bridge_.framesEncoded).load() != 0 &&
         bridge::atomic(bridge_.runtimeAttached).load() == 0;
}

int LoopbackTest::finish(std::FILE* out) {
  const std::uint64_t written = bridge::atomic(bridge_.framesWritten).load();
  const std::uint64_t encoded = bridge::atomic(bridge_.framesEncoded).load();
  // Only the first call prints and applies the rule below; later calls return the same code
  // without printing.
  if (!finished_) {
    finished_ = true;
    std::fprintf(
        out, "{\"loopback\":true,\"framesWritten\":%llu,\"encodedFrames\":%llu,\"pixelValidated\":%llu}\n",
        static_cast<unsigned long long>(written), static_cast<unsigned long long>(encoded),
        static_cast<unsigned long long>(pixel_validated_));
    std::fflush(out);
    // A run that saw nothing proves nothing: it must not pass for a successful one.
    if (exit_code_ == 0 && (pixel_validated_ == 0 || encoded == 0)) {
      std::fputs("Loopback test saw no encoded frame\n", stderr);
      exit_code_ = kExitLoopbackNothingEncoded;
    }
  }
  return exit_code_;
}

}  // namespace kyv::streamer
