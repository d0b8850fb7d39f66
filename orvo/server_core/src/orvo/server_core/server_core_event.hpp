#pragma once

// What the server core reports to the engine interface, sent on one unbounded channel whose
// receiving end the engine interface holds. Every sender ignores a failed send: the receiver is
// gone once the engine has stopped.

#include <array>
#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "orvo/common/channel.hpp"
#include "orvo/common/primitives.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/settings/openvr_property.hpp"

namespace orvo_server_core {

struct ServerCoreEvent {
  // Nothing sends it.
  struct SetOpenvrProperty {
    std::uint64_t device_id;
    orvo_session::settings::OpenvrProperty property;
  };
  // A headset started streaming.
  struct ClientConnected {};
  // The streaming headset's connection ended.
  struct ClientDisconnected {};
  struct Battery {
    orvo_packets::BatteryInfo info;
  };
  // The play area's size.
  struct PlayspaceSync {
    orvo_packets::Vec2 size;
  };
  // The eyes' poses relative to the head and their fields of view, left eye first.
  struct Views {
    std::array<orvo::Pose, 2> poses;
    std::array<orvo::Fov, 2> fovs;
  };
  // A tracking sample was stored; its poses are looked up by its time.
  struct Tracking {
    std::chrono::nanoseconds sample_timestamp;
  };
  struct Buttons {
    std::vector<orvo_packets::ButtonEntry> entries;
  };
  // The headset (or a recording) needs a key frame.
  struct RequestIdr {};
  struct CaptureFrame {};
  struct GameRenderLatencyFeedback {
    std::chrono::nanoseconds latency;
  };
  struct ShutdownPending {};
  struct RestartPending {};

  // In this order: the position is the kind's index.
  std::variant<SetOpenvrProperty, ClientConnected, ClientDisconnected, Battery, PlayspaceSync, Views,
               Tracking, Buttons, RequestIdr, CaptureFrame, GameRenderLatencyFeedback, ShutdownPending,
               RestartPending>
      value;
};

using CoreEventSender = orvo::Sender<ServerCoreEvent>;
using CoreEventReceiver = orvo::Receiver<ServerCoreEvent>;

}  // namespace orvo_server_core
