/*
 * Four report and query methods share one set of sliding averages. `report_frame_encoded` queues
 * each frame's timestamp and size. `report_frame_latencies` matches a headset report to that
 * queue, feeds the size and network-latency averages, and may lower the decoder-latency ceiling.
 * `report_frame_present` feeds the frame-interval average. `get_encoder_params` combines the
 * averages into a bitrate through a chain of optional limits. `update_needed_`, set by a
 * frame-rate jump or a decoder trigger, is what lets a call inside the one-second wait still
 * return new parameters.
 */
#include "orvo/server_core/bitrate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo_server_core {

using namespace std::chrono_literals;
using Duration = BitrateManager::Duration;
namespace ss = orvo_session::settings;

namespace {

float seconds(Duration d) {
  return std::chrono::duration<float>(d).count();
}

Duration from_seconds(float s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<float>(s));
}

// min and max that return the other operand when one is not a number.
float min_of(float a, float b) {
  return std::fmin(a, b);
}
float max_of(float a, float b) {
  return std::fmax(a, b);
}

// Enough for several seconds of frames at the highest refresh rates.
constexpr std::size_t MIN_PENDING_FRAMES = 1024;

}  // namespace

// A zero, negative or NaN initial rate gives 1/60 s, about 16.7 ms. The pending queue holds at
// least 1024 frames, so a history size of 256 still allows 1024.
BitrateManager::BitrateManager(std::uint64_t max_history_size, float initial_framerate)
    : nominal_frame_interval_(from_seconds(
          1.0f / (std::isfinite(initial_framerate) && initial_framerate > 0 ? initial_framerate : 60.0f))),
      frame_interval_average_(16ms, max_history_size),
      max_pending_frames_(std::max<std::size_t>(MIN_PENDING_FRAMES, max_history_size)),
      frame_size_average_(50000.0f, max_history_size),
      network_latency_average_(5ms, max_history_size),
      encoder_latency_average_(5ms, max_history_size),
      last_frame_instant_(Clock::now()),
      last_update_instant_(Clock::now()),
      decoder_latency_limiter_(std::numeric_limits<float>::max()) {}

void BitrateManager::report_frame_present(const Adapt& adapt_to_framerate) {
  const auto now = Clock::now();
  // Elapsed time is clamped so it is never negative.
  const Duration elapsed = now > last_frame_instant_ ? Duration(now - last_frame_instant_) : Duration::zero();
  last_frame_instant_ = now;
  if (!adapt_to_framerate) return;
  const float m = adapt_to_framerate->framerate_reset_threshold_multiplier;
  // The ratio is taken against the average before this sample joins it. With an average of 16 ms,
  // an elapsed 40 ms and m = 2, r = 2.5 > 2, so the window is cut with retain(5) and an update is
  // requested.
  const float r = seconds(elapsed) / seconds(frame_interval_average_.get_average());
  frame_interval_average_.submit_sample(elapsed);
  if (r > m || r < 1.0f / m) {
    frame_interval_average_.retain(5);
    update_needed_ = true;
  }
}

void BitrateManager::report_frame_encoded(Duration target_timestamp, Duration encoder_latency,
                                          std::uint64_t bytes) {
  encoder_latency_average_.submit_sample(encoder_latency);
  pending_frames_.emplace_back(target_timestamp, bytes);
  // When the headset stops reporting, the oldest frame is dropped instead.
  if (pending_frames_.size() > max_pending_frames_) pending_frames_.pop_front();
}

void BitrateManager::report_frame_latencies(const ss::BitrateMode& mode, Duration target_timestamp,
                                            Duration network_latency, Duration decoder_latency) {
  // A zero network latency counts as no measurement. It matches nothing, and the decoder ceiling
  // is left unchanged.
  if (network_latency == Duration::zero()) return;
  // Frames older than the reported one are dropped unmatched. If no timestamp matches, the whole
  // queue is emptied.
  while (!pending_frames_.empty()) {
    const auto [timestamp, bytes] = pending_frames_.front();
    pending_frames_.pop_front();
    if (timestamp == target_timestamp) {
      frame_size_average_.submit_sample(static_cast<float>(bytes));
      network_latency_average_.submit_sample(network_latency);
      break;
    }
  }
  const auto* adaptive = std::get_if<ss::BitrateMode::Adaptive>(&mode.value);
  if (!adaptive || !adaptive->value.decoder_latency_limiter) return;
  const auto& limiter = *adaptive->value.decoder_latency_limiter;
  // The counter counts consecutive frames over the limit. Any frame within the limit resets it.
  if (decoder_latency > std::chrono::milliseconds(limiter.max_decoder_latency_ms)) {
    ++decoder_latency_overstep_count_;
    if (decoder_latency_overstep_count_ == limiter.latency_overstep_frames) {
      // The ceiling becomes what the recent frames took per second at the nominal rate, or the
      // current ceiling if that is lower, lowered by the multiplier.
      const float recent_bps = frame_size_average_.get_average() * 8.0f / seconds(nominal_frame_interval_);
      // With a 50000-byte average at 60 Hz, recent_bps = 24e6. If the ceiling is still at float
      // max, a multiplier of 0.8 makes it 19.2e6.
      decoder_latency_limiter_ =
          min_of(recent_bps, decoder_latency_limiter_) * limiter.latency_overstep_multiplier;
      update_needed_ = true;
      decoder_latency_overstep_count_ = 0;
    }
  } else {
    decoder_latency_overstep_count_ = 0;
  }
}

std::optional<std::pair<DynamicEncoderParams, orvo_events::BitrateDirectives>>
BitrateManager::get_encoder_params(const Config& config) {
  const auto now = Clock::now();
  // A new or changed config always recomputes. An unchanged config with no pending update returns
  // nothing within a second of the last result, and never returns in constant mode.
  if (!previous_config_ || !(*previous_config_ == config)) {
    previous_config_ = config;
  } else if (!update_needed_ &&
             (now < last_update_instant_ + 1s ||
              std::holds_alternative<ss::BitrateMode::ConstantMbps>(config.mode.value))) {
    return std::nullopt;
  }
  last_update_instant_ = now;
  update_needed_ = false;

  const Duration frame_interval =
      config.adapt_to_framerate ? frame_interval_average_.get_average() : nominal_frame_interval_;
  orvo_events::BitrateDirectives directives;
  float b = 0;
  if (const auto* constant = std::get_if<ss::BitrateMode::ConstantMbps>(&config.mode.value)) {
    b = static_cast<float>(constant->value) * 1e6f;
  } else {
    const auto& adaptive = std::get<ss::BitrateMode::Adaptive>(config.mode.value).value;
    const float s = frame_size_average_.get_average();
    const float l = seconds(network_latency_average_.get_average());
    // With s = 50000 bytes, l = 5 ms and a multiplier of 1, b = 400000 / 0.005 = 80e6 bps.
    b = adaptive.saturation_multiplier * (s * 8.0f) / l;
    directives.scaled_calculated_throughput_bps = b;
    if (adaptive.decoder_latency_limiter) {
      b = min_of(b, decoder_latency_limiter_);
      directives.decoder_latency_limiter_bps = decoder_latency_limiter_;
    }
    if (adaptive.max_network_latency_ms) {
      // x falls below b exactly when the average network latency exceeds the allowed maximum.
      const float x = b * (static_cast<float>(*adaptive.max_network_latency_ms) / 1000.0f) / l;
      b = min_of(b, x);
      directives.network_latency_limiter_bps = x;
    }
    if (adaptive.encoder_latency_limiter) {
      const float m = adaptive.encoder_latency_limiter->max_saturation_multiplier;
      const float q = seconds(encoder_latency_average_.get_average()) / seconds(nominal_frame_interval_);
      // q is encoder latency as a fraction of the nominal frame interval. y is reported always,
      // but it only limits b when q exceeds m.
      const float y = b * m / q;
      directives.encoder_latency_limiter_bps = y;
      if (q > m) b = min_of(b, y);
    }
    if (adaptive.max_throughput_mbps) {
      const float z = static_cast<float>(*adaptive.max_throughput_mbps) * 1e6f;
      b = min_of(b, z);
      directives.manual_max_throughput_bps = z;
    }
    if (adaptive.min_throughput_mbps) {
      const float w = static_cast<float>(*adaptive.min_throughput_mbps) * 1e6f;
      // The minimum is applied last, so it wins over a lower maximum.
      b = max_of(b, w);
      directives.manual_min_throughput_bps = w;
    }
  }
  directives.requested_bitrate_bps = b;
  // The interval is capped at one second, so the frame rate never drops below 1.
  const float framerate = 1.0f / std::min(seconds(frame_interval), 1.0f);
  return std::pair(DynamicEncoderParams{b, framerate}, directives);
}

}  // namespace orvo_server_core
