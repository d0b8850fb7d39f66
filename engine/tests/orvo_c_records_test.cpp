/*
 * Checks the C records the engine hands to C hosts. event_to_capi lays each server-core event into
 * the fixed OrvoEvent bytes, or into no record for kinds the host is not told about. Button
 * batches go into a locked queue that get_buttons drains in two steps: a call with a null buffer
 * returns the head batch's size, and a call with a buffer copies that batch and removes it.
 * Records are read back at raw byte offsets, the same positions the C layout check fixes. Further
 * tests cover the once-a-second log limiter, text copied with its NUL, log-path parsing, haptics
 * durations and waits.
 */
#include "orvo_c_records.hpp"

#include "c_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace kyv_mac_orvo::c_api {
namespace {

using kyv_mac_orvo::log_file_argument;
using kyv_mac_orvo::string_to_c_str;

using namespace std::chrono_literals;
using orvo_server_core::Mutex;
using orvo_server_core::ServerCoreEvent;
using EventValue = decltype(ServerCoreEvent::value);

// Copies out of the byte array instead of casting, so a field at any offset is read without
// alignment or aliasing trouble.
template <class T>
T at(const OrvoEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.bytes + offset, sizeof(T));
  return value;
}

// Seven consecutive values, orientation x, y, z, w then position, so a pose at any offset reads as
// base + i at offset + 4i.
orvo::Pose pose(float base) {
  return orvo::Pose{.orientation = {base, base + 1, base + 2, base + 3},
                    .position = {base + 4, base + 5, base + 6}};
}

void expect_pose_at(const OrvoEvent& event, std::size_t offset, float base) {
  for (int i = 0; i < 7; ++i) EXPECT_EQ(at<float>(event, offset + 4 * i), base + i) << "offset " << offset;
}

orvo_packets::ButtonEntry binary(std::uint64_t id, bool value) {
  return {.path_id = id, .value = {orvo_packets::ButtonValue::Binary{value}}};
}
orvo_packets::ButtonEntry scalar(std::uint64_t id, float value) {
  return {.path_id = id, .value = {orvo_packets::ButtonValue::Scalar{value}}};
}

TEST(OrvoCRecords, EventsAtTheirOffsets) {
  // Receives the batches event_to_capi diverts; every kind other than buttons must leave it empty,
  // checked after the cases.
  Mutex<ButtonBatches> buttons{orvo_server_core::LockRank::Unranked};
  const auto convert = [&](EventValue kind) {
    return event_to_capi(ServerCoreEvent{std::move(kind)}, buttons);
  };

  auto battery = convert(
      ServerCoreEvent::Battery{{.device_id = 0x1122334455667788, .gauge_value = 0.75f, .is_plugged = true}});
  ASSERT_TRUE(battery);
  // Battery is kind 2, with the device id at 8, the gauge at 16 and the plugged flag as one byte
  // at 20.
  EXPECT_EQ(battery->kind, 2);
  EXPECT_EQ(at<std::uint64_t>(*battery, 8), 0x1122334455667788u);
  EXPECT_EQ(at<float>(*battery, 16), 0.75f);
  EXPECT_EQ(at<std::uint8_t>(*battery, 20), 1);

  auto playspace = convert(ServerCoreEvent::PlayspaceSync{{.x = 2.5f, .y = 3.5f}});
  ASSERT_TRUE(playspace);
  EXPECT_EQ(playspace->kind, 3);
  EXPECT_EQ(at<float>(*playspace, 4), 2.5f);
  EXPECT_EQ(at<float>(*playspace, 8), 3.5f);

  // The poses are 28 bytes each, starting at 4 and 32. The two fovs of 16 bytes follow at 60 and
  // 76, read here as eight floats in a row.
  auto views = convert(ServerCoreEvent::Views{.poses = {pose(10), pose(20)},
                                              .fovs = {orvo::Fov{-1, 1, 2, -2}, orvo::Fov{-3, 3, 4, -4}}});
  ASSERT_TRUE(views);
  EXPECT_EQ(views->kind, 4);
  expect_pose_at(*views, 4, 10);
  expect_pose_at(*views, 32, 20);
  const float fovs[] = {-1, 1, 2, -2, -3, 3, 4, -4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(at<float>(*views, 60 + 4 * i), fovs[i]);

  auto tracking = convert(ServerCoreEvent::Tracking{123'456'789'012ns});
  ASSERT_TRUE(tracking);
  EXPECT_EQ(tracking->kind, 5);
  EXPECT_EQ(at<std::uint64_t>(*tracking, 8), 123'456'789'012u);

  // Kinds without payload, and the two that are not reported.
  struct Case {
    EventValue event;
    std::optional<int> kind;
  };
  // Kinds 2 through 6 go to the payload kinds and buttons. Property changes and render latency
  // feedback yield no record at all.
  const Case cases[] = {
      {ServerCoreEvent::ClientConnected{}, 0},    {ServerCoreEvent::ClientDisconnected{}, 1},
      {ServerCoreEvent::RequestIdr{}, 7},         {ServerCoreEvent::CaptureFrame{}, 8},
      {ServerCoreEvent::RestartPending{}, 9},     {ServerCoreEvent::ShutdownPending{}, 10},
      {ServerCoreEvent::SetOpenvrProperty{}, {}}, {ServerCoreEvent::GameRenderLatencyFeedback{5ms}, {}},
  };
  for (const auto& c : cases) {
    const auto record = convert(c.event);
    ASSERT_EQ(record.has_value(), c.kind.has_value()) << c.event.index();
    if (record) {
      EXPECT_EQ(record->kind, *c.kind);
    }
  }
  EXPECT_TRUE(buttons.lock()->empty());

  // A batch of buttons waits in the queue; the record carries only the kind.
  auto pressed = convert(ServerCoreEvent::Buttons{{binary(7, true), scalar(8, 0.5f)}});
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->kind, 6);
  // The whole batch of two is queued as one entry; the record itself holds no buttons.
  ASSERT_EQ(buttons.lock()->size(), 1u);
  EXPECT_EQ(buttons.lock()->front().size(), 2u);
}

// get calls get_buttons on the fixture's own queue. untouched fills entries with 0xAB so that any
// byte get_buttons writes shows up.
class OrvoCButtons : public ::testing::Test {
 protected:
  std::uint64_t get(OrvoButtonEntry* out) { return get_buttons(queue_, out); }
  void push(std::vector<orvo_packets::ButtonEntry> batch) { queue_.lock()->push_back(std::move(batch)); }
  static std::vector<OrvoButtonEntry> untouched(std::size_t n) {
    std::vector<OrvoButtonEntry> entries(n);
    std::memset(entries.data(), 0xAB, n * sizeof(OrvoButtonEntry));
    return entries;
  }
  static bool is_untouched(const OrvoButtonEntry& entry) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&entry);
    return std::all_of(bytes, bytes + sizeof entry, [](unsigned char b) { return b == 0xAB; });
  }

  Mutex<ButtonBatches> queue_{orvo_server_core::LockRank::Unranked};
};

TEST_F(OrvoCButtons, CountThenTakeTheOldestBatch) {
  EXPECT_EQ(get(nullptr), 0u);
  auto room = untouched(2);
  EXPECT_EQ(get(room.data()), 0u);

  push({binary(1, true), scalar(2, 0.25f)});
  push({binary(3, false)});
  // Asking for the count leaves the batch.
  EXPECT_EQ(get(nullptr), 2u);
  EXPECT_EQ(get(nullptr), 2u);
  // A buffer takes the oldest batch, both entries in order, and removes it so the next count sees
  // the second batch.
  EXPECT_EQ(get(room.data()), 2u);
  EXPECT_EQ(room[0].id, 1u);
  EXPECT_EQ(room[1].id, 2u);
  EXPECT_EQ(room[1].value.scalar, 0.25f);
  // A binary button writes its one byte; the three after it stay as they were.
  const auto* value_bytes = reinterpret_cast<const unsigned char*>(&room[0].value);
  // A binary entry writes only the first byte of value, so the rest of the union keeps whatever
  // the host left there.
  EXPECT_EQ(value_bytes[0], 1);
  EXPECT_EQ(value_bytes[1], 0xAB);
  EXPECT_EQ(value_bytes[3], 0xAB);

  EXPECT_EQ(get(nullptr), 1u);
  room = untouched(1);
  EXPECT_EQ(get(room.data()), 1u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&room[0].value)[0], 0);
  EXPECT_TRUE(queue_.lock()->empty());
}

TEST_F(OrvoCButtons, EmptyBatchStaysUntilTakenWithABuffer) {
  push({});
  push({binary(1, true)});
  // The empty batch at the head hides the one behind it: the count is 0 each time, and counting
  // removes nothing.
  EXPECT_EQ(get(nullptr), 0u);
  EXPECT_EQ(get(nullptr), 0u);
  auto room = untouched(1);
  // A buffer takes the empty batch away and writes nothing, and only then does the count show the
  // next batch of 1.
  EXPECT_EQ(get(room.data()), 0u);
  EXPECT_TRUE(is_untouched(room[0]));
  EXPECT_EQ(get(nullptr), 1u);
}

// Two readers: the other takes the batch this one was told about; the next is larger than the
// room this one has, so it stays for the next count instead of overflowing the buffer.
TEST_F(OrvoCButtons, BatchLargerThanTheRoomThisThreadWasGivenStays) {
  push({binary(1, true)});
  std::vector<orvo_packets::ButtonEntry> large;
  for (std::uint64_t id = 10; id < 20; ++id) large.push_back(binary(id, true));
  push(large);

  // This thread is told 1; the other thread then counts and takes that same batch.
  EXPECT_EQ(get(nullptr), 1u);
  std::thread other([&] {
    auto room = untouched(1);
    EXPECT_EQ(get(nullptr), 1u);
    EXPECT_EQ(get(room.data()), 1u);
  });
  other.join();

  auto room = untouched(2);
  // get_buttons sees only the pointer, and the room this thread was given is the last count it
  // saw, 1. The 10-entry batch now at the head is refused and left whole, though the vector here
  // holds 2.
  EXPECT_EQ(get(room.data()), 0u);
  EXPECT_TRUE(is_untouched(room[0]));
  EXPECT_TRUE(is_untouched(room[1]));
  EXPECT_EQ(queue_.lock()->front().size(), 10u);

  // A fresh count gives this thread room for ten, so it takes ids 10 through 19 and empties the
  // queue.
  EXPECT_EQ(get(nullptr), 10u);
  room = untouched(10);
  EXPECT_EQ(get(room.data()), 10u);
  EXPECT_EQ(room[9].id, 19u);
  EXPECT_TRUE(queue_.lock()->empty());
}

TEST(OrvoCRecords, PeriodicLogAtMostOnceASecond) {
  TagTimestamps stamps;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  EXPECT_FALSE(periodic_log_due(stamps, "enc", t0));  // a new tag logs nothing
  EXPECT_FALSE(periodic_log_due(stamps, "enc", t0 + 1s));
  // More than one second must pass since the stored instant: exactly 1s is refused and 1.5s
  // passes.
  EXPECT_TRUE(periodic_log_due(stamps, "enc", t0 + 1500ms));
  EXPECT_FALSE(periodic_log_due(stamps, "enc", t0 + 1600ms));
  EXPECT_FALSE(periodic_log_due(stamps, "other", t0 + 1600ms));
  // After a quiet spell the recorded instant lags one second per logged call.
  int logged = 0;
  // The call at 1.5s moved the stamp to t0 + 1s, one second on, not to the call's time. At 5.5s
  // each logged call moves it one more second, through 2s, 3s, 4s and 5s. After that only 0.5s is
  // left, so 4 of the 10 calls log.
  for (int i = 0; i < 10; ++i) logged += periodic_log_due(stamps, "enc", t0 + 5500ms) ? 1 : 0;
  EXPECT_EQ(logged, 4);
}

TEST(OrvoCRecords, TextsDurationsAndWaits) {
  // A null buffer asks for the size: the 7 characters plus the NUL.
  EXPECT_EQ(string_to_c_str(nullptr, "{\"a\":1}"), 8u);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(string_to_c_str(buffer, "{\"a\":1}"), 8u);
  EXPECT_STREQ(buffer, "{\"a\":1}");

  EXPECT_EQ(log_file_argument(nullptr), std::nullopt);
  EXPECT_EQ(log_file_argument("/var/log/session.log"), std::filesystem::path("/var/log/session.log"));
  // A name holding the 0xFF byte is refused, the same as a missing argument.
  EXPECT_EQ(log_file_argument("/var/log/\xff.log"), std::nullopt);

  ButtonBatches queue;
  EXPECT_EQ(front_batch_size(queue), 0u);
  queue.push_back({});
  queue.push_back({binary(1, true)});
  EXPECT_EQ(front_batch_size(queue), 0u) << "an empty batch counts as 0 and stays at the head";
  queue.pop_front();
  EXPECT_EQ(front_batch_size(queue), 1u);

  struct Case {
    float seconds;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> duration;
  };
  // Seconds split into whole seconds and nanoseconds, so 1.25 gives 1 and 250,000,000. Negative,
  // NaN, infinite and too-large values give no duration, while -0.0 counts as zero.
  const Case cases[] = {
      {0.0f, {{0, 0}}},
      {0.5f, {{0, 500'000'000}}},
      {1.25f, {{1, 250'000'000}}},
      {-1.0f, {}},
      {-0.0f, {{0, 0}}},
      {std::numeric_limits<float>::quiet_NaN(), {}},
      {std::numeric_limits<float>::infinity(), {}},
      {1e20f, {}},
  };
  for (const auto& c : cases) {
    const auto duration = haptics_duration(c.seconds);
    ASSERT_EQ(duration.has_value(), c.duration.has_value()) << c.seconds;
    if (duration) {
      EXPECT_EQ(duration->secs, c.duration->first) << c.seconds;
      EXPECT_EQ(duration->nanos, c.duration->second) << c.seconds;
    }
  }

  EXPECT_EQ(wait_duration(0), 0ns);
  EXPECT_EQ(wait_duration(1'000'000), 1ms);
  // Even the longest wait can be added to the steady clock's current count without passing the
  // int64 maximum.
  EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch().count(),
            std::numeric_limits<std::int64_t>::max() - wait_duration(UINT64_MAX).count());
}

}  // namespace
}  // namespace kyv_mac_orvo::c_api
