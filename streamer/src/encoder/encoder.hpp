#pragma once

// The H.264 encoder of the streamer: takes a frame out of a bridge slot, feeds it to the platform's
// compression session and hands each encoded frame to the engine as Annex-B data. Everything here
// is platform-neutral; the session itself comes from a platform layer (compression_session.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "compression_session.hpp"
#include "engine_api.hpp"
#include "frame_sink.hpp"
#include "kyv/bridge.hpp"
#include "kyv/contract.hpp"

namespace kyv::encoder {

using streamer::EngineApi;
using streamer::FrameSink;

inline constexpr std::uint32_t kMaxFramesInFlight = 2;

// Turns NAL units that each follow a 4-byte big-endian length into Annex-B form (each after
// 00 00 00 01). nullopt when a length is 0 or runs past the data: such a frame is unusable. Up to
// three trailing bytes that cannot hold a length are ignored.
std::optional<std::vector<std::uint8_t>> annex_b_from_length_prefixed(std::span<const std::uint8_t> data);

// Copies the slot's rows, top to bottom, into an image whose rows are `bytes_per_row` apart.
void copy_slot_pixels(const bridge::KyvSlot& slot, std::uint8_t* destination, std::size_t bytes_per_row);

class Encoder final : public FrameSink {
 public:
  explicit Encoder(SessionFactory factory);
  ~Encoder() override;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Reads the eye size from the environment (contract::eye_size_from_environment) and creates and prepares a
  // session of 2 x eye size by eye size. A creation failure prints "Hardware encoder failed: <status>" on
  // standard error. Both references must outlive the encoder.
  bool initialize(const EngineApi& api, bridge::KyvBridge& bridge);

  // Copies the slot's pixels into a new buffer and submits them; true when the frame was submitted.
  // A frame that is not (two frames already in flight, a slot of another size, no buffer, refused
  // by the session) is counted in framesDropped, as is a submitted frame that yields no video for
  // the engine: every frame handed over ends in framesEncoded or framesDropped. The slot may be
  // reused as soon as this returns.
  bool send(const bridge::KyvSlot& slot);

  void submit(const bridge::KyvSlot& slot) override { send(slot); }
  // The next submitted frame becomes a key frame.
  void request_key_frame() override;

  // Waits until every submitted frame has been delivered.
  void complete_frames();
  // Completes pending frames and ends the session; the destructor does the same.
  void teardown();

  std::uint32_t eye_size() const { return eye_size_; }
  std::uint32_t frames_in_flight() const { return in_flight_.load(); }

 private:
  bool try_submit(const bridge::KyvSlot& slot);
  void output(std::uint64_t frame_reference, int status, const EncodedSample* sample);
  // Hands one delivered frame to the engine; false when it yields no video.
  bool deliver(std::uint64_t frame_reference, int status, const EncodedSample* sample);

  SessionFactory factory_;
  const EngineApi* api_ = nullptr;
  bridge::KyvBridge* bridge_ = nullptr;
  std::uint32_t eye_size_ = contract::kDefaultEyeSize;
  std::unique_ptr<CompressionSession> session_;
  std::atomic<bool> force_key_frame_{true};
  std::atomic<std::uint32_t> in_flight_{0};
};

}  // namespace kyv::encoder
