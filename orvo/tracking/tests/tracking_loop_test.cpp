/*
 * Tests TrackingLoop against a fake connection that holds the real tracking and gesture managers
 * and records each call the loop makes, in order. One packet must be reported as received, then
 * stored, then turned into gesture buttons for free hands, then reported as tracking. A packet is
 * dropped whole while another headset holds the stream. Further tests send face, body and VMC sink
 * output to loopback UDP consumers and compare the datagrams byte for byte. The last tests run
 * run_tracking_loop over a pair of connected UDP sockets, with a pump thread feeding the engine
 * side.
 */
#include "orvo/tracking/tracking_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "log_capture.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/events/event.hpp"
#include "orvo/packets/codec.hpp"
#include "orvo/settings/settings.hpp"
#include "orvo/tracking/body_tracking.hpp"
#include "printers.hpp"

namespace {

using namespace orvo_tracking;
using namespace std::chrono_literals;
using orvo::DeviceMotion;
using orvo::Pose;
using orvo_packets::ButtonEntry;
using orvo_packets::Tracking;
using orvo_sockets::SocketAddress;
using orvo_sockets::UdpSocket;
namespace ss = orvo_session::settings;
using Bytes = std::vector<std::uint8_t>;

// The connection as the loop sees it, with the real tracking and gesture managers; it records what
// the loop reports, in order.
class FakeConnection final : public TrackingConnection {
 public:
  // Tests change these settings after the loop is built; the loop reads them again through
  // read_settings on each packet.
  ss::Settings settings{};
  TrackingManager tracking{8};
  // The gesture manager's clock is fixed at one value, so gesture timing does not depend on when
  // the test runs.
  HandGestureManager gestures{[] { return std::uint64_t{1'000'000}; }};
  std::vector<std::string> reports;
  std::vector<std::vector<ButtonEntry>> buttons;
  // Setting this to false makes the loop drop every packet, as if another headset held the stream.
  bool stream = true;  // whether its headset has the stream

  void read_settings(const std::function<void(const ss::Settings&)>& read) override {
    std::shared_lock lock(session_);
    read(settings);
  }
  // Takes the settings lock shared first and then the tracking lock exclusive, so a writer sees
  // settings that cannot change while it updates tracking.
  void write_tracking(const std::function<void(const ss::Settings&, TrackingManager&)>& write) override {
    std::shared_lock session(session_);
    std::unique_lock lock(tracking_lock_);
    write(settings, tracking);
  }
  void read_tracking(const std::function<void(const TrackingManager&)>& read) override {
    std::shared_lock lock(tracking_lock_);
    read(tracking);
  }
  void use_hand_gestures(const std::function<void(HandGestureManager&)>& use) override {
    std::lock_guard lock(gestures_lock_);
    use(gestures);
  }
  bool has_stream() override { return stream; }
  // Each report is stored as a string with the nanosecond count, so whole sequences can be
  // compared with one EXPECT_EQ.
  void report_tracking_received(Timestamp t) override {
    reports.push_back("received " + std::to_string(t.count()));
  }
  void send_buttons(std::vector<ButtonEntry> entries) override {
    reports.push_back("buttons");
    buttons.push_back(std::move(entries));
  }
  void send_tracking(Timestamp t) override { reports.push_back("tracking " + std::to_string(t.count())); }

 private:
  std::shared_mutex session_;
  std::shared_mutex tracking_lock_;
  std::mutex gestures_lock_;
};

// Controller settings with click, touch and force thresholds and with hand-tracking interaction
// turned on. Without controllers or without the interaction the loop makes no gestures.
ss::ControllersConfig controllers_with_gestures() {
  ss::ControllersConfig c{};
  c.emulation_mode = {ss::ControllersEmulationMode::Quest2Touch{}};
  c.button_mapping_config.click_threshold = {0.5f, 0.1f};
  c.button_mapping_config.touch_threshold = {0.1f, 0.05f};
  c.button_mapping_config.force_threshold = 0.8f;
  ss::HandTrackingInteractionConfig gestures{};
  gestures.pinch_touch_distance = 0.5f;
  gestures.pinch_trigger_distance = 1.5f;
  gestures.curl_touch_distance = 2.0f;
  gestures.curl_trigger_distance = 5.0f;
  gestures.joystick_range = 2.0f;
  c.hand_tracking_interaction = gestures;
  return c;
}

// A motion at the given position with the default orientation and zero velocities.
DeviceMotion at(orvo::Vec3 position) {
  return DeviceMotion{Pose{{}, position}, {}, {}};
}

// One packet at `ms` milliseconds: the head, the listed devices and the listed skeletons.
Tracking packet(std::uint64_t ms, std::vector<std::pair<std::uint64_t, DeviceMotion>> motions,
                bool left_skeleton = false, bool right_skeleton = false) {
  // Target time is `ms` milliseconds, so reports for packet(5, ...) carry 5'000'000 ns.
  Tracking t{};
  t.target_timestamp = orvo_packets::duration_of(std::chrono::milliseconds(ms));
  for (auto& [id, motion] : motions) t.device_motions.push_back({id, motion});
  HandSkeleton skeleton{};
  // Joint j sits at x = 0.01·j, y = 1, so the joints are spread 1 cm apart and a skeleton is never
  // all zeros.
  for (std::size_t j = 0; j < skeleton.size(); ++j)
    skeleton[j].position = {0.01f * static_cast<float>(j), 1.0f, 0.0f};
  if (left_skeleton) t.hand_skeletons[0] = skeleton;
  if (right_skeleton) t.hand_skeletons[1] = skeleton;
  return t;
}

// The nanosecond string the fake records: tracked(5) is "5000000".
std::string tracked(std::uint64_t ms) {
  return std::to_string(std::chrono::nanoseconds(ms * 1'000'000).count());
}

TEST(HeadsetValues, ShortEyeExpressionListIsDropped) {
  struct Case {
    std::optional<std::vector<float>> eyes;
    bool kept;
  };
  // Only a list of at least three weights survives; missing, empty and two-element lists end up
  // absent.
  const Case cases[] = {{std::nullopt, false},
                        {std::vector<float>{}, false},
                        {std::vector<float>{0.1f, 0.2f}, false},
                        {std::vector<float>{0.1f, 0.2f, 0.3f}, true}};
  for (const Case& c : cases) {
    orvo_packets::FaceData face;
    face.htc_eye_expression = c.eyes;
    sanitize_face_data(face);
    EXPECT_EQ(face.htc_eye_expression.has_value(), c.kept);
  }
}

TEST(TrackingLoop, StoresTheSampleThenReportsGesturesForFreeHandsThenTheSample) {
  FakeConnection connection;
  connection.settings.headset.controllers = controllers_with_gestures();
  TrackingLoop loop(connection.settings, /*multimodal_protocol=*/true, connection);
  // Gesture mapping exists only because the controller settings above enable hand-tracking
  // interaction.
  ASSERT_TRUE(loop.has_gesture_mapping());

  // The left hand holds its controller; only the right skeleton makes gestures.
  loop.process(
      packet(5, {{orvo::HEAD_ID, at({0, 1.6f, 0})}, {orvo::HAND_LEFT_ID, at({-0.2f, 1.0f, 0})}}, true, true));

  EXPECT_EQ(connection.reports,
            (std::vector<std::string>{"received " + tracked(5), "buttons", "tracking " + tracked(5)}));
  // The query time matches the packet's target time of 5 ms.
  const auto head = connection.tracking.get_device_motion(orvo::HEAD_ID, 5ms);
  ASSERT_TRUE(head.has_value());
  EXPECT_FLOAT_EQ(head->pose.position.y, 1.6f);
  EXPECT_TRUE(connection.tracking.get_device_motion(orvo::HAND_LEFT_ID, 5ms).has_value());
  EXPECT_TRUE(connection.tracking.get_hand_skeleton(HandType::Right, 5ms).has_value());
  // Right-hand gesture outputs only (the squeeze and stick values come on every sample).
  ASSERT_EQ(connection.buttons.size(), 1u);
  // Every entry must belong to the right hand, because the left hand has controller motion in the
  // packet and so makes no gestures.
  for (const auto& entry : connection.buttons[0])
    EXPECT_EQ(orvo::BUTTON_INFO->at(entry.path_id).device_id, orvo::HAND_RIGHT_ID);
  EXPECT_FALSE(connection.buttons[0].empty());
}

TEST(TrackingLoop, OlderClientsSkeletonReplacesItsControllerMotion) {
  FakeConnection connection;
  connection.settings.headset.controllers = controllers_with_gestures();
  // With the multimodal protocol off, a hand skeleton takes the place of that side's controller
  // motion.
  TrackingLoop loop(connection.settings, /*multimodal_protocol=*/false, connection);

  loop.process(
      packet(7, {{orvo::HAND_LEFT_ID, at({-0.2f, 1.0f, 0})}, {orvo::HAND_RIGHT_ID, at({0.2f, 1.0f, 0})}},
             true, false));

  // The left skeleton was sent, so the left controller motion is not stored; the right side has no
  // skeleton and keeps its motion.
  EXPECT_FALSE(connection.tracking.get_device_motion(orvo::HAND_LEFT_ID, 7ms).has_value());
  EXPECT_TRUE(connection.tracking.get_device_motion(orvo::HAND_RIGHT_ID, 7ms).has_value());
  // The left hand is free now, so its skeleton makes gestures.
  ASSERT_EQ(connection.buttons.size(), 1u);
  for (const auto& entry : connection.buttons[0])
    EXPECT_EQ(orvo::BUTTON_INFO->at(entry.path_id).device_id, orvo::HAND_LEFT_ID);
}

// The face sink reads the first and third weights of the HTC eye list: a shorter one is not kept.
TEST(TrackingLoop, ShortHtcEyeExpressionListIsNotStored) {
  FakeConnection connection;
  TrackingLoop loop(connection.settings, true, connection);
  // Two-element list first, then a three-element one; each packet replaces the stored face data.
  for (const auto& [weights, kept] : {std::pair{std::vector<float>{0.1f, 0.2f}, false},
                                      std::pair{std::vector<float>{0.1f, 0.2f, 0.3f}, true}}) {
    auto sample = packet(7, {}, false, false);
    sample.face_data.htc_eye_expression = weights;
    loop.process(sample);
    EXPECT_EQ(connection.tracking.get_face_data().htc_eye_expression.has_value(), kept) << weights.size();
  }
}

TEST(TrackingLoop, NoGesturesWithoutControllersOrWithTheInteractionOff) {
  FakeConnection connection;
  // With no controller settings at all, the loop has no gesture mapping, and processing both
  // skeletons must not send buttons.
  TrackingLoop without_controllers(connection.settings, true, connection);
  EXPECT_FALSE(without_controllers.has_gesture_mapping());
  without_controllers.process(packet(1, {}, true, true));

  connection.settings.headset.controllers = controllers_with_gestures();
  TrackingLoop loop(connection.settings, true, connection);
  // Cleared after the loop is built: the loop checks the current settings on each packet, so this
  // packet makes no gestures either.
  connection.settings.headset.controllers->hand_tracking_interaction = {};
  loop.process(packet(2, {}, true, true));
  EXPECT_TRUE(connection.buttons.empty());
}

// The tracking events published since the last call.
std::vector<orvo_events::TrackingEvent> published_tracking_events() {
  // take() empties the capture, so each call sees only the records logged since the previous one.
  std::vector<orvo_events::TrackingEvent> events;
  for (const auto& record : orvo::testing::LogCapture::get().take()) {
    if (record.target != orvo_events::EVENTS_TARGET) continue;
    auto event = orvo_events::read_event_type(record.message);
    EXPECT_TRUE(event.has_value()) << record.message;
    // Records of other event types are skipped. A record that does not parse has already failed
    // the EXPECT above and is skipped too.
    if (const auto* tracking = event ? std::get_if<orvo_events::EventType::Tracking>(&event->value) : nullptr)
      events.push_back(*tracking->value);
  }
  return events;
}

TEST(TrackingLoop, TrackingEventWhileLoggingHoldsPathsStoredMotionsAndSkeletonsAsReceived) {
  // Drains records left by earlier tests.
  orvo::testing::LogCapture::get().take();
  FakeConnection connection;
  TrackingLoop loop(connection.settings, true, connection);
  // log_tracking is still off here, so no event may be published.
  loop.process(packet(1, {{orvo::HEAD_ID, at({1.0f, 1.6f, 2.0f})}}));
  EXPECT_TRUE(published_tracking_events().empty());

  // Local-floor recentring at the stored head pose moves a head at x = 1 to x = 0 in the event.
  connection.tracking.recenter({ss::PositionRecenteringMode::LocalFloor{}},
                               ss::RotationRecenteringMode::Disabled);
  connection.settings.extra.logging.log_tracking = true;
  // Device 4242 has no input path, so the event must leave it out.
  Tracking sample = packet(2, {{orvo::HEAD_ID, at({1.0f, 1.6f, 2.0f})}, {4242, at({})}}, true, false);
  sample.face_data.htc_lip_expression = std::vector<float>{0.5f};
  loop.process(sample);

  const auto events = published_tracking_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  ASSERT_EQ(event.device_motions.size(), 1u) << "a device without an input path is left out";
  EXPECT_EQ(event.device_motions[0].first, "/user/head");
  EXPECT_FLOAT_EQ(event.device_motions[0].second.pose.position.x, 0.0f);  // recentred
  EXPECT_EQ(event.hand_skeletons, sample.hand_skeletons);                 // not recentred
  EXPECT_EQ(event.htc_lip_expression, sample.face_data.htc_lip_expression);
  // The tracking report still comes last, after the event is published.
  EXPECT_EQ(connection.reports.back(), "tracking " + tracked(2));
}

// While another headset has the stream, a packet is read and dropped whole: nothing stored, no
// report, no gesture, no event; once the stream is back, the next packet goes the whole way again.
TEST(TrackingLoop, APacketWhileAnotherHeadsetHasTheStreamIsDroppedWhole) {
  orvo::testing::LogCapture::get().take();
  FakeConnection connection;
  connection.settings.headset.controllers = controllers_with_gestures();
  connection.settings.extra.logging.log_tracking = true;
  TrackingLoop loop(connection.settings, true, connection);

  // The whole packet is dropped: no motion, skeleton or face data is stored and no event is
  // published.
  connection.stream = false;
  Tracking dropped = packet(1, {{orvo::HEAD_ID, at({0, 1.6f, 0})}}, true, true);
  dropped.face_data.htc_lip_expression = std::vector<float>{0.5f};
  loop.process(dropped);
  EXPECT_TRUE(connection.reports.empty());
  EXPECT_FALSE(connection.tracking.get_device_motion(orvo::HEAD_ID, 1ms).has_value());
  EXPECT_FALSE(connection.tracking.get_hand_skeleton(HandType::Left, 1ms).has_value());
  EXPECT_FALSE(connection.tracking.get_face_data().htc_lip_expression.has_value());
  EXPECT_TRUE(published_tracking_events().empty());

  connection.stream = true;
  loop.process(packet(2, {{orvo::HEAD_ID, at({0, 1.6f, 0})}}, true, true));
  // Both skeletons are present and no controller motion is sent, so each hand sends its own
  // gesture buttons: two "buttons" reports between received and tracking.
  EXPECT_EQ(connection.reports, (std::vector<std::string>{"received " + tracked(2), "buttons", "buttons",
                                                          "tracking " + tracked(2)}));
  EXPECT_TRUE(connection.tracking.get_device_motion(orvo::HEAD_ID, 2ms).has_value());
  EXPECT_EQ(published_tracking_events().size(), 1u);
}

// Consumers on loopback for the OSC sinks.
struct Consumer {
  // A loopback socket with a 300 ms read timeout, so receive_all ends once the sink has been
  // silent that long.
  UdpSocket socket;
  std::uint16_t port;
  static Consumer open() {
    auto socket = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
    EXPECT_TRUE(socket && socket->set_read_timeout(300ms));
    const auto port = socket->local_address()->port;
    return Consumer{std::move(*socket), port};
  }
  // Collects datagrams of up to 2048 bytes until a receive fails, normally on the timeout.
  std::vector<Bytes> receive_all() {
    std::vector<Bytes> datagrams;
    for (;;) {
      Bytes buffer(2048);
      auto got = socket.recv(buffer);
      if (!got) return datagrams;
      buffer.resize(*got);
      datagrams.push_back(std::move(buffer));
    }
  }
};

// Returns a port the system assigned to a loopback bind; the socket goes out of scope when the
// function returns.
std::uint16_t free_udp_port() {
  auto socket = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
  return socket->local_address()->port;
}

TEST(TrackingLoop, FaceBodyAndVmcSinksAllSendWhileTheirSettingsAllow) {
  Consumer eyes = Consumer::open();
  Consumer body = Consumer::open();
  Consumer vmc = Consumer::open();
  FakeConnection connection;
  auto& headset = connection.settings.headset;
  // Used as the local source port that the face and body OSC sinks share.
  connection.settings.connection.osc_local_port = free_udp_port();
  headset.face_tracking =
      ss::FaceTrackingConfig{.sources = {}, .sink = {ss::FaceTrackingSinkConfig::VrchatEyeOsc{{eyes.port}}}};
  headset.body_tracking = ss::BodyTrackingConfig{
      .sources = {}, .sink = {ss::BodyTrackingSinkConfig::VrchatBodyOsc{{body.port}}}, .tracked = true};
  headset.vmc =
      ss::VMCConfig{.host = "127.0.0.1", .port = vmc.port, .publish = true, .orientation_correction = false};
  TrackingLoop loop(connection.settings, true, connection);
  // Face and body sinks share the local OSC port.
  ASSERT_TRUE(loop.has_face_sink());
  ASSERT_TRUE(loop.has_body_sink());
  ASSERT_TRUE(loop.has_vmc_sink());

  Tracking sample = packet(3, {{orvo::BODY_CHEST_ID, at({0.1f, 1.2f, 0.3f})}}, true, false);
  // Two default gaze poses give zero pitch and yaw; the expected message keeps the signed zeros
  // -0.0f.
  sample.face_data.eye_gazes = {Pose{}, Pose{}};
  loop.process(sample);

  // The body sink sends z negated: 0.3 becomes -0.3.
  EXPECT_EQ(
      eyes.receive_all(),
      (std::vector<Bytes>{encode_osc({"/tracking/eye/LeftRightPitchYaw", {0.0f, -0.0f, 0.0f, -0.0f}})}));
  EXPECT_EQ(body.receive_all(),
            (std::vector<Bytes>{encode_osc({"/tracking/trackers/1/position", {0.1f, 1.2f, -0.3f}})}));
  const auto chest = connection.tracking.get_device_motion(orvo::BODY_CHEST_ID, 3ms);
  ASSERT_TRUE(chest.has_value());
  // The VMC consumer receives the left-hand message first and then the tracking message, built
  // from the motion as stored rather than as received.
  EXPECT_EQ(vmc.receive_all(),
            (std::vector<Bytes>{
                encode_osc(vmc_hand_messages(HandType::Left, *sample.hand_skeletons[0], false).at(0)),
                encode_osc(vmc_tracking_messages({{orvo::BODY_CHEST_ID, *chest}}, false).at(0))}));

  // Another headset has the stream: none of its sinks hears of this one.
  connection.stream = false;
  loop.process(sample);
  EXPECT_TRUE(eyes.receive_all().empty());
  EXPECT_TRUE(body.receive_all().empty());
  EXPECT_TRUE(vmc.receive_all().empty());
  connection.stream = true;

  // Paused in the current settings: the sinks stay but send nothing.
  headset.vmc->publish = false;
  headset.body_tracking->tracked = false;
  loop.process(packet(4, {{orvo::BODY_CHEST_ID, at({0.1f, 1.2f, 0.3f})}}));
  EXPECT_TRUE(body.receive_all().empty());
  EXPECT_TRUE(vmc.receive_all().empty());
}

TEST(TrackingLoop, SinksThatCannotBeCreatedAreAbsentAndFakeTrackersNeedNoSocket) {
  FakeConnection connection;
  auto holder = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
  // The holder keeps this port bound, so the face sink, which needs it, cannot be created.
  connection.settings.connection.osc_local_port = holder->local_address()->port;  // taken
  auto& headset = connection.settings.headset;
  headset.face_tracking =
      ss::FaceTrackingConfig{.sources = {}, .sink = {ss::FaceTrackingSinkConfig::VrcFaceTracking{}}};
  headset.body_tracking = ss::BodyTrackingConfig{
      .sources = {}, .sink = {ss::BodyTrackingSinkConfig::FakeViveTracker{}}, .tracked = true};
  // The host name cannot resolve, so no VMC sink is made.
  headset.vmc =
      ss::VMCConfig{.host = "no host.invalid", .port = 1, .publish = true, .orientation_correction = true};

  TrackingLoop loop(connection.settings, true, connection);
  EXPECT_FALSE(loop.has_face_sink());
  EXPECT_TRUE(loop.has_body_sink());
  EXPECT_FALSE(loop.has_vmc_sink());
  // Processing still ends with the tracking report when sinks are missing.
  loop.process(packet(1, {{orvo::BODY_CHEST_ID, at({})}}));
  EXPECT_EQ(connection.reports.back(), "tracking " + tracked(1));
}

// ---- The receive loop over a real stream socket ---------------------------------------------

struct StreamPair {
  orvo_sockets::StreamSocket client;
  orvo_sockets::StreamSocket engine;
};

// Two loopback UDP sockets connected to each other, each split into a duplicated writer and a
// reader. The engine side gets a 20 ms read timeout, so engine.recv returns often enough for the
// pump to see its stop flag.
StreamPair stream_pair() {
  auto a = UdpSocket::bind({orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
  auto b = UdpSocket::bind({orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
  EXPECT_TRUE(a && b && a->connect(*b->local_address()) && b->connect(*a->local_address()));
  EXPECT_TRUE(b->set_read_timeout(20ms));
  auto a_writer = a->duplicate();
  auto b_writer = b->duplicate();
  return {orvo_sockets::StreamSocket(orvo_sockets::make_writer(std::move(*a_writer)),
                                     orvo_sockets::make_reader(std::move(*a)), 1400),
          orvo_sockets::StreamSocket(orvo_sockets::make_writer(std::move(*b_writer)),
                                     orvo_sockets::make_reader(std::move(*b)), 1400)};
}

// Only the tracking reports, in order, without the received and buttons entries.
std::vector<std::string> tracking_reports(const FakeConnection& connection) {
  std::vector<std::string> found;
  for (const auto& report : connection.reports)
    if (report.starts_with("tracking")) found.push_back(report);
  return found;
}

TEST(TrackingReceiveLoop, ProcessesEachPacketAndSkipsOneThatDoesNotDecode) {
  auto [client, engine] = stream_pair();
  auto receiver =
      engine.subscribe_to_stream<Tracking>(orvo_sockets::TRACKING_STREAM, 8);  // room for all five packets
  auto sender = client.request_stream<Tracking>(orvo_sockets::TRACKING_STREAM);
  // A second sender on the same stream with an empty header, used to write raw bytes.
  auto raw = client.request_stream<orvo_packets::EmptyHeader>(orvo_sockets::TRACKING_STREAM);

  std::atomic<bool> pumping = true;
  // Drives engine.recv so packets reach the subscribed receiver while the worker runs the loop.
  std::thread pump([&] {
    while (pumping) (void)engine.recv();
  });

  FakeConnection connection;
  TrackingLoop loop(connection.settings, true, connection);
  std::atomic<int> passes = 0;
  std::size_t skipped = 0;
  // Runs until the packet after the bad one is reported (or a limit of passes, each at most 500 ms).
  std::thread worker([&] {
    // The predicate stops the loop after four tracking reports, or after 40 passes if packets go
    // missing; the loop returns how many packets it skipped.
    skipped = run_tracking_loop(loop, receiver,
                                [&] { return tracking_reports(connection).size() < 4 && ++passes < 40; });
  });

  for (std::uint64_t ms : {10, 11, 12})
    ASSERT_TRUE(sender.send_header(packet(ms, {{orvo::HEAD_ID, at({0, 1.6f, 0})}})));
  // Bytes that are no tracking header (a time past the largest duration), as the next packet of the
  // stream, then a good one: this sender counts its own packet indices, so it first skips the three
  // sent.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(raw.send_header({}));
  auto send_raw = [&](const orvo_packets::Bytes& bytes) {
    auto buffer = raw.get_buffer({});
    ASSERT_TRUE(buffer);
    auto range = buffer->get_range_mut(0, bytes.size());
    std::copy(bytes.begin(), bytes.end(), range.begin());
    ASSERT_TRUE(raw.send(std::move(*buffer)));
  };
  send_raw(orvo_packets::Bytes(32, 0xff));
  // A good packet at 13 ms, encoded by hand, after the 32 bytes of 0xff.
  send_raw(orvo_packets::encode(packet(13, {{orvo::HEAD_ID, at({0, 1.6f, 0})}})));
  // The worker is joined before the pump stops, because the worker still needs the pump to deliver
  // packets.
  worker.join();
  pumping = false;
  pump.join();

  EXPECT_EQ(tracking_reports(connection),
            (std::vector<std::string>{"tracking " + tracked(10), "tracking " + tracked(11),
                                      "tracking " + tracked(12), "tracking " + tracked(13)}));
  EXPECT_EQ(skipped, 1u);
}

TEST(TrackingReceiveLoop, EndsWhenTheConnectionStopsStreaming) {
  auto [client, engine] = stream_pair();
  auto receiver = engine.subscribe_to_stream<Tracking>(orvo_sockets::TRACKING_STREAM, 4);
  FakeConnection connection;
  TrackingLoop loop(connection.settings, true, connection);
  int passes = 0;
  // The predicate runs before each pass: it returns true twice and false on its third call, so
  // passes ends at 3.
  run_tracking_loop(loop, receiver, [&] { return ++passes <= 2; });  // two 500 ms waits, nothing sent
  EXPECT_EQ(passes, 3);
  EXPECT_TRUE(connection.reports.empty());
}

}  // namespace
