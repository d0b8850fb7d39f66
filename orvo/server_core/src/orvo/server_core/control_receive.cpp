#include "orvo/server_core/control_receive.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "orvo/common/enum_name.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/events/event.hpp"
#include "orvo/events/payloads.hpp"
#include "orvo/json/source.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/stream_owners.hpp"

namespace orvo_server_core {

namespace {

using namespace std::chrono_literals;
using orvo_packets::ClientControlPacket;
using orvo_packets::ServerControlPacket;
namespace ss = orvo_session::settings;

constexpr std::string_view TARGET = "orvo_server_core::connection";
constexpr auto RECEIVE_WAIT = 500ms;
constexpr auto DEADLINE = 2s;

// A side of a room's play area, in metres: a number above nothing and within what a room can hold.
constexpr float MAX_PLAY_AREA_SIDE_M = 1000.0f;
bool plausible_play_area_side(float side) {
  return std::isfinite(side) && side > 0.0f && side <= MAX_PLAY_AREA_SIDE_M;
}

}  // namespace

ControlState::ControlState(const ss::Settings& start, std::uint64_t connection_id,
                           std::shared_ptr<ConnectionTracking> tracking)
    : tracking_ref_only(start.headset.tracking_ref_only),
      connection_id(connection_id),
      tracking(std::move(tracking)) {
  const auto& controllers = start.headset.controllers;
  if (controllers) emulation_mode = controllers->emulation_mode;
  // Until the headset names its controller, it is taken for the touch controller.
  rebuild_button_mapping(start,
                         &orvo::CONTROLLER_PROFILE_INFO->at(orvo::QUEST_CONTROLLER_PROFILE_ID).button_set);
}

std::vector<orvo_packets::ButtonEntry> ControlState::rebuild_button_mapping(
    const ss::Settings& current, const orvo_tracking::ButtonSet* source_set) {
  auto rebuilt = orvo_tracking::headset_button_mapping(current.headset.controllers, source_set,
                                                       emulation_mode ? &*emulation_mode : nullptr)
                     .value_or(orvo_tracking::ButtonMappingManager::mapping_nothing());
  auto releases = rebuilt.take_over_from(button_mapping);
  button_mapping = std::move(rebuilt);
  return releases;
}

bool handle_control_message(ConnectionContext& context, const std::string& hostname, ControlState& state,
                            const SharedControlSender& control, ClientControlPacket& message) {
  using P = ClientControlPacket;
  const auto& events = context.core_event_sender;
  return std::visit(
      [&](auto& variant) -> bool {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, P::PlayspaceSync>) {
          if (state.tracking_ref_only) return true;
          // A headset without the stream recentres nothing the engine shows; its play area is kept
          // for when it gets the stream back.
          const bool owner = holds_stream(context, state.connection_id);
          orvo_packets::Vec2 area = variant.value.value_or(orvo_packets::Vec2{2.0f, 2.0f});
          if (owner && state.tracking) {
            const auto current = settings_snapshot();
            const auto& headset = current->headset;
            state.tracking->write()->recenter(headset.position_recentering_mode,
                                              headset.rotation_recentering_mode);
          }
          if (plausible_play_area_side(area.x) && plausible_play_area_side(area.y)) {
            orvo::log::info(TARGET, "Received new playspace with size: [{}, {}]", area.x, area.y);
          } else {
            orvo::log::warn(TARGET, "Received invalid playspace size: [{}, {}]", area.x, area.y);
            area = {2.0f, 2.0f};
          }
          report_play_area(context, state.connection_id, area);
        } else if constexpr (std::is_same_v<V, P::RequestIdr>) {
          // A headset without the stream gets no video: a key frame would be made for the other's
          // stream, and the parameter sets of a stream it does not receive tell it nothing.
          if (!holds_stream(context, state.connection_id)) return true;
          // Copied, then sent with the configuration's lock released: the frame path stores the
          // parameter sets under it and must not wait for this socket.
          std::optional<orvo_packets::DecoderInitializationConfig> config = *context.decoder_config.lock();
          if (config)
            (void)control->lock()->send(ServerControlPacket{ServerControlPacket::DecoderConfig{*config}});
          events.send({ServerCoreEvent::RequestIdr{}});
        } else if constexpr (std::is_same_v<V, P::ViewsConfig>) {
          const auto& views = variant.value;
          // A distance between the eyes that is not a number would place both eyes nowhere.
          const float half_ipd = std::isfinite(views.ipd_m) ? views.ipd_m / 2.0f : 0.0f;
          ServerCoreEvent::Views event;
          event.poses[0].position = {-half_ipd, 0, 0};
          event.poses[1].position = {half_ipd, 0, 0};
          event.fovs = views.fov;
          // Kept, and sent only while this headset has the stream: the game renders with its eyes.
          report_views(context, state.connection_id, event);
        } else if constexpr (std::is_same_v<V, P::Battery>) {
          // The gauge is the charge as a fraction of full: one that is no number says nothing and
          // is ignored; one below empty or above full is taken as empty or full.
          auto info = variant.value;
          if (!std::isfinite(info.gauge_value)) {
            orvo::log::warn(TARGET, "Ignored the battery level {} of device {}: not a number",
                            info.gauge_value, info.device_id);
            return true;
          }
          info.gauge_value = std::clamp(info.gauge_value, 0.0f, 1.0f);
          events.send({ServerCoreEvent::Battery{info}});
          auto statistics = context.statistics.write();
          if (*statistics) (*statistics)->report_battery(info.device_id, info.gauge_value, info.is_plugged);
        } else if constexpr (std::is_same_v<V, P::VideoErrorReport>) {
          {
            auto statistics = context.statistics.write();
            if (*statistics) (*statistics)->report_packet_loss();
          }
          // A headset without the stream gets no video: no key frame is made for it.
          if (holds_stream(context, state.connection_id)) events.send({ServerCoreEvent::RequestIdr{}});
        } else if constexpr (std::is_same_v<V, P::Buttons>) {
          // Only inputs of the engine's table, each with a value of its kind, go further: the
          // mapping keeps a state per input it sees, and the game knows no other.
          drop_unknown_inputs(variant.value, state.dropped_inputs);
          say_dropped_inputs(state.dropped_inputs, std::chrono::steady_clock::now());
          // A headset without the stream plays nothing: its buttons are kept for when it gets the
          // stream back, and not logged as presses of the game's controller.
          const auto current = settings_snapshot();
          if (current->extra.logging.log_button_presses && holds_stream(context, state.connection_id)) {
            std::vector<orvo_events::ButtonEvent> logged;
            for (const auto& entry : variant.value) {
              logged.push_back({orvo_events::button_event_path(entry.path_id), entry.value});
            }
            orvo_events::send_event(
                orvo_events::EventType{orvo_events::EventType::Buttons{std::move(logged)}});
          }
          std::vector<orvo_packets::ButtonEntry> mapped;
          for (const auto& entry : variant.value) {
            auto outputs = state.button_mapping.map_button(entry);
            mapped.insert(mapped.end(), outputs.begin(), outputs.end());
          }
          if (!mapped.empty()) report_inputs(context, state.connection_id, std::move(mapped));
        } else if constexpr (std::is_same_v<V, P::ActiveInteractionProfile>) {
          const auto profile = orvo::CONTROLLER_PROFILE_INFO->find(variant.value.profile_id);
          auto releases = state.rebuild_button_mapping(
              *settings_snapshot(),
              profile == orvo::CONTROLLER_PROFILE_INFO->end() ? nullptr : &profile->second.button_set);
          if (!releases.empty()) report_inputs(context, state.connection_id, std::move(releases));
        } else if constexpr (std::is_same_v<V, P::Log>) {
          // The headset's text stays on its line, whatever it holds.
          orvo::log::info(TARGET, "Client {}: [{}] {}", orvo::json::escaped_text(hostname),
                          orvo::enum_name(variant.value.level),
                          orvo::json::escaped_text(variant.value.message));
        } else if constexpr (std::is_same_v<V, P::Reserved>) {
          auto parsed = orvo_packets::read_reserved_packet(variant.value);
          if (!parsed) {
            // Both carry the headset's text: each stays on the log line, whatever it holds.
            orvo::log::info(TARGET, "Failed to parse reserved packet: {}. Packet: {}",
                            orvo::json::escaped_text(parsed.error().to_string()),
                            orvo::json::escaped_text(variant.value));
            return false;
          }
          std::visit(
              [&](const auto& reserved) {
                using R = std::decay_t<decltype(reserved)>;
                if constexpr (std::is_same_v<
                                  R, orvo_packets::ReservedClientControlPacket::CustomInteractionProfile>) {
                  const orvo_tracking::ButtonSet source_set(reserved.value.input_ids.begin(),
                                                            reserved.value.input_ids.end());
                  auto releases = state.rebuild_button_mapping(*settings_snapshot(), &source_set);
                  if (!releases.empty()) report_inputs(context, state.connection_id, std::move(releases));
                } else {
                  static_assert(sizeof(R) == 0, "a reserved message without its handling");
                }
              },
              parsed->value);
        } else if constexpr (std::is_same_v<V, P::KeepAlive> || std::is_same_v<V, P::StreamReady> ||
                             std::is_same_v<V, P::ReservedBuffer>) {
          // Nothing beyond the deadline.
        } else {
          static_assert(sizeof(V) == 0, "a control message without its handling");
        }
        return true;
      },
      message.value);
}

void control_receive_worker(ConnectionContext& context, Connection& connection, ControlState state,
                            const SharedControlSender& control, ControlReceiver receiver) {
  auto deadline = std::chrono::steady_clock::now() + DEADLINE;
  while (connection.streaming()) {
    auto message = receiver.recv(RECEIVE_WAIT);
    if (!message) {
      if (message.error().is_try_again()) {
        if (std::chrono::steady_clock::now() > deadline) {
          orvo::log::info(TARGET, "Client disconnected. Timeout");
          break;
        }
        continue;
      }
      orvo::log::info(TARGET, "Client disconnected. Cause: {}", message.error().error().to_string());
      break;
    }
    if (handle_control_message(context, connection.hostname(), state, control, *message))
      deadline = std::chrono::steady_clock::now() + DEADLINE;
  }
  say_dropped_inputs(state.dropped_inputs, std::chrono::steady_clock::now(), /*at_end=*/true);
  connection.request_disconnect();
}

}  // namespace orvo_server_core
