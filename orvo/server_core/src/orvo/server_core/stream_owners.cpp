#include "orvo/server_core/stream_owners.hpp"

#include <algorithm>

namespace orvo_server_core {

namespace {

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

// Sends the game the views of the connection that has the stream, as they are now, once the
// owners' lock is released. One sender at a time: whichever change comes last, the views sent
// last are read after it.
void send_owner_views(ConnectionContext& context) {
  auto turn = context.views_publisher.lock();
  std::optional<ServerCoreEvent::Views> views;
  {
    auto owners = context.stream_owners.lock();
    if (!owners->empty()) views = owners->back().views;
  }
  if (views) context.core_event_sender.send({*views});
}

}  // namespace

void offer_senders(ConnectionContext& context, ConnectionSenders senders) {
  auto owners = context.stream_owners.lock();
  owners->push_back(std::move(senders));
  publish(context, &owners->back());
}

bool withdraw_senders(ConnectionContext& context, std::uint64_t connection_id) {
  bool handed_over = false;
  // Closed (flushed to disk) once the owners' lock is released: the tracking path asks it too.
  std::unique_ptr<std::ofstream> recording;
  {
    auto owners = context.stream_owners.lock();
    const auto it = std::find_if(owners->begin(), owners->end(), [&](const ConnectionSenders& s) {
      return s.connection_id == connection_id;
    });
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
  if (handed_over) {
    // The game renders for the headset that takes the stream over with its eyes, and that headset
    // decodes from a key frame.
    send_owner_views(context);
    context.core_event_sender.send({ServerCoreEvent::RequestIdr{}});
  }
  return handed_over;
}

void report_views(ConnectionContext& context, std::uint64_t connection_id,
                  const ServerCoreEvent::Views& views) {
  {
    auto owners = context.stream_owners.lock();
    const auto it = std::find_if(owners->begin(), owners->end(), [&](const ConnectionSenders& s) {
      return s.connection_id == connection_id;
    });
    // A connection that has left keeps nothing.
    if (it == owners->end()) return;
    it->views = views;
    if (std::next(it) != owners->end()) return;
  }
  send_owner_views(context);
}

bool holds_stream(ConnectionContext& context, std::uint64_t connection_id) {
  auto owners = context.stream_owners.lock();
  return !owners->empty() && owners->back().connection_id == connection_id;
}

}  // namespace orvo_server_core
