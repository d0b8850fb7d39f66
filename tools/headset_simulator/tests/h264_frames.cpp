/*
 * Encodes synthetic frames with the x264 encoder session and collects the output for tests. Each
 * callback converts a length-prefixed sample to Annex B and records whether it is a sync sample.
 * The first key frame's parameter sets are gathered once, each behind a four-byte start code.
 * Frames are filled and submitted in order, then complete_frames and invalidate end the session
 * before the result is returned.
 */
#include "h264_frames.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "encoder.hpp"
#include "x264_session.hpp"

namespace headset_simulator::testing {

EncodedVideo encode_frames(std::uint32_t width, std::uint32_t height, int count) {
  EncodedVideo video;
  // The callback changes video only under this lock.
  std::mutex mutex;
  auto session = kyv::encoder::x264::create_session(
      {width, height}, [&](std::uint64_t, int status, const kyv::encoder::EncodedSample* sample) {
        if (status != 0 || sample == nullptr) return;
        std::lock_guard lock(mutex);
        EncodedFrame frame;
        // A sample with no not_sync value counts as a key frame.
        frame.key_frame = !sample->not_sync.value_or(false);
        frame.annex_b =
            kyv::encoder::annex_b_from_length_prefixed(sample->data).value_or(std::vector<std::uint8_t>{});
        if (frame.key_frame && video.parameter_sets.empty()) {
          for (auto set : sample->parameter_sets) {
            video.parameter_sets.insert(video.parameter_sets.end(), {0, 0, 0, 1});
            video.parameter_sets.insert(video.parameter_sets.end(), set.begin(), set.end());
          }
        }
        video.frames.push_back(std::move(frame));
      });
  EXPECT_TRUE(session);
  if (!session) return video;
  (*session)->set_properties({});
  EXPECT_TRUE((*session)->prepare());
  for (int i = 0; i < count; ++i) {
    auto buffer = (*session)->create_pixel_buffer();
    for (std::uint32_t y = 0; y < height; ++y) {
      // Rows are bytes_per_row apart, and each pixel takes four bytes, the fourth always 255.
      std::uint8_t* row = buffer->base_address() + y * buffer->bytes_per_row();
      for (std::uint32_t x = 0; x < width; ++x) {
        // The first channel shifts by 4 per frame, so consecutive frames differ.
        row[4 * x + 0] = static_cast<std::uint8_t>(x + 4 * i);
        row[4 * x + 1] = static_cast<std::uint8_t>(y);
        row[4 * x + 2] = static_cast<std::uint8_t>(x ^ y);
        row[4 * x + 3] = 255;
      }
    }
    // Frame i gets timestamp i * 13,888,889 and number i; e.g. frame 2 is at 27,777,778.
    EXPECT_TRUE((*session)->encode_frame(std::move(buffer), static_cast<std::uint64_t>(i) * 13'888'889,
                                         i == 0, static_cast<std::uint64_t>(i)));
  }
  (*session)->complete_frames();
  (*session)->invalidate();
  return video;
}

}  // namespace headset_simulator::testing
