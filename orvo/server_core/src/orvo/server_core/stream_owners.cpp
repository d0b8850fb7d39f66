#include "orvo/server_core/stream_owners.hpp"

#include <algorithm>

#include "orvo/common/inputs.hpp"

namespace orvo_server_core {

namespace {

using orvo_packets::ButtonValue;

// One field at a time, each under its own lock.
void publish(ConnectionContext& context, const ConnectionSenders* senders) {
  if (senders) {
    *context.video_queue.lock() = senders->video_queue;
    *context.haptics_stream.lock() = senders->haptics;
    *context.game_audio_stream.lock() = senders->game_audio;
    *context.tracking.lock() = senders->tracking;
  } else {
    context.video_queue.lock()->reset();
    context.haptics_stream.lock()->reset();
    context.game_audio_stream.lock()->reset();
    context.tracking.lock()->reset();
  }
}

using Owners = std::vector<ConnectionSenders>;

Owners::iterator find_owner(Owners& owners, std::uint64_t connection_id) {
  return std::find_if(owners.begin(), owners.end(),
                      [&](const ConnectionSenders& s) { return s.connection_id == connection_id; });
}

// Every input of the emulated controller: the values in `reported`, and the rest value (0, or not
// pressed) for each one not in it; by id.
std::vector<orvo_packets::ButtonEntry> all_inputs(const std::map<std::uint64_t, ButtonValue>& reported) {
  std::map<std::uint64_t, ButtonValue> values;
  for (const auto& [id, info] : *orvo::BUTTON_INFO)
    values[id] = info.button_type == orvo::ButtonType::Binary ? ButtonValue{ButtonValue::Binary{false}}
                                                              : ButtonValue{ButtonValue::Scalar{0.0f}};
  for (const auto& [id, value] : reported) values[id] = value;
  std::vector<orvo_packets::ButtonEntry> entries;
  entries.reserve(values.size());
  for (const auto& [id, value] : values) entries.push_back({.path_id = id, .value = value});
  return entries;
}

// Tells the game what the connection that has the stream said last of itself (its views and play
// area when it said them, every input), or every input at rest when none streams; sent once the
// owners' lock is released, under the publisher's turn, so that whichever change comes last, what
// the game is told last is read after it.
void send_driver(ConnectionContext& context) {
  auto turn = context.driver_publisher.lock();
  std::optional<ServerCoreEvent::Views> views;
  std::optional<orvo_packets::Vec2> area;
  std::map<std::uint64_t, ButtonValue> inputs;
  {
    auto owners = context.stream_owners.lock();
    if (!owners->empty()) {
      views = owners->back().views;
      area = owners->back().play_area;
      inputs = owners->back().inputs;
    }
  }
  if (views) context.core_event_sender.send({*views});
  if (area) context.core_event_sender.send({ServerCoreEvent::PlayspaceSync{*area}});
  context.core_event_sender.send({ServerCoreEvent::Buttons{all_inputs(inputs)}});
}

// Keeps what the connection's headset said (`keep` stores it into its entry) and, when it has the
// stream, sends `event`, in one turn of the publisher: a change of the driver is either seen here
// (and nothing is sent) or sent after this.
template <class Keep>
void report(ConnectionContext& context, std::uint64_t connection_id, Keep keep, ServerCoreEvent event) {
  auto turn = context.driver_publisher.lock();
  {
    auto owners = context.stream_owners.lock();
    const auto it = find_owner(*owners, connection_id);
    // A connection that has left keeps nothing.
    if (it == owners->end()) return;
    keep(*it);
    if (std::next(it) != owners->end()) return;
  }
  context.core_event_sender.send(std::move(event));
}

}  // namespace

void offer_senders(ConnectionContext& context, ConnectionSenders senders) {
  bool took_over = false;
  {
    auto owners = context.stream_owners.lock();
    took_over = !owners->empty();
    owners->push_back(std::move(senders));
    publish(context, &owners->back());
  }
  // What the former driver held goes: the new one has said nothing yet.
  if (took_over) send_driver(context);
}

bool withdraw_senders(ConnectionContext& context, std::uint64_t connection_id) {
  bool handed_over = false;
  // Closed (flushed to disk) once the owners' lock is released: the tracking path asks it too.
  std::unique_ptr<std::ofstream> recording;
  {
    auto owners = context.stream_owners.lock();
    const auto it = find_owner(*owners, connection_id);
    if (it == owners->end()) return false;
    const bool published = std::next(it) == owners->end();
    // The copies in the fields go first, so that the queue's receiver sees its last sender go.
    if (published) publish(context, nullptr);
    owners->erase(it);
    if (!published) return false;
    recording = std::move(*context.recording_file.lock());
    if (!owners->empty()) {
      publish(context, &owners->back());
      handed_over = true;
    }
  }
  recording.reset();
  // The game renders for the headset that takes the stream over with its eyes, reads its inputs,
  // and that headset decodes from a key frame; with none left, nothing is held.
  send_driver(context);
  if (handed_over) context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
  return handed_over;
}

void report_views(ConnectionContext& context, std::uint64_t connection_id,
                  const ServerCoreEvent::Views& views) {
  report(context, connection_id, [&](ConnectionSenders& s) { s.views = views; }, {views});
}

void report_inputs(ConnectionContext& context, std::uint64_t connection_id,
                   std::vector<orvo_packets::ButtonEntry> entries) {
  auto keep = [&](ConnectionSenders& s) {
    for (const auto& entry : entries) s.inputs[entry.path_id] = entry.value;
  };
  report(context, connection_id, keep, {ServerCoreEvent::Buttons{entries}});
}

void report_play_area(ConnectionContext& context, std::uint64_t connection_id, orvo_packets::Vec2 area) {
  report(context, connection_id, [&](ConnectionSenders& s) { s.play_area = area; },
         {ServerCoreEvent::PlayspaceSync{area}});
}

bool holds_stream(ConnectionContext& context, std::uint64_t connection_id) {
  auto owners = context.stream_owners.lock();
  return !owners->empty() && owners->back().connection_id == connection_id;
}

}  // namespace orvo_server_core
