#pragma once

// A compression session that records what the encoder submits and delivers only what a test hands
// to its output, so every path of the encoder's output handling can be driven by hand.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "compression_session.hpp"

namespace kyv::encoder::testing {

struct Submission {
  std::uint64_t presentation_time_ns;
  bool force_key_frame;
  std::uint64_t reference;
  std::vector<std::uint8_t> pixels;
  std::size_t bytes_per_row;
};

// What the session saw, and the knobs of its behaviour.
struct FakeSessionLog {
  int create_status = 0;  // non-zero: creation fails with it
  bool prepare_result = true;
  bool accept_frames = true;
  bool buffers_available = true;
  std::size_t row_padding = 0;
  // Delivered from inside encode_frame when set, as a session finishing at once would.
  std::optional<EncodedSample> deliver_on_submit;

  SessionSize size{};
  std::optional<SessionProperties> properties;
  bool prepared = false;
  bool invalidated = false;
  std::vector<Submission> submissions;
  SessionOutput output;
};

class FakeSession final : public CompressionSession {
 public:
  explicit FakeSession(FakeSessionLog& log) : log_(log) {}

  void set_properties(const SessionProperties& properties) override { log_.properties = properties; }
  bool prepare() override { return log_.prepared = log_.prepare_result; }

  std::unique_ptr<PixelBuffer> create_pixel_buffer() override {
    if (!log_.buffers_available) return nullptr;
    return std::make_unique<Buffer>(std::size_t{log_.size.width} * 4 + log_.row_padding, log_.size.height);
  }

  bool encode_frame(std::unique_ptr<PixelBuffer> buffer, std::uint64_t presentation_time_ns,
                    bool force_key_frame, std::uint64_t reference) override {
    if (!log_.accept_frames) return false;
    auto& pixels = static_cast<Buffer&>(*buffer).bytes;
    log_.submissions.push_back(
        {presentation_time_ns, force_key_frame, reference, std::move(pixels), buffer->bytes_per_row()});
    if (log_.deliver_on_submit) log_.output(reference, 0, &*log_.deliver_on_submit);
    return true;
  }

  void complete_frames() override {}
  void invalidate() override { log_.invalidated = true; }

 private:
  struct Buffer final : PixelBuffer {
    Buffer(std::size_t bytes_per_row, std::uint32_t height)
        : row(bytes_per_row), bytes(bytes_per_row * height) {}
    std::uint8_t* base_address() override { return bytes.data(); }
    std::size_t bytes_per_row() const override { return row; }
    std::size_t row;
    std::vector<std::uint8_t> bytes;
  };

  FakeSessionLog& log_;
};

inline SessionFactory fake_session_factory(FakeSessionLog& log) {
  return [&log](SessionSize size,
                SessionOutput output) -> std::expected<std::unique_ptr<CompressionSession>, int> {
    log.size = size;
    if (log.create_status != 0) return std::unexpected(log.create_status);
    log.output = std::move(output);
    return std::make_unique<FakeSession>(log);
  };
}

}  // namespace kyv::encoder::testing
