/*
 * Derives the summary figures from one connection's counters and latencies and formats them as the
 * report's "name: value" lines. It also holds the bounded log of tracking-sample send instants:
 * sent appends as samples go out and sent_at finds them when a frame arrives. sent_at's binary
 * search assumes the log's timestamps ascend, which holds only if sent is called in ascending
 * timestamp order. Both SampleLog methods take its mutex.
 */
#include "headset_simulator/figures.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace headset_simulator {

namespace {

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

double Figures::frames_per_second() const {
  // Counts the intervals between frames: 73 frames over a one-second first-to-last span give 72
  // frames per second. Fewer than two frames, or a zero span, give 0.
  if (frames_received < 2 || first_to_last_frame <= Clock::duration::zero()) return 0;
  return static_cast<double>(frames_received - 1) /
         std::chrono::duration<double>(first_to_last_frame).count();
}

std::optional<Clock::duration> Figures::latency_percentile(double p) const {
  if (latencies.empty()) return std::nullopt;
  std::vector<Clock::duration> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: p=99 over 150 latencies gives ceil(148.5)=149, so index 148; p=50 over 4 gives
  // rank 2, the second smallest. The clamp makes p=0 pick the smallest.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string Figures::report() const {
  std::string out;
  auto line = [&out](std::string_view name, const std::string& value) {
    out += fmt::format("{}: {}\n", name, value);
  };
  line("negotiated view", fmt::format("{}x{} per eye at {} Hz", view_width, view_height, refresh_rate));
  line("frames received", std::to_string(frames_received));
  line("frames decoded", std::to_string(frames_decoded));
  line("decoded size", fmt::format("{}x{}", decoded_width, decoded_height));
  line("key frames received", std::to_string(key_frames_received));
  line("frames not decoded", std::to_string(frames_not_decoded));
  line("frames after a loss", std::to_string(frames_after_loss));
  line("frames with an unknown timestamp", std::to_string(frames_with_unknown_timestamp));
  line("frames with an earlier timestamp", std::to_string(frames_with_earlier_timestamp));
  line("frames per second received", fmt::format("{:.1f}", frames_per_second()));
  line("longest gap between frames", fmt::format("{:.1f} ms", ms(longest_frame_gap)));
  // latency_p99 is dereferenced only in this branch, where latencies is non-empty and so it has a
  // value.
  if (auto median = latency_median(); median)
    line("latency tracking sample to frame", fmt::format("median {:.2f} ms, p99 {:.2f} ms over {} frames",
                                                         ms(*median), ms(*latency_p99()), latencies.size()));
  else
    line("latency tracking sample to frame", "none measured");
  line("tracking samples sent", std::to_string(tracking_samples_sent));
  line("button messages sent", std::to_string(button_messages_sent));
  line("statistics sent", std::to_string(statistics_sent));
  line("key frame requests sent", std::to_string(idr_requests_sent));
  line("decoder configurations received", std::to_string(decoder_configs_received));
  line("real-time configurations received", std::to_string(real_time_configs_received));
  line("keep-alives received", std::to_string(keep_alives_received));
  line("haptics received", std::to_string(haptics_received));
  line("audio packets received", std::to_string(audio_packets_received));
  line("control connections accepted", std::to_string(control_connections_accepted));
  line("end", end_reason);
  return out;
}

// The lock lets samples be logged while other threads look them up.
void SampleLog::sent(std::chrono::nanoseconds timestamp, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  samples_.emplace_back(timestamp, at);
  // Once capacity is exceeded, the oldest entry is dropped, and sent_at returns nullopt for its
  // timestamp from then on.
  if (samples_.size() > capacity_) samples_.pop_front();
}

std::optional<Clock::time_point> SampleLog::sent_at(std::chrono::nanoseconds timestamp) const {
  std::lock_guard lock(mutex_);
  // Binary search by timestamp; only an exact match counts, never the nearest earlier or later
  // sample.
  auto it = std::lower_bound(samples_.begin(), samples_.end(), timestamp,
                             [](const auto& sample, std::chrono::nanoseconds t) { return sample.first < t; });
  if (it == samples_.end() || it->first != timestamp) return std::nullopt;
  return it->second;
}

}  // namespace headset_simulator
