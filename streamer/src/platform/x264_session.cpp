#include "x264_session.hpp"

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "kyv/bridge.hpp"
#include "orvo/common/frame_stamps.hpp"

namespace kyv::encoder::x264 {
namespace {

namespace stamps = orvo::frame_stamps;

// The largest frame a bridge slot holds.
constexpr std::uint32_t kMaxWidth = bridge::kMaxFrameWidth;
constexpr std::uint32_t kMaxHeight = bridge::kMaxEyeSize;
constexpr std::size_t kRowAlignment = 64;

// One input frame: an NV12 picture of the session's size. write_bgra converts the slot's rows
// straight into it, on the caller's thread and while the encoding thread works on the frame before:
// the frame is read once, and the conversion is off the encoding thread. A caller that paints the
// image itself gets a BGRA image at base_address(), converted on the encoding thread instead.
class Nv12Buffer final : public PixelBuffer {
 public:
  Nv12Buffer(SessionSize size, std::size_t bgra_bytes_per_row)
      : size_(size), bgra_bytes_per_row_(bgra_bytes_per_row) {
    allocated_ = x264_picture_alloc(&picture_, X264_CSP_NV12, static_cast<int>(size.width),
                                    static_cast<int>(size.height)) == 0;
  }
  ~Nv12Buffer() override {
    if (allocated_) x264_picture_clean(&picture_);
    std::free(bgra_);
  }
  Nv12Buffer(const Nv12Buffer&) = delete;
  Nv12Buffer& operator=(const Nv12Buffer&) = delete;

  bool valid() const { return allocated_; }
  x264_picture_t& picture() { return picture_; }

  std::uint8_t* base_address() override {
    if (bgra_ == nullptr)
      bgra_ =
          static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, bgra_bytes_per_row_ * size_.height));
    painted_ = bgra_ != nullptr;
    return bgra_;
  }
  std::size_t bytes_per_row() const override { return bgra_bytes_per_row_; }

  bool write_bgra(const std::uint8_t* rows, std::size_t stride, std::uint32_t height) override {
    if (height != size_.height || stride < std::size_t{size_.width} * 4) return false;
    painted_ = false;
    convert_bgra_to_nv12(rows, stride, size_.width, size_.height, picture_.img.plane[0],
                         picture_.img.i_stride[0], picture_.img.plane[1], picture_.img.i_stride[1]);
    return true;
  }

  // Before encoding: an image painted at base_address() is converted now.
  void convert_painted() {
    if (!painted_) return;
    convert_bgra_to_nv12(bgra_, bgra_bytes_per_row_, size_.width, size_.height, picture_.img.plane[0],
                         picture_.img.i_stride[0], picture_.img.plane[1], picture_.img.i_stride[1]);
    painted_ = false;
  }

 private:
  SessionSize size_;
  std::size_t bgra_bytes_per_row_;
  x264_picture_t picture_{};
  bool allocated_ = false;
  std::uint8_t* bgra_ = nullptr;
  bool painted_ = false;
};

struct Frame {
  std::unique_ptr<Nv12Buffer> buffer;
  std::uint64_t presentation_time_ns;
  bool force_key_frame;
  std::uint64_t reference;
};

class X264Session final : public CompressionSession {
 public:
  X264Session(SessionSize size, SessionOutput output, unsigned threads)
      : size_(size),
        threads_(threads),
        bytes_per_row_((std::size_t{size.width} * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment),
        output_(std::move(output)) {
    set_properties(SessionProperties{});
  }

  ~X264Session() override { invalidate(); }

  void set_properties(const SessionProperties& properties) override {
    // Real time: no look-ahead and slice threads, so each frame leaves the encoder before the next
    // one enters. The fastest preset alone gives Constrained Baseline; 8x8 transforms make it High
    // while keeping CAVLC, which costs less than CABAC at this bit rate.
    x264_param_default_preset(&params_, "ultrafast", properties.real_time ? "zerolatency" : nullptr);
    params_.i_width = static_cast<int>(size_.width);
    params_.i_height = static_cast<int>(size_.height);
    params_.i_csp = X264_CSP_NV12;
    params_.i_log_level = X264_LOG_ERROR;
    params_.b_annexb = 0;          // 4-byte lengths, as a compression session delivers them
    params_.b_repeat_headers = 0;  // parameter sets travel separately
    params_.b_vfr_input = 0;       // rate control follows the frame rate, not the sample times
    if (!properties.allow_frame_reordering) params_.i_bframe = 0;
    params_.rc.i_rc_method = X264_RC_ABR;
    params_.rc.i_bitrate = properties.average_bit_rate / 1000;
    params_.i_threads = static_cast<int>(threads_);
    // A frame may burst to at most two frames' worth of the average rate: this keeps key frames
    // from taking longer than one frame period to encode, and from queueing behind the link.
    params_.rc.i_vbv_max_bitrate = params_.rc.i_bitrate;
    params_.rc.i_vbv_buffer_size = params_.rc.i_bitrate * 2 / properties.expected_frame_rate;
    params_.i_fps_num = static_cast<std::uint32_t>(properties.expected_frame_rate);
    params_.i_fps_den = 1;
    params_.i_keyint_max = properties.max_key_frame_interval;
    params_.vui.i_colmatrix = 6;  // libyuv's conversion is BT.601, limited range
    if (properties.profile_high_auto_level) {
      params_.analyse.b_transform_8x8 = 1;
      x264_param_apply_profile(&params_, "high");
    }
  }

  bool prepare() override {
    std::lock_guard lock(mutex_);
    if (encoder_ != nullptr || invalidated_) return false;
    x264_t* encoder = x264_encoder_open(&params_);
    if (encoder == nullptr) return false;
    // A frame held back inside the encoder would wait for a successor that the in-flight limit
    // never lets in.
    if (x264_encoder_maximum_delayed_frames(encoder) != 0 || !read_parameter_sets(encoder)) {
      x264_encoder_close(encoder);
      return false;
    }
    encoder_ = encoder;
    worker_ = std::thread([this] { run(); });
    return true;
  }

  std::unique_ptr<PixelBuffer> create_pixel_buffer() override {
    {
      std::lock_guard lock(mutex_);
      if (!spare_buffers_.empty()) {
        auto buffer = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
        return buffer;
      }
    }
    auto buffer = std::make_unique<Nv12Buffer>(size_, bytes_per_row_);
    if (!buffer->valid()) return nullptr;
    return buffer;
  }

  bool encode_frame(std::unique_ptr<PixelBuffer> buffer, std::uint64_t presentation_time_ns,
                    bool force_key_frame, std::uint64_t frame_reference) override {
    auto* nv12 = dynamic_cast<Nv12Buffer*>(buffer.get());
    if (nv12 == nullptr) return false;
    std::lock_guard lock(mutex_);
    if (encoder_ == nullptr || invalidated_) return false;
    buffer.release();
    queue_.push_back(
        Frame{std::unique_ptr<Nv12Buffer>(nv12), presentation_time_ns, force_key_frame, frame_reference});
    ++pending_;
    wake_worker_.notify_one();
    return true;
  }

  void complete_frames() override {
    std::unique_lock lock(mutex_);
    frames_done_.wait(lock, [this] { return pending_ == 0; });
  }

  void invalidate() override {
    {
      std::lock_guard lock(mutex_);
      invalidated_ = true;
      wake_worker_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
    if (encoder_ != nullptr) {
      x264_encoder_close(encoder_);
      encoder_ = nullptr;
    }
  }

 private:
  bool read_parameter_sets(x264_t* encoder) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder, &nals, &count) < 0) return false;
    for (int i = 0; i < count; ++i) {
      // Without Annex-B each payload starts with its 4-byte length.
      if (nals[i].i_payload <= 4) continue;
      std::vector<std::uint8_t> unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
      if (nals[i].i_type == NAL_SPS) sps_ = std::move(unit);
      if (nals[i].i_type == NAL_PPS) pps_ = std::move(unit);
    }
    return !sps_.empty() && !pps_.empty();
  }

  // The session's own thread: every queued frame gets exactly one output, also after invalidation.
  void run() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(mutex_);
        wake_worker_.wait(lock, [this] { return invalidated_ || !queue_.empty(); });
        if (queue_.empty()) return;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      encode(frame);
      std::lock_guard lock(mutex_);
      spare_buffers_.push_back(std::move(frame.buffer));
      --pending_;
      frames_done_.notify_all();
    }
  }

  void encode(Frame& frame) {
    stamps::note(stamps::Stage::encode_start, frame.reference);
    frame.buffer->convert_painted();
    x264_picture_t& picture = frame.buffer->picture();
    picture.i_type = frame.force_key_frame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    picture.i_pts = static_cast<std::int64_t>(frame.presentation_time_ns);

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t encoded;
    const int bytes = x264_encoder_encode(encoder_, &nals, &count, &picture, &encoded);
    stamps::note(stamps::Stage::encode_end, frame.reference);
    if (bytes < 0) {
      output_(frame.reference, bytes, nullptr);
      return;
    }
    if (bytes == 0 || count == 0) {
      output_(frame.reference, 0, nullptr);
      return;
    }
    // x264 lays the payloads of one frame out back to back.
    EncodedSample sample;
    sample.data = std::span<const std::uint8_t>(nals[0].p_payload, static_cast<std::size_t>(bytes));
    sample.not_sync = encoded.b_keyframe == 0;
    sample.parameter_sets = {sps_, pps_};
    output_(frame.reference, 0, &sample);
  }

  const SessionSize size_;
  const unsigned threads_;
  const std::size_t bytes_per_row_;
  const SessionOutput output_;
  x264_param_t params_{};
  x264_t* encoder_ = nullptr;
  std::vector<std::uint8_t> sps_;
  std::vector<std::uint8_t> pps_;

  std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::condition_variable frames_done_;
  std::deque<Frame> queue_;
  std::vector<std::unique_ptr<Nv12Buffer>> spare_buffers_;
  std::size_t pending_ = 0;
  bool invalidated_ = false;
  std::thread worker_;
};

}  // namespace

unsigned slice_threads_for(SessionSize size, unsigned cores) {
  // Measured with kyv_encoder_bench (bench/README.md): beyond these, more slice threads cost more in
  // hand-offs between threads than they gain. Never more than the machine's processors.
  const unsigned wanted = size.height >= 2048 ? 8 : 4;
  return std::clamp(wanted, 1u, std::max(cores, 1u));
}

std::expected<std::unique_ptr<CompressionSession>, int> create_session_with_threads(SessionSize size,
                                                                                    SessionOutput output,
                                                                                    unsigned threads) {
  if (size.width == 0 || size.height == 0 || size.width % 2 != 0 || size.height % 2 != 0 ||
      size.width > kMaxWidth || size.height > kMaxHeight || !output || threads == 0) {
    return std::unexpected(kStatusBadSize);
  }
  return std::make_unique<X264Session>(size, std::move(output), threads);
}

std::expected<std::unique_ptr<CompressionSession>, int> create_session(SessionSize size,
                                                                       SessionOutput output) {
  return create_session_with_threads(size, std::move(output),
                                     slice_threads_for(size, std::thread::hardware_concurrency()));
}

void convert_bgra_to_nv12(const std::uint8_t* bgra, std::size_t bgra_bytes_per_row, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* y, int y_stride, std::uint8_t* uv,
                          int uv_stride) {
  // libyuv's "ARGB" is the byte order B, G, R, A in memory.
  libyuv::ARGBToNV12(bgra, static_cast<int>(bgra_bytes_per_row), y, y_stride, uv, uv_stride,
                     static_cast<int>(width), static_cast<int>(height));
}

}  // namespace kyv::encoder::x264
