/*
 * Writes a server core event as one compact JSON line by visiting its variant. Every kind sets
 * "event". Views add each eye's field of view and pose. Tracking looks up the head and both hands
 * through the caller's lookup, and buttons list ids with values. A pose is written as a position
 * array "p" and a quaternion array "q" in x, y, z, w order.
 */
#include "event_line.hpp"

#include <type_traits>

#include "orvo/common/inputs.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"

namespace kyv_mac_orvo {

using orvo::json::Value;
using Event = orvo_server_core::ServerCoreEvent;

namespace {

// Widened to 64 bits; the printer writes non-finite values as null.
Value number(float value) {
  // Every float value converts to double exactly, so the widening adds no rounding.
  return static_cast<double>(value);
}

// The pose goes into the object it is given, so view can add it beside the fov already stored
// there.
Value pose_members(const orvo::Pose& pose, Value object = Value::object()) {
  object["p"] = {number(pose.position.x), number(pose.position.y), number(pose.position.z)};
  object["q"] = {number(pose.orientation.x), number(pose.orientation.y), number(pose.orientation.z),
                 number(pose.orientation.w)};
  return object;
}

Value view(const orvo::Pose& pose, const orvo::Fov& fov) {
  Value object = Value::object();
  object["fov"] = {number(fov.left), number(fov.right), number(fov.up), number(fov.down)};
  return pose_members(pose, std::move(object));
}

Value button(const orvo_packets::ButtonEntry& entry) {
  // A binary button becomes 1.0 or 0.0. Any other value is read as a scalar, and std::get throws
  // when the variant holds neither alternative.
  const auto* binary = std::get_if<orvo_packets::ButtonValue::Binary>(&entry.value.value);
  const double value =
      binary != nullptr
          ? (binary->value ? 1.0 : 0.0)
          : static_cast<double>(std::get<orvo_packets::ButtonValue::Scalar>(entry.value.value).value);
  // The 64-bit id is written as a decimal string, so a reader that parses numbers as doubles still
  // gets every digit.
  return {{"id", std::to_string(entry.path_id)}, {"value", value}};
}

}  // namespace

std::string event_line(const Event& event, const MotionLookup& motion) {
  Value line = Value::object();
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Event::ClientConnected>) {
          line["event"] = "connected";
        } else if constexpr (std::is_same_v<Kind, Event::ClientDisconnected>) {
          line["event"] = "disconnected";
        } else if constexpr (std::is_same_v<Kind, Event::Views>) {
          line["event"] = "views";
          // Entries 0 and 1 become the two elements of "views", in that order.
          line["views"] = {view(kind.poses[0], kind.fovs[0]), view(kind.poses[1], kind.fovs[1])};
        } else if constexpr (std::is_same_v<Kind, Event::Tracking>) {
          line["event"] = "tracking";
          Value poses = Value::array();
          for (const std::uint64_t device : {orvo::HEAD_ID, orvo::HAND_LEFT_ID, orvo::HAND_RIGHT_ID}) {
            // A device without motion at that time gets null in its place, so the array always
            // holds three entries: head, left hand, right hand.
            const auto found = motion(device, kind.sample_timestamp);
            poses.push_back(found ? pose_members(found->pose) : Value(nullptr));
          }
          line["poses"] = std::move(poses);
          line["timestamp"] = static_cast<std::uint64_t>(kind.sample_timestamp.count());
        } else if constexpr (std::is_same_v<Kind, Event::Buttons>) {
          line["event"] = "buttons";
          Value values = Value::array();
          for (const auto& entry : kind.entries) values.push_back(button(entry));
          line["values"] = std::move(values);
        } else if constexpr (std::is_same_v<Kind, Event::RequestIdr>) {
          line["event"] = "idr";
        } else if constexpr (std::is_same_v<Kind, Event::ShutdownPending>) {
          line["event"] = "shutdown";
        } else if constexpr (std::is_same_v<Kind, Event::RestartPending>) {
          line["event"] = "restart";
        } else {
          // Kinds not named above, such as battery or capture-frame events, carry no data in the
          // line.
          line["event"] = "other";
        }
      },
      event.value);
  return orvo::json::print(line, orvo::json::TextWriter::Layout::Compact);
}

}  // namespace kyv_mac_orvo
