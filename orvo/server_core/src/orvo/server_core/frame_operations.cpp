/*
 * Carries the engine's encoded video, parameter sets, game audio and haptics into the connection's
 * streams, the web API's video mirror and the recording file, and passes frame timing to the
 * statistics and bitrate managers. Two process-wide values link the calls: STREAM_CORRUPTED,
 * raised when the video queue is full and lowered by a key frame, and LAST_IDR_INSTANT, which
 * starts each rolling recording. Every operation reads settings from the snapshot. The
 * connection's locks are held only as long as each step needs. Events and log lines are sent after
 * those locks are released.
 */
#include "orvo/server_core/frame_operations.hpp"

#include <cstring>
#include <ctime>

#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/tracking/haptics.hpp"

namespace orvo_server_core {

namespace ss = orvo_session::settings;
namespace values = orvo_protocol_values;

namespace {

constexpr std::string_view TARGET = "orvo_server_core";

// Any codec other than H264 and Hevc gets "av1". The local time goes in as %F plus
// hours-minutes-seconds, e.g. "recording.<date>.14-03-09.h265" for Hevc.
std::string recording_name(values::CodecType codec) {
  const char* extension = codec == values::CodecType::H264   ? "h264"
                          : codec == values::CodecType::Hevc ? "h265"
                                                             : "av1";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%F.%H-%M-%S", &local);
  return std::string("recording.") + stamp + "." + extension;
}

// A copy for the web API's video mirror, made only while someone watches it.
void mirror(ConnectionContext& context, const orvo_packets::Bytes& bytes) {
  auto sender = context.video_mirror.lock();
  // Nothing is copied without a sender that has at least one receiver. The send's result is
  // discarded.
  if (*sender && (*sender)->receiver_count() > 0) (void)(*sender)->send(bytes);
}

// A new recording, starting with the stored parameter sets, installed in place of the open one.
// Tells nothing: its caller does, once its own locks are released.
orvo::Result<void> open_recording_file(ConnectionContext& context, const ss::Settings& current) {
  const orvo::Layout* layout = FILESYSTEM_LAYOUT.get();
  // Panics instead of failing. The dashboard's StartRecording checks the layout before it calls in
  // here.
  if (!layout) orvo::panic("the engine's folders are not set");
  const auto path = layout->log_dir / recording_name(current.video.preferred_codec);
  // Truncates, so a second recording started within the same second replaces the first.
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) return orvo::fail("cannot create " + path.string());
  {
    // The stored parameter sets go first so the file decodes from its start. With none stored yet,
    // the file starts empty and gets them from set_video_config_nals.
    auto config = context.decoder_config.lock();
    if (*config)
      file->write(reinterpret_cast<const char*>((*config)->config_buffer.data()),
                  static_cast<std::streamsize>((*config)->config_buffer.size()));
  }
  *context.recording_file.lock() = std::move(file);
  return {};
}

}  // namespace

std::atomic<bool>& STREAM_CORRUPTED() {
  // A function-local static, made on first use and shared by every connection in the process.
  static std::atomic<bool> flag{false};
  return flag;
}

Mutex<Clock::time_point>& LAST_IDR_INSTANT() {
  // Allocated and never deleted, so it stays usable during static destruction. Its rank places it
  // in the lock order; send_video_nal takes it under the video queue's lock.
  static auto* instant = new Mutex<Clock::time_point>(Clock::now(), LockRank::LastIdrInstant);
  return *instant;
}

void send_video_nal(ConnectionContext& context, std::chrono::nanoseconds timestamp, orvo_packets::Bytes frame,
                    bool is_idr) {
  orvo::dbg_server_core("send_video_nal");
  const std::uint64_t length = frame.size();
  const auto current = settings_snapshot();
  // What happened to the frame, told (events, warnings) once the queue's lock is released.
  bool asks_for_key_frame = false;
  std::optional<orvo::Result<void>> new_recording;
  bool waits_for_key_frame = false;
  bool dropped = false;
  {
    auto queue = context.video_queue.lock();
    // Without a queue, the frame is dropped silently and the statistics are not updated.
    if (!*queue) return;
    // Cleared before the check below, so the key frame that ends the corruption is itself sent.
    if (is_idr) STREAM_CORRUPTED().store(false);

    if (const auto& rolling = current->extra.capture.rolling_video_files) {
      auto last_idr = LAST_IDR_INSTANT().lock();
      const auto now = Clock::now();
      // With duration_s 60, every frame more than 60 s after the last recorded instant asks for a
      // key frame. The first such key frame opens the new file and resets the instant.
      if (now > *last_idr + std::chrono::seconds(rolling->duration_s)) {
        asks_for_key_frame = true;
        if (is_idr) {
          // Under the queue's lock, so that this key frame is the new file's first.
          new_recording = open_recording_file(context, *current);
          *last_idr = now;
        }
      }
    }

    // With avoid_video_glitching off, frames keep flowing even while the stream is marked
    // corrupted.
    if (STREAM_CORRUPTED().load() && current->connection.avoid_video_glitching) {
      waits_for_key_frame = true;
    } else {
      // The mirror and the file get the frame before the queue does, so a frame the queue refuses
      // is still recorded.
      mirror(context, frame);
      {
        auto file = context.recording_file.lock();
        if (*file)
          (*file)->write(reinterpret_cast<const char*>(frame.data()),
                         static_cast<std::streamsize>(frame.size()));
      }
      VideoPacket packet{{orvo_packets::duration_of(timestamp), is_idr}, std::move(frame)};
      auto sent = (*queue)->try_send(std::move(packet));
      // Only a full queue marks the stream corrupted. Other send errors are ignored here.
      if (!sent && sent.error() == orvo::TrySendError::Full) {
        STREAM_CORRUPTED().store(true);
        dropped = true;
      }
    }

    // Runs for every frame that got this far, whether it was sent, held back or dropped. The
    // encoder latency it returns feeds the bitrate manager.
    auto statistics = context.statistics.write();
    if (*statistics) {
      const auto encoder_latency = (*statistics)->report_frame_encoded(timestamp, length);
      context.bitrate.lock()->report_frame_encoded(timestamp, encoder_latency, length);
    }
  }
  if (asks_for_key_frame) context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
  if (new_recording && *new_recording) context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
  if (new_recording && !*new_recording)
    orvo::log::error(TARGET, "Failed to record video on disk: {}", new_recording->error().to_string());
  if (waits_for_key_frame) orvo::log::warn(TARGET, "Dropping video packet. Reason: Waiting for IDR frame");
  // The key-frame request lets the stream recover. Until a key frame arrives, STREAM_CORRUPTED
  // holds frames back when glitch avoidance is on.
  if (dropped) {
    context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
    orvo::log::warn(TARGET, "Dropping video packet. Reason: Can't push to network");
  }
}

void set_video_config_nals(ConnectionContext& context, orvo_packets::Bytes config,
                           orvo_packets::CodecType codec) {
  orvo::dbg_server_core("set_video_config_nals");
  // Mirrored and written into the open recording first. The stored copy then replaces the previous
  // one, for later recordings.
  mirror(context, config);
  {
    auto file = context.recording_file.lock();
    if (*file)
      (*file)->write(reinterpret_cast<const char*>(config.data()),
                     static_cast<std::streamsize>(config.size()));
  }
  *context.decoder_config.lock() =
      orvo_packets::DecoderInitializationConfig{.codec = codec, .config_buffer = std::move(config)};
}

bool send_native_audio(ConnectionContext& context, std::span<const std::uint8_t> samples) {
  auto stream = context.game_audio_stream.lock();
  if (!*stream) return false;
  auto buffer = (*stream)->get_buffer(orvo_packets::EmptyHeader{});
  if (!buffer) return false;
  // Empty samples skip the copy but still send the buffer.
  if (!samples.empty())
    std::memcpy(buffer->get_range_mut(0, samples.size()).data(), samples.data(), samples.size());
  return (*stream)->send(std::move(*buffer)).has_value();
}

void send_haptics(ConnectionContext& context, const orvo_packets::Haptics& haptics) {
  orvo::dbg_server_core("send_haptics");
  const auto current = settings_snapshot();
  // Logged even when the controllers are off.
  if (current->extra.logging.log_haptics) {
    orvo_events::send_event(orvo_events::EventType{orvo_events::EventType::Haptics{orvo_events::HapticsEvent{
        .path = orvo_events::device_event_path(haptics.device_id),
        .duration = haptics.duration,
        .frequency = haptics.frequency,
        .amplitude = haptics.amplitude,
    }}});
  }
  const auto& controllers = current->headset.controllers;
  // Without controllers or haptics settings, nothing reaches the headset.
  if (!controllers || !controllers->haptics) return;
  auto stream = context.haptics_stream.lock();
  if (*stream) (void)(*stream)->send_header(orvo_tracking::map_haptics(*controllers->haptics, haptics));
}

std::optional<DynamicEncoderParams> get_dynamic_encoder_params(ConnectionContext& context) {
  orvo::dbg_server_core("get_dynamic_encoder_params");
  const auto current = settings_snapshot();
  // Empty when the bitrate manager gives no parameters. Otherwise the pair's second part goes to
  // the statistics and its first part is returned.
  auto result = context.bitrate.lock()->get_encoder_params(current->video.bitrate);
  if (!result) return std::nullopt;
  auto statistics = context.statistics.write();
  if (*statistics) (*statistics)->report_throughput_stats(result->second);
  return result->first;
}

void report_composed(ConnectionContext& context, std::chrono::nanoseconds timestamp,
                     std::chrono::nanoseconds offset) {
  orvo::dbg_server_core("report_composed");
  auto statistics = context.statistics.write();
  if (*statistics) (*statistics)->report_frame_composed(timestamp, offset);
}

void report_present(ConnectionContext& context, std::chrono::nanoseconds timestamp,
                    std::chrono::nanoseconds offset) {
  orvo::dbg_server_core("report_present");
  {
    auto statistics = context.statistics.write();
    if (*statistics) (*statistics)->report_frame_present(timestamp, offset);
  }
  const auto current = settings_snapshot();
  // The bitrate lock is taken after the statistics lock is released.
  context.bitrate.lock()->report_frame_present(current->video.bitrate.adapt_to_framerate);
}

std::optional<std::chrono::nanoseconds> duration_until_next_vsync(ConnectionContext& context) {
  orvo::dbg_server_core("duration_until_next_vsync");
  auto statistics = context.statistics.write();
  if (!*statistics) return std::nullopt;
  return (*statistics)->duration_until_next_vsync();
}

void create_recording_file(ConnectionContext& context, const ss::Settings& current) {
  // Only logged: the dashboard request still answers 200.
  if (auto opened = open_recording_file(context, current); !opened) {
    orvo::log::error(TARGET, "Failed to record video on disk: {}", opened.error().to_string());
    return;
  }
  // The key frame makes the new file's video start decodable right after the parameter sets.
  context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
}

}  // namespace orvo_server_core
