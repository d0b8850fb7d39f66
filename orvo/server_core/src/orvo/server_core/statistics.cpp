/*
 * Keeps a short history of recent frames keyed by target timestamp, newest first. The server's
 * tracking report creates an entry, and its present, compose and encode reports stamp it. Later
 * reports and the client's statistics report find the entry by a linear scan and do nothing, or
 * give zeros, once it has aged out. report_statistics splits the client's total latency into
 * server stages, client stages and a network remainder, builds a graph sample, and once per 500 ms
 * window builds a summary from counters that reset each window. Nothing is sent here: the caller
 * hands the returned report to publish.
 */
#include "orvo/server_core/statistics.hpp"

#include <algorithm>

#include "orvo/common/inputs.hpp"
#include "orvo/events/event.hpp"

namespace orvo_server_core {

using namespace std::chrono_literals;
using Clock = StatisticsManager::Clock;
using Duration = StatisticsManager::Duration;

namespace {

constexpr Duration SUMMARY_INTERVAL = 500ms;
// Must agree with SUMMARY_INTERVAL: per-second rates divide window counts by it, so 30 packets in
// one window give 60 per second.
constexpr float SUMMARY_SECONDS = 0.5f;
// Floor for the intervals that rates divide by, so a zero interval gives at most 1,000,000 per
// second instead of infinity.
constexpr Duration SMALLEST_DIVISOR = 1us;

// b − a, or zero when b is earlier.
Duration since(Clock::time_point a, Clock::time_point b) {
  return b > a ? Duration(b - a) : Duration::zero();
}

float seconds(Duration d) {
  return std::chrono::duration<float>(d).count();
}

Duration chrono(const orvo_packets::Duration& d) {
  return orvo_packets::to_chrono(d);
}

// The charge in whole percent, 0 to 100 whatever the gauge holds (a fraction of full; not a number
// gives 0): a float beyond the integer's range has no defined conversion.
std::uint32_t battery_percent(float gauge_value) {
  const float percent = gauge_value * 100.0f;
  // Written as !(percent > 0) so that NaN takes this branch too, since every comparison with NaN
  // is false.
  if (!(percent > 0.0f)) return 0;
  if (percent >= 100.0f) return 100;
  // Truncates: a gauge of 0.567 gives 56.7 and so 56.
  return static_cast<std::uint32_t>(percent);
}

// a − b saturating at zero, without overflow of the sum of b's parts.
Duration saturating_sub(Duration a, Duration b) {
  return a > b ? a - b : Duration::zero();
}

}  // namespace

// now_ is declared first, so it is initialized before the three time points that read it; all
// three start at construction time.
StatisticsManager::StatisticsManager(std::uint64_t max_history_size, Duration nominal_frame_interval, Now now)
    : now_(std::move(now)),
      max_history_size_(max_history_size),
      motion_to_photon_average_(Duration::zero(), max_history_size),
      summary_window_start_(now_()),
      last_present_(now_()),
      last_vsync_(now_()),
      frame_interval_(std::max(nominal_frame_interval, Duration(1))) {}

// At most one entry matches, because report_tracking_received adds a timestamp only when it is not
// already there.
StatisticsManager::HistoryFrame* StatisticsManager::find(Duration target_timestamp) {
  for (HistoryFrame& frame : history_)
    if (frame.target_timestamp == target_timestamp) return &frame;
  return nullptr;
}

void StatisticsManager::report_tracking_received(Duration target_timestamp) {
  if (!find(target_timestamp)) {
    const auto now = now_();
    // Every stage starts at the arrival time, so a stage that is never reported measures as zero
    // instead of as a span from the clock's epoch.
    history_.push_front(HistoryFrame{.target_timestamp = target_timestamp,
                                     .tracking_received = now,
                                     .frame_present = now,
                                     .frame_composed = now,
                                     .frame_encoded = now});
  }
  // One pop is enough because each call adds at most one entry; with a max_history_size of 0, each
  // new entry is dropped at once.
  if (history_.size() > max_history_size_) history_.pop_back();
}

void StatisticsManager::report_frame_present(Duration target_timestamp, Duration offset) {
  HistoryFrame* frame = find(target_timestamp);
  if (!frame) return;
  // An offset of 2 ms stamps the present 2 ms before now.
  const auto present = now_() - offset;
  // This interval drives server fps and bitrate; it changes only for frames still in the history
  // and is zero if a present is stamped earlier than the last one.
  present_interval_ = since(last_present_, present);
  last_present_ = present;
  frame->frame_present = present;
}

void StatisticsManager::report_frame_composed(Duration target_timestamp, Duration offset) {
  if (HistoryFrame* frame = find(target_timestamp)) frame->frame_composed = now_() - offset;
}

Duration StatisticsManager::report_frame_encoded(Duration target_timestamp, std::uint64_t bytes) {
  // The counters grow for every encoded frame, found or not, so totals and rates include frames
  // that aged out of the history.
  ++video_packets_total_;
  ++video_packets_since_summary_;
  video_bytes_total_ += bytes;
  video_bytes_since_summary_ += bytes;
  HistoryFrame* frame = find(target_timestamp);
  if (!frame) return Duration::zero();
  frame->frame_encoded = now_();
  frame->video_packet_bytes = bytes;
  return since(frame->frame_composed, frame->frame_encoded);
}

void StatisticsManager::report_packet_loss() {
  ++packets_lost_total_;
  ++packets_lost_since_summary_;
}

void StatisticsManager::report_battery(std::uint64_t device_id, float gauge_value, bool is_plugged) {
  battery_[device_id] = BatteryData{gauge_value, is_plugged};
}

void StatisticsManager::report_throughput_stats(const orvo_events::BitrateDirectives& directives) {
  last_bitrate_directives_ = directives;
}

StatisticsReport StatisticsManager::report_statistics(const orvo_packets::ClientStatistics& stats) {
  const Duration total = chrono(stats.total_pipeline_latency);
  // The average takes every report, even one whose frame has aged out of the history.
  motion_to_photon_average_.submit_sample(total);
  HistoryFrame* frame = find(chrono(stats.target_timestamp));
  // No summary either, even when the window is due; it waits for the next matched report.
  if (!frame) return {};
  StatisticsReport report;
  frame->total_pipeline_latency = total;

  const Duration game_time = since(frame->tracking_received, frame->frame_present);
  const Duration server_compositor = since(frame->frame_present, frame->frame_composed);
  const Duration encoder = since(frame->frame_composed, frame->frame_encoded);
  const Duration decode = chrono(stats.video_decode);
  const Duration decoder_queue = chrono(stats.video_decoder_queue);
  const Duration rendering = chrono(stats.rendering);
  const Duration vsync_queue = chrono(stats.vsync_queue);
  // Each part is at most the 64-bit range; summing saturates instead of wrapping.
  Duration network = total;
  // The network share is what remains of the total after the server and client stages: a total of
  // 40 ms with stages summing to 31 ms leaves 9 ms.
  for (Duration part : {game_time, server_compositor, encoder, decode, decoder_queue, rendering, vsync_queue})
    network = saturating_sub(network, part);
  // A frame interval of 10 ms gives 100 fps; the cast to whole fps in the summary truncates.
  const float client_fps = 1.0f / seconds(std::max(chrono(stats.frame_interval), SMALLEST_DIVISOR));
  const float server_fps = 1.0f / seconds(std::max(present_interval_, SMALLEST_DIVISOR));

  const auto now = now_();
  // Strict less-than: the window closes only once more than 500 ms have passed since its start.
  if (summary_window_start_ + SUMMARY_INTERVAL < now) {
    // The start moves by exactly one interval, not to now, so after a long gap a summary is due on
    // several following reports until the start catches up.
    summary_window_start_ += SUMMARY_INTERVAL;
    // Without a battery report from the headset, the summary shows 0 percent and unplugged.
    const BatteryData hmd = battery_.contains(orvo::HEAD_ID) ? battery_.at(orvo::HEAD_ID) : BatteryData{};
    // Rates divide this window's counts by 0.5 s: 100,000 bytes in the window give 100000 × 8 /
    // 1e6 / 0.5 = 1.6 Mbit/s.
    orvo_events::StatisticsSummary summary{
        .video_packets_total = video_packets_total_,
        .video_packets_per_sec =
            static_cast<std::uint64_t>(static_cast<float>(video_packets_since_summary_) / SUMMARY_SECONDS),
        .video_mbytes_total = static_cast<std::uint64_t>(static_cast<float>(video_bytes_total_) / 1e6f),
        .video_mbits_per_sec = static_cast<float>(video_bytes_since_summary_) * 8.0f / 1e6f / SUMMARY_SECONDS,
        .total_latency_ms = seconds(total) * 1000.0f,
        .network_latency_ms = seconds(network) * 1000.0f,
        .encode_latency_ms = seconds(encoder) * 1000.0f,
        .decode_latency_ms = seconds(decode) * 1000.0f,
        .packets_lost_total = packets_lost_total_,
        .packets_lost_per_sec =
            static_cast<std::uint64_t>(static_cast<float>(packets_lost_since_summary_) / SUMMARY_SECONDS),
        .client_fps = static_cast<std::uint32_t>(client_fps),
        .server_fps = static_cast<std::uint32_t>(server_fps),
        .battery_hmd = battery_percent(hmd.gauge_value),
        .hmd_plugged = hmd.is_plugged,
    };
    report.summary = summary;
    // Only the per-window counters reset; the totals keep growing.
    video_packets_since_summary_ = 0;
    video_bytes_since_summary_ = 0;
    packets_lost_since_summary_ = 0;
  }

  // The frame's encoded size in bits, zero if it was never encoded, gives two rates: over the
  // network time as throughput, over the present interval as bitrate; 50,000 bytes over 5 ms of
  // network time give 80 Mbit/s.
  const float bits = static_cast<float>(frame->video_packet_bytes) * 8.0f;
  orvo_events::GraphStatistics graph{
      .total_pipeline_latency_s = seconds(total),
      .game_time_s = seconds(game_time),
      .server_compositor_s = seconds(server_compositor),
      .encoder_s = seconds(encoder),
      .network_s = seconds(network),
      .decoder_s = seconds(decode),
      .decoder_queue_s = seconds(decoder_queue),
      .client_compositor_s = seconds(rendering),
      .vsync_queue_s = seconds(vsync_queue),
      .client_fps = client_fps,
      .server_fps = server_fps,
      .bitrate_directives = last_bitrate_directives_,
      .throughput_bps = bits / seconds(std::max(network, SMALLEST_DIVISOR)),
      .bitrate_bps = bits / seconds(std::max(present_interval_, SMALLEST_DIVISOR)),
  };
  report.network = network;
  report.game_time = game_time;
  report.graph = graph;
  return report;
}

void publish(const StatisticsReport& report) {
  using orvo_events::EventType;
  if (report.summary) orvo_events::send_event(EventType{EventType::StatisticsSummary{*report.summary}});
  if (report.graph) orvo_events::send_event(EventType{EventType::GraphStatistics{*report.graph}});
}

Duration StatisticsManager::motion_to_photon_latency_average() const {
  return motion_to_photon_average_.get_average();
}

Duration StatisticsManager::duration_until_next_vsync() {
  const auto now = now_();
  // Whole intervals at once: a long pause costs one division, not one step per interval.
  if (last_vsync_ + frame_interval_ < now) {
    // With an interval of 10 ms, the last vsync at 0 and now at 35 ms: (35 − 0 − 10) / 10 + 1 = 3,
    // so the last vsync moves to 30 ms and the next one is 5 ms away.
    const auto behind = (now - last_vsync_ - frame_interval_) / frame_interval_ + 1;
    last_vsync_ += behind * frame_interval_;
  }
  // Zero when now falls exactly on the next vsync.
  return since(now, last_vsync_ + frame_interval_);
}

}  // namespace orvo_server_core
