#pragma once

// What one connection of the simulated headset saw, and the log of the tracking samples it sent,
// by which a frame's timestamp finds the sample it was rendered with.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace headset_simulator {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::uint64_t frames_received = 0;
  std::uint64_t frames_decoded = 0;
  std::uint64_t key_frames_received = 0;
  // Frames that arrived after a gap in the video stream's packet indices.
  std::uint64_t frames_after_loss = 0;
  // Frames that could not be decoded (before parameter sets and a key frame, or a decoder error).
  std::uint64_t frames_not_decoded = 0;
  // Frames whose timestamp is that of no tracking sample sent (recently).
  std::uint64_t frames_with_unknown_timestamp = 0;
  // Frames whose timestamp is earlier than that of the frame before.
  std::uint64_t frames_with_earlier_timestamp = 0;
  std::uint64_t tracking_samples_sent = 0;
  std::uint64_t button_messages_sent = 0;
  std::uint64_t statistics_sent = 0;
  std::uint64_t idr_requests_sent = 0;
  std::uint64_t decoder_configs_received = 0;
  std::uint64_t real_time_configs_received = 0;
  std::uint64_t keep_alives_received = 0;
  std::uint64_t haptics_received = 0;
  std::uint64_t audio_packets_received = 0;
  // The engine's control connections while this one ran, itself included: a headset serves one.
  std::uint64_t control_connections_accepted = 0;
  std::uint32_t view_width = 0;  // negotiated, per eye
  std::uint32_t view_height = 0;
  float refresh_rate = 0;
  int decoded_width = 0;
  int decoded_height = 0;
  // From a tracking sample sent to the frame carrying its timestamp received, per frame.
  std::vector<Clock::duration> latencies;
  Clock::duration first_to_last_frame{};
  // The longest time between two frames received one after the other.
  Clock::duration longest_frame_gap{};
  std::string end_reason;

  double frames_per_second() const;
  std::optional<Clock::duration> latency_median() const { return latency_percentile(50); }
  std::optional<Clock::duration> latency_p99() const { return latency_percentile(99); }
  // The nearest-rank percentile: the smallest latency with at least p % of them at or below it.
  std::optional<Clock::duration> latency_percentile(double p) const;
  // "name: value" lines, the form the command prints.
  std::string report() const;
};

// Send instants of the tracking samples by target timestamp, for the last `capacity` samples.
class SampleLog {
 public:
  explicit SampleLog(std::size_t capacity = 4096) : capacity_(capacity) {}
  void sent(std::chrono::nanoseconds timestamp, Clock::time_point at);
  std::optional<Clock::time_point> sent_at(std::chrono::nanoseconds timestamp) const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::chrono::nanoseconds, Clock::time_point>> samples_;  // ascending timestamps
};

}  // namespace headset_simulator
