#include "orvo/server_core/frame_operations.hpp"

#include <cstring>
#include <ctime>

#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/haptics.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {

namespace ss = orvo_session::settings;

namespace {

constexpr std::string_view TARGET = "orvo_server_core";

template <class T>
void unpublish(Mutex<std::optional<Published<T>>>& field, std::uint64_t connection_id) {
  auto published = field.lock();
  if (*published && (*published)->connection_id == connection_id) published->reset();
}

std::string recording_name(ss::CodecType codec) {
  const char* extension = codec == ss::CodecType::H264   ? "h264"
                          : codec == ss::CodecType::Hevc ? "h265"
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
  if (*sender && (*sender)->receiver_count() > 0) (void)(*sender)->send(bytes);
}

}  // namespace

std::atomic<bool>& STREAM_CORRUPTED() {
  static std::atomic<bool> flag{false};
  return flag;
}

Mutex<Clock::time_point>& LAST_IDR_INSTANT() {
  static auto* instant = new Mutex<Clock::time_point>(Clock::now(), LockRank::LastIdrInstant);
  return *instant;
}

void send_video_nal(ConnectionContext& context, std::chrono::nanoseconds timestamp, orvo_packets::Bytes frame,
                    bool is_idr) {
  orvo::dbg_server_core("send_video_nal");
  auto queue = context.video_queue.lock();
  if (!*queue) return;
  const std::uint64_t length = frame.size();
  if (is_idr) STREAM_CORRUPTED().store(false);

  const auto current = settings_snapshot();
  if (const auto& rolling = current->extra.capture.rolling_video_files) {
    auto last_idr = LAST_IDR_INSTANT().lock();
    const auto now = Clock::now();
    if (now > *last_idr + std::chrono::seconds(rolling->duration_s)) {
      context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
      if (is_idr) {
        create_recording_file(context, *current);
        *last_idr = now;
      }
    }
  }

  if (STREAM_CORRUPTED().load() && current->connection.avoid_video_glitching) {
    orvo::log::warn(TARGET, "Dropping video packet. Reason: Waiting for IDR frame");
  } else {
    mirror(context, frame);
    {
      auto file = context.recording_file.lock();
      if (*file)
        (*file)->write(reinterpret_cast<const char*>(frame.data()),
                       static_cast<std::streamsize>(frame.size()));
    }
    VideoPacket packet{{orvo_packets::duration_of(timestamp), is_idr}, std::move(frame)};
    auto sent = (*queue)->value.try_send(std::move(packet));
    if (!sent && sent.error() == TrySendError::Full) {
      STREAM_CORRUPTED().store(true);
      context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
      orvo::log::warn(TARGET, "Dropping video packet. Reason: Can't push to network");
    }
  }

  auto statistics = context.statistics.write();
  if (*statistics) {
    const auto encoder_latency = (*statistics)->report_frame_encoded(timestamp, length);
    context.bitrate.lock()->report_frame_encoded(timestamp, encoder_latency, length);
  }
}

void set_video_config_nals(ConnectionContext& context, orvo_packets::Bytes config,
                           orvo_packets::CodecType codec) {
  orvo::dbg_server_core("set_video_config_nals");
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
  auto buffer = (*stream)->value.get_buffer(orvo_packets::EmptyHeader{});
  if (!buffer) return false;
  if (!samples.empty())
    std::memcpy(buffer->get_range_mut(0, samples.size()).data(), samples.data(), samples.size());
  return (*stream)->value.send(std::move(*buffer)).has_value();
}

void send_haptics(ConnectionContext& context, const orvo_packets::Haptics& haptics) {
  orvo::dbg_server_core("send_haptics");
  const auto current = settings_snapshot();
  if (current->extra.logging.log_haptics) {
    orvo_events::send_event(orvo_events::EventType{orvo_events::EventType::Haptics{orvo_events::HapticsEvent{
        .path = orvo_events::device_event_path(haptics.device_id),
        .duration = haptics.duration,
        .frequency = haptics.frequency,
        .amplitude = haptics.amplitude,
    }}});
  }
  const auto& controllers = current->headset.controllers;
  if (!controllers || !controllers->haptics) return;
  auto stream = context.haptics_stream.lock();
  if (*stream) (void)(*stream)->value.send_header(map_haptics(*controllers->haptics, haptics));
}

std::optional<DynamicEncoderParams> get_dynamic_encoder_params(ConnectionContext& context) {
  orvo::dbg_server_core("get_dynamic_encoder_params");
  const auto current = settings_snapshot();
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
  context.bitrate.lock()->report_frame_present(current->video.bitrate.adapt_to_framerate);
}

std::optional<std::chrono::nanoseconds> duration_until_next_vsync(ConnectionContext& context) {
  orvo::dbg_server_core("duration_until_next_vsync");
  auto statistics = context.statistics.write();
  if (!*statistics) return std::nullopt;
  return (*statistics)->duration_until_next_vsync();
}

void create_recording_file(ConnectionContext& context, const ss::Settings& current) {
  const orvo::Layout* layout = FILESYSTEM_LAYOUT.get();
  if (!layout) orvo::panic("the engine's folders are not set");
  const auto path = layout->log_dir / recording_name(current.video.preferred_codec);
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) {
    orvo::log::error(TARGET, "Failed to record video on disk: cannot create {}", path.string());
    return;
  }
  {
    auto config = context.decoder_config.lock();
    if (*config)
      file->write(reinterpret_cast<const char*>((*config)->config_buffer.data()),
                  static_cast<std::streamsize>((*config)->config_buffer.size()));
  }
  *context.recording_file.lock() = std::move(file);
  context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
}

void unpublish_frame_senders(ConnectionContext& context, std::uint64_t connection_id) {
  unpublish(context.video_queue, connection_id);
  unpublish(context.haptics_stream, connection_id);
  context.recording_file.lock()->reset();
}

void unpublish_senders(ConnectionContext& context, std::uint64_t connection_id) {
  unpublish(context.video_queue, connection_id);
  unpublish(context.haptics_stream, connection_id);
  unpublish(context.game_audio_stream, connection_id);
}

}  // namespace orvo_server_core
