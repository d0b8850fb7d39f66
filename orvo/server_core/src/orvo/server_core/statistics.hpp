#pragma once

// Times every video frame on its way through the server (tracking sample received, presented,
// composed, encoded), joins them with the headset's statistics report of the same frame, and turns
// the result into a graph sample per matched report and a summary every 500 ms. It has no lock of
// its own: its owner holds the `statistics` field's lock for every call.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "orvo/common/average.hpp"
#include "orvo/events/statistics.hpp"
#include "orvo/packets/stream_headers.hpp"

namespace orvo_server_core {

// What one matched statistics report gives: the latencies for the bitrate manager and the game's
// feedback, and the events to publish once the statistics lock is released.
struct StatisticsReport {
  std::chrono::nanoseconds network{};
  std::chrono::nanoseconds game_time{};
  std::optional<orvo_events::StatisticsSummary> summary;
  std::optional<orvo_events::GraphStatistics> graph;
};

// Publishes the report's summary, then its graph sample.
void publish(const StatisticsReport& report);

class StatisticsManager {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::nanoseconds;
  // The clock the manager reads; tests give their own.
  using Now = std::function<Clock::time_point()>;

  // `nominal_frame_interval` paces the virtual vsync; a zero interval is taken as 1 ns.
  StatisticsManager(std::uint64_t max_history_size, Duration nominal_frame_interval, Now now = Clock::now);

  void report_tracking_received(Duration target_timestamp);
  void report_frame_present(Duration target_timestamp, Duration offset);
  void report_frame_composed(Duration target_timestamp, Duration offset);
  // Returns the encoder latency (zero for a frame not in the history, which still counts).
  Duration report_frame_encoded(Duration target_timestamp, std::uint64_t bytes);
  void report_packet_loss();
  // `gauge_value` is the charge as a fraction of full; the summary gives it in whole percent, 0 to 100.
  void report_battery(std::uint64_t device_id, float gauge_value, bool is_plugged);
  void report_throughput_stats(const orvo_events::BitrateDirectives& directives);
  // The network and game time latencies, the graph sample and, every 500 ms, the summary; a report
  // for a frame not in the history gives zeros and no events.
  StatisticsReport report_statistics(const orvo_packets::ClientStatistics& stats);

  Duration motion_to_photon_latency_average() const;
  Duration duration_until_next_vsync();

 private:
  struct HistoryFrame {
    std::uint64_t video_packet_bytes = 0;
    Duration target_timestamp{};
    Clock::time_point tracking_received;
    Clock::time_point frame_present;
    Clock::time_point frame_composed;
    Clock::time_point frame_encoded;
    Duration total_pipeline_latency{};
  };
  struct BatteryData {
    float gauge_value = 0;
    bool is_plugged = false;
  };

  HistoryFrame* find(Duration target_timestamp);

  Now now_;
  std::deque<HistoryFrame> history_;  // newest first
  std::uint64_t max_history_size_;
  orvo::SlidingWindowAverage<Duration> motion_to_photon_average_;
  Clock::time_point summary_window_start_;
  Clock::time_point last_present_;
  Duration present_interval_{};
  Clock::time_point last_vsync_;
  Duration frame_interval_;
  std::map<std::uint64_t, BatteryData> battery_;
  std::uint64_t video_packets_total_ = 0, video_packets_since_summary_ = 0;
  std::uint64_t video_bytes_total_ = 0, video_bytes_since_summary_ = 0;
  std::uint64_t packets_lost_total_ = 0, packets_lost_since_summary_ = 0;
  orvo_events::BitrateDirectives last_bitrate_directives_;
};

}  // namespace orvo_server_core
