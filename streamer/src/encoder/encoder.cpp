/*
 * Drives a compression session for the streamer. initialize creates and prepares a session two
 * eyes wide; send copies a bridge slot's BGRA rows into a session pixel buffer and submits it. The
 * session later reports each frame through output, which lowers the in-flight count and, through
 * deliver, hands parameter sets and the sample converted to Annex-B form to the engine. Each frame
 * is then counted as encoded or dropped on the bridge. The key-frame flag and the in-flight count
 * are atomics because the submitting path and the session's callback both change them. initialize
 * must run before send, and teardown drains pending frames before the session is released.
 */
#include "encoder.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "orvo/common/frame_stamps.hpp"

namespace kyv::encoder {

namespace stamps = orvo::frame_stamps;

namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

void append_with_start_code(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> annex_b_from_length_prefixed(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  // Each 4-byte length becomes a 4-byte start code, so the output has the input's size whenever no
  // bytes trail.
  out.reserve(data.size());
  std::size_t offset = 0;
  // Loops while a whole length prefix remains. For example, length 5 followed by 5 bytes yields 00
  // 00 00 01 and those 5 bytes, nine bytes in all. One to three leftover bytes end the loop
  // without error.
  while (data.size() - offset >= 4) {
    const std::uint32_t length = std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
                                 std::uint32_t{data[offset + 2]} << 8 | std::uint32_t{data[offset + 3]};
    offset += 4;
    // The length is compared with the bytes left after the prefix rather than added to offset, so
    // offset + length cannot overflow and the subspan below stays inside the data.
    if (length == 0 || length > data.size() - offset) return std::nullopt;
    append_with_start_code(out, data.subspan(offset, length));
    offset += length;
  }
  return out;
}

// Copies slot.stride bytes per row for slot.height rows. The destination must hold height rows of
// bytes_per_row bytes, with bytes_per_row no smaller than the stride.
void copy_slot_pixels(const bridge::KyvSlot& slot, std::uint8_t* destination, std::size_t bytes_per_row) {
  for (std::size_t row = 0; row < slot.height; ++row) {
    std::memcpy(destination + row * bytes_per_row, slot.pixels + row * slot.stride, slot.stride);
  }
}

bool PixelBuffer::write_bgra(const std::uint8_t* rows, std::size_t stride, std::uint32_t height) {
  std::uint8_t* destination = base_address();
  const std::size_t row_bytes = bytes_per_row();
  // A buffer with no base address, or with rows narrower than the source stride, is refused; send
  // then counts the frame as dropped.
  if (destination == nullptr || row_bytes < stride) return false;
  for (std::size_t row = 0; row < height; ++row)
    std::memcpy(destination + row * row_bytes, rows + row * stride, stride);
  return true;
}

Encoder::Encoder(SessionFactory factory) : factory_(std::move(factory)) {}

Encoder::~Encoder() {
  teardown();
}

bool Encoder::initialize(const EngineApi& api, bridge::KyvBridge& bridge) {
  api_ = &api;
  bridge_ = &bridge;
  eye_size_ = contract::eye_size_from_environment();

  // Two eyes side by side: width is 2 x eye size and height is eye size, for example 2048 by 1024
  // for an eye size of 1024. The callback captures this, so the session must end before the
  // encoder does; the destructor's teardown ensures that.
  auto session = factory_(SessionSize{2 * eye_size_, eye_size_},
                          [this](std::uint64_t reference, int status, const EncodedSample* sample) {
                            output(reference, status, sample);
                          });
  if (!session) {
    std::fprintf(stderr, "Hardware encoder failed: %d\n", session.error());
    return false;
  }
  session_ = std::move(*session);
  // Default properties are set before prepare, and prepare's result is what initialize returns.
  session_->set_properties(SessionProperties{});
  return session_->prepare();
}

bool Encoder::send(const bridge::KyvSlot& slot) {
  // Every frame handed over ends as encoded or as dropped, so the counters add up to the written.
  if (try_submit(slot)) return true;
  // bridge_ is null before initialize, so a send made before it fails without being counted.
  if (bridge_ != nullptr) bridge::count_dropped(*bridge_);
  return false;
}

bool Encoder::try_submit(const bridge::KyvSlot& slot) {
  // At most kMaxFramesInFlight frames wait in the session. A third is refused here, before any
  // buffer is created or any pixel copied.
  if (in_flight_.load() >= kMaxFramesInFlight) return false;
  // A slot of another size means the runtime and the streamer disagree on the eye size.
  if (!bridge::slot_matches_eye_size(slot, eye_size_)) return false;
  if (!session_) return false;

  std::unique_ptr<PixelBuffer> buffer = session_->create_pixel_buffer();
  if (!buffer) return false;
  stamps::note(stamps::Stage::convert_start, slot.sampleTime);
  if (!buffer->write_bgra(slot.pixels, slot.stride, slot.height)) return false;
  stamps::note(stamps::Stage::convert_end, slot.sampleTime);

  // exchange reads and clears the request in one step, so a request made between a read and a
  // clear is not lost. The flag starts true, so the first frame is a key frame.
  const bool key_frame = force_key_frame_.exchange(false, std::memory_order_acq_rel);
  // Counted before the call, so that if the callback runs before encode_frame returns, its
  // decrement never comes ahead of this increment.
  in_flight_.fetch_add(1);
  const bool submitted =
      session_->encode_frame(std::move(buffer), slot.sampleTime, key_frame, slot.sampleTime);
  // A refused frame gives back its in-flight place and re-arms the key-frame request, because a
  // key frame it carried never reached the session's output.
  if (!submitted) {
    in_flight_.fetch_sub(1);
    force_key_frame_.store(true, std::memory_order_release);
  }
  return submitted;
}

void Encoder::request_key_frame() {
  force_key_frame_.store(true, std::memory_order_release);
}

void Encoder::complete_frames() {
  if (session_) session_->complete_frames();
}

// Pending frames are completed first, so their callbacks run while the session and this encoder
// still exist. A second call returns at once because session_ is then empty.
void Encoder::teardown() {
  if (!session_) return;
  session_->complete_frames();
  session_->invalidate();
  session_.reset();
}

// Runs once for each submitted frame, from the session's callback, and counts the frame in exactly
// one of framesEncoded and framesDropped.
void Encoder::output(std::uint64_t frame_reference, int status, const EncodedSample* sample) {
  in_flight_.fetch_sub(1);
  if (deliver(frame_reference, status, sample)) {
    bridge::atomic(bridge_->framesEncoded).fetch_add(1, std::memory_order_relaxed);
  } else {
    bridge::count_dropped(*bridge_);
  }
}

bool Encoder::deliver(std::uint64_t frame_reference, int status, const EncodedSample* sample) {
  if (status != 0 || sample == nullptr || !sample->data_ready) return false;

  // A sample with no not_sync value counts as a key frame; only an explicit true marks a non-key
  // frame.
  const bool key_frame = !sample->not_sync.value_or(false);
  if (key_frame) {
    std::vector<std::uint8_t> config;
    // Only the first two parameter sets are sent, each behind a start code, with empty ones
    // skipped. The config call comes before the key frame's video call.
    for (std::size_t index = 0; index < 2 && index < sample->parameter_sets.size(); ++index) {
      if (!sample->parameter_sets[index].empty())
        append_with_start_code(config, sample->parameter_sets[index]);
    }
    if (!config.empty()) api_->config(config.data(), config.size());
  }

  const auto annex_b = annex_b_from_length_prefixed(sample->data);
  // A sample that fails conversion or converts to nothing drops the frame even though encoding
  // succeeded.
  if (!annex_b || annex_b->empty()) return false;
  stamps::note(stamps::Stage::engine_call, frame_reference);
  api_->video(frame_reference, annex_b->data(), annex_b->size(), key_frame);
  return true;
}

}  // namespace kyv::encoder
