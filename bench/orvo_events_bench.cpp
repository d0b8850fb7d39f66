// The cost of the engine's event road: publishing while nothing is admitted (only the level check),
// writing a tracking event's JSON, and one record through the logging backend (read back, line
// written, event broadcast) with subscribers that never read: the publisher's cost must not grow
// with them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "orvo/events/event.hpp"
#include "orvo/server_core/logging_backend.hpp"

namespace {

using orvo_events::EventType;

orvo_events::TrackingEvent full_tracking() {
  orvo_events::TrackingEvent t;
  for (const char* path : {"/user/head", "/user/hand/left", "/user/hand/right"}) {
    orvo::DeviceMotion m;
    m.pose.position = {0.1f, 1.6f, -0.3f};
    m.linear_velocity = {0.01f, -0.02f, 0.5f};
    t.device_motions.push_back({path, m});
  }
  t.hand_skeletons = {orvo_events::HandSkeleton{}, orvo_events::HandSkeleton{}};
  t.eye_gazes = {orvo::Pose{}, orvo::Pose{}};
  t.fb_face_expression = std::vector<float>(70, 0.25f);
  return t;
}

void BM_SendEventNotAdmitted(benchmark::State& state) {
  const EventType adb{EventType::Adb{{0.5f}}};
  for (auto _ : state) orvo_events::send_event(adb);
}
BENCHMARK(BM_SendEventNotAdmitted);

void BM_TrackingEventToJson(benchmark::State& state) {
  const EventType tracking{EventType::Tracking{orvo_events::TrackingBox(full_tracking())}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto json = orvo_events::to_json(tracking);
    bytes += json->size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TrackingEventToJson);

// Arg 0: a published tracking event; 1: a plain information record. Arg 1 of the pair: subscribers.
void BM_RecordThroughBackend(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  orvo::BroadcastSender<orvo_events::Event> events(orvo_server_core::LOGGING_EVENTS_CAPACITY);
  std::vector<orvo::BroadcastReceiver<orvo_events::Event>> idle;
  for (int i = 0; i < state.range(1); ++i) idle.push_back(events.subscribe());
  orvo_server_core::LoggingBackend backend({}, {{sink, false, true}}, events);
  const bool published = state.range(0) == 0;
  const std::string text =
      published
          ? *orvo_events::to_json(EventType{EventType::Tracking{orvo_events::TrackingBox(full_tracking())}})
          : std::string("Client disconnected. Cause: timed out");
  const orvo::log::Record record{orvo::log::Level::Info, "orvo_events", text, published};
  for (auto _ : state) backend.log(record);
  state.SetLabel(published ? "tracking event" : "text record");
}
BENCHMARK(BM_RecordThroughBackend)->ArgsProduct({{0, 1}, {0, 1, 4}});

}  // namespace

BENCHMARK_MAIN();
