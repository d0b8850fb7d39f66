#pragma once

// What the encoder needs of the platform's video compression session. The encoder (encoder.hpp)
// holds everything that is the same on every platform; a platform layer supplies the session:
// where a hardware compression session exists it wraps that, elsewhere a software encoder stands in.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kyv::encoder {

// One BGRA input image owned by the session's allocator. The encoder fills it row by row.
class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;
  virtual std::uint8_t* base_address() = 0;
  virtual std::size_t bytes_per_row() const = 0;

  // Fills the image from `height` BGRA rows `stride` bytes apart, top row first, each as wide as
  // the image. The rows are read before this returns. By default they are copied to base_address();
  // a session whose encoder takes another pixel format converts them on the way instead, so that the
  // frame is read once and the conversion is not left to the encoding thread.
  virtual bool write_bgra(const std::uint8_t* rows, std::size_t stride, std::uint32_t height);
};

// The session's fixed settings, applied once between creation and preparation.
struct SessionProperties {
  bool real_time = true;
  bool allow_frame_reordering = false;
  bool profile_high_auto_level = true;
  std::int32_t average_bit_rate = 30'000'000;  // bits per second
  std::int32_t expected_frame_rate = 72;
  std::int32_t max_key_frame_interval = 72;
};

// One encoded frame as the session delivers it.
struct EncodedSample {
  bool data_ready = true;
  // NAL units, each preceded by its length as 4 bytes big-endian.
  std::span<const std::uint8_t> data;
  // The first sample attachment's "not a sync sample" mark; nullopt when the sample has no
  // attachments at all.
  std::optional<bool> not_sync;
  // Parameter sets of the stream's format description by index (0 sequence, 1 picture parameter
  // set), without start codes or lengths. An index that cannot be had is simply absent.
  std::vector<std::span<const std::uint8_t>> parameter_sets;
};

// Called on the session's own thread once for every frame whose submission succeeded, with the
// reference value given at submission, the session's status (0 is success) and the sample (null
// when the session produced none).
using SessionOutput =
    std::function<void(std::uint64_t frame_reference, int status, const EncodedSample* sample)>;

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  // Results are not examined by the encoder; a session keeps what it can use.
  virtual void set_properties(const SessionProperties& properties) = 0;
  // Ready to encode frames; false when the session cannot run with its properties.
  virtual bool prepare() = 0;

  // A new BGRA buffer of the session's size; null when none can be made.
  virtual std::unique_ptr<PixelBuffer> create_pixel_buffer() = 0;
  // Queues one frame. The presentation time is in nanoseconds; a frame lasts 1/72 s. False when
  // the frame was not accepted; then no output follows for it.
  virtual bool encode_frame(std::unique_ptr<PixelBuffer> buffer, std::uint64_t presentation_time_ns,
                            bool force_key_frame, std::uint64_t frame_reference) = 0;
  // Returns once the output of every accepted frame has been delivered.
  virtual void complete_frames() = 0;
  // Stops the session for good; later frames are refused.
  virtual void invalidate() = 0;
};

struct SessionSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Creates an H.264 session of the given size delivering to `output`; the error is the platform's
// status code.
using SessionFactory = std::function<std::expected<std::unique_ptr<CompressionSession>, int>(
    SessionSize size, SessionOutput output)>;

}  // namespace kyv::encoder
