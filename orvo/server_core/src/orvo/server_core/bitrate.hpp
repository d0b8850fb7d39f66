#pragma once

// Decides the encoder's target bitrate and frame rate from the size and encoder latency of every
// encoded frame, the network and decoder latencies the headset reports for it and the interval
// between presented frames, under the bitrate settings: new parameters at most once a second, or
// at once after a frame-rate jump or a decoder-latency trigger. It has no lock of its own: its
// owner holds the `bitrate` field's mutex for every call.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "orvo/common/average.hpp"
#include "orvo/events/statistics.hpp"
#include "orvo/settings/video_bitrate.hpp"

namespace orvo_server_core {

struct DynamicEncoderParams {
  float bitrate_bps = 0;
  float framerate = 0;
  friend bool operator==(const DynamicEncoderParams&, const DynamicEncoderParams&) = default;
};

class BitrateManager {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::nanoseconds;
  using Config = orvo_session::settings::BitrateConfig;
  using Adapt = orvo::record::Switch<orvo_session::settings::BitrateAdaptiveFramerateConfig>;

  // An initial frame rate that is not a positive number is taken as 60.
  BitrateManager(std::uint64_t max_history_size, float initial_framerate);

  void report_frame_present(const Adapt& adapt_to_framerate);
  void report_frame_encoded(Duration target_timestamp, Duration encoder_latency, std::uint64_t bytes);
  void report_frame_latencies(const orvo_session::settings::BitrateMode& mode, Duration target_timestamp,
                              Duration network_latency, Duration decoder_latency);
  std::optional<std::pair<DynamicEncoderParams, orvo_events::BitrateDirectives>> get_encoder_params(
      const Config& config);

  // Frames encoded and not yet matched by a headset report. Bounded: a headset that reports
  // nothing does not make it grow without end.
  std::size_t pending_frame_count() const { return pending_frames_.size(); }
  float decoder_latency_limiter() const { return decoder_latency_limiter_; }

 private:
  std::optional<Config> previous_config_;
  Duration nominal_frame_interval_;
  orvo::SlidingWindowAverage<Duration> frame_interval_average_;
  std::deque<std::pair<Duration, std::uint64_t>> pending_frames_;  // oldest first
  std::size_t max_pending_frames_;
  orvo::SlidingWindowAverage<float> frame_size_average_;
  orvo::SlidingWindowAverage<Duration> network_latency_average_;
  orvo::SlidingWindowAverage<Duration> encoder_latency_average_;
  Clock::time_point last_frame_instant_;
  Clock::time_point last_update_instant_;
  std::uint64_t decoder_latency_overstep_count_ = 0;
  float decoder_latency_limiter_;
  bool update_needed_ = true;
};

}  // namespace orvo_server_core
