/*
 * Implements the engine's handlers for the local web API over a shared ConnectionContext.
 * Dashboard bodies go to the dashboard request code, and button bodies become one Buttons event on
 * the core event channel. The latency figure comes from the statistics manager. The event and
 * video-mirror routes return factories that each build a MessageSource over a new broadcast
 * subscription. The start functions make a token and write it beside the session before the server
 * starts, and every failure on that path is prefixed to say the API is off.
 */
#include "orvo/server_core/web_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/record/record.hpp"
#include "orvo/server_core/dashboard_requests.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {

namespace {

using orvo_web_server::MessageSource;
using orvo_web_server::Reply;
using orvo_web_server::WebSocketMessage;

// Maps the broadcast receiver's error onto the server's status; Empty falls through to the return
// after the switch, which also catches any kind outside the three listed.
MessageSource::Status status_of(const orvo::BroadcastRecvError& error) {
  switch (error.kind) {
    case orvo::BroadcastRecvError::Kind::Lagged:
      return MessageSource::Status::Lagged;
    case orvo::BroadcastRecvError::Kind::Closed:
      return MessageSource::Status::Closed;
    case orvo::BroadcastRecvError::Kind::Empty:
      break;
  }
  return MessageSource::Status::Empty;
}

// Each try_next reads events until one converts to JSON; events whose conversion fails are
// skipped, so one call may consume several events yet returns at most one message, flagged false
// where MirrorSource flags its messages true.
class EventSource final : public MessageSource {
 public:
  explicit EventSource(orvo::BroadcastReceiver<orvo_events::Event> events) : events_(std::move(events)) {}
  std::expected<WebSocketMessage, Status> try_next() override {
    for (;;) {
      auto event = events_.try_recv();
      if (!event) return std::unexpected(status_of(event.error()));
      // The publisher wrote it once already; one that cannot be written is passed over.
      if (auto text = orvo_events::to_json(*event)) return WebSocketMessage{std::move(*text), false};
    }
  }

 private:
  orvo::BroadcastReceiver<orvo_events::Event> events_;
};

// Passes each broadcast byte buffer on as a string flagged true; unlike EventSource it never skips
// an item.
class MirrorSource final : public MessageSource {
 public:
  explicit MirrorSource(orvo::BroadcastReceiver<orvo_packets::Bytes> bytes) : bytes_(std::move(bytes)) {}
  std::expected<WebSocketMessage, Status> try_next() override {
    auto bytes = bytes_.try_recv();
    if (!bytes) return std::unexpected(status_of(bytes.error()));
    return WebSocketMessage{std::string(bytes->begin(), bytes->end()), true};
  }

 private:
  orvo::BroadcastReceiver<orvo_packets::Bytes> bytes_;
};

}  // namespace

bool WebApiBackend::allow_untrusted_http() {
  return SESSION_MANAGER().read()->session().session_settings.connection.allow_untrusted_http;
}

orvo_web_server::DashboardAnswer WebApiBackend::dashboard_request(std::string_view body) {
  return carry_out_dashboard_request(context_, body, run_elevated_);
}

Reply WebApiBackend::set_buttons(std::string_view body) {
  auto events = orvo::record::from_text<std::vector<orvo_events::ButtonEvent>>(body);
  if (!events) {
    std::string text = events.error().text();
    orvo::show_e(text);
    return {.status = 400, .body = std::move(text), .content_type = "text/plain; charset=utf-8"};
  }
  std::vector<orvo_packets::ButtonEntry> entries;
  entries.reserve(events->size());
  for (auto& event : *events) {
    // Each path string is hashed into its path_id, and the value is moved out of the parsed event.
    entries.push_back({.path_id = orvo::hash_string(event.path), .value = std::move(event.value)});
  }
  // All entries travel as one event, so an empty JSON list still sends a Buttons event with no
  // entries.
  context_->core_event_sender.send({ServerCoreEvent::Buttons{std::move(entries)}});
  return {};
}

std::uint64_t WebApiBackend::average_video_latency_ms() {
  const auto statistics = context_->statistics.read();
  // Without a statistics manager the answer is 0.
  if (!*statistics) return 0;
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      (*statistics)->motion_to_photon_latency_average());
  // A negative average is clamped before the cast, which would otherwise wrap to a huge unsigned
  // value: -3 ms gives 0.
  return static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(latency.count(), 0));
}

orvo_web_server::Subscribe WebApiBackend::events() {
  // The factory subscribes anew on each call, so each viewer gets only events broadcast after its
  // own subscription.
  return [] { return std::make_unique<EventSource>(LOGGING_EVENTS_SENDER().subscribe()); };
}

orvo_web_server::Subscribe WebApiBackend::video_mirror() {
  std::optional<VideoMirrorSender> sender;
  {
    auto mirror = context_->video_mirror.lock();
    // The mirror channel is made on the first call only, with VIDEO_MIRROR_CAPACITY; later calls
    // reuse it, and a sender is built from it while the lock is held.
    if (!*mirror) mirror->emplace(VIDEO_MIRROR_CAPACITY);
    sender.emplace(**mirror);
  }
  {
    auto config = context_->decoder_config.lock();
    if (*config) (void)sender->send((*config)->config_buffer);
  }
  // The factory subscribes through its own captured sender, so each viewer sees only what is sent
  // after it subscribes.
  return [sender = std::move(*sender)] { return std::make_unique<MirrorSource>(sender.subscribe()); };
}

void WebApiBackend::video_mirror_answered() {
  context_->core_event_sender.send({ServerCoreEvent::RequestIdr{}});
}

orvo::Result<std::unique_ptr<orvo_web_server::WebServer>> start_web_api(
    std::shared_ptr<ConnectionContext> context) {
  std::optional<std::filesystem::path> folder;
  std::uint16_t port = 0;
  {
    const auto manager = SESSION_MANAGER().read();
    // A session kept only in memory has no path, which leaves folder empty; the overload below
    // then fails with the missing-folder reason.
    if (manager->session_path()) folder = manager->session_path()->parent_path();
    port = manager->settings().connection.web_server_port;
  }
  return start_web_api(std::move(context), folder, port);
}

orvo::Result<std::unique_ptr<orvo_web_server::WebServer>> start_web_api(
    std::shared_ptr<ConnectionContext> context, const std::optional<std::filesystem::path>& token_folder,
    std::uint16_t port) {
  // Whatever stops it, the user is told that the API is off, not only what failed.
  const auto off = [](const std::string& why) { return orvo::fail("The local web API is off: " + why); };
  if (!token_folder) return off("the session has no folder for its token");
  auto token = orvo_web_server::new_token();
  if (!token) return off("no token could be made (" + token.error().to_string() + ")");
  if (auto written = orvo_web_server::write_token_file(*token_folder, *token); !written) {
    return off(fmt::format("its token could not be written to {} ({})",
                           (*token_folder / orvo_web_server::TOKEN_FILE_NAME).string(),
                           written.error().to_string()));
  }
  // The token is moved into the server's options only after it was written, so the server never
  // starts with a token absent from disk.
  auto server = orvo_web_server::WebServer::start(std::make_shared<WebApiBackend>(std::move(context)),
                                                  {.port = port, .token = std::move(*token)});
  if (!server) return off(server.error().to_string());
  return server;
}

}  // namespace orvo_server_core
