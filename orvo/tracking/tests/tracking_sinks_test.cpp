/*
 * Checks the tracking sinks in two layers. Pure builders are checked by value first: the eye OSC
 * messages, with direction and a closed amount taken from the first face source holding each
 * value, and the tagged binary face packet. Then sockets on loopback: face and body sinks share
 * one LocalOscSocket and send from its port, the binary face sink targets VRCFT_PORT even with an
 * empty payload, fake tracker sinks send nothing, and the VMC sink resolves a host by name or
 * address. Socket tests bind their consumers to system-chosen ports with short read time-outs so a
 * missing datagram fails rather than blocking.
 */
#include "orvo/tracking/tracking_sinks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/inputs.hpp"
#include "orvo/tracking/body_tracking.hpp"

namespace {

using namespace orvo_tracking;
using orvo::Pose;
using orvo::Quat;
using orvo_packets::FaceData;
using orvo_sockets::SocketAddress;
using orvo_sockets::UdpSocket;
namespace ss = orvo_session::settings;
using Bytes = std::vector<std::uint8_t>;

Pose gaze_about_x(float radians) {
  return Pose{orvo::quat_from_euler_xyz(radians, 0.0f, 0.0f), {}};
}
Pose gaze_about_y(float radians) {
  return Pose{orvo::quat_from_euler_xyz(0.0f, radians, 0.0f), {}};
}

// Every index in set must be below count, since operator[] checks no bounds; the other weights
// stay zero.
std::vector<float> weights(std::size_t count, std::initializer_list<std::pair<std::size_t, float>> set) {
  std::vector<float> w(count, 0.0f);
  for (const auto& [index, value] : set) w[index] = value;
  return w;
}

// std::get throws if the argument is not a float and at throws past the end, so a malformed
// message fails the test instead of reading garbage.
float float_argument(const OscMessage& m, std::size_t i) {
  return std::get<float>(m.arguments.at(i));
}

// Both eyes give four arguments: left pitch, left yaw, right pitch, right yaw, in degrees with the
// sign flipped. So +0.1 rad about x becomes -5.7296 and -0.2 rad about y becomes +11.459. One eye
// alone goes to CenterPitchYaw with two arguments, and no data yields no message.
TEST(FaceSinkOsc, EyeDirectionFromBothEyesOrTheOnePresent) {
  FaceData both;
  both.eye_gazes = {gaze_about_x(0.1f), gaze_about_y(-0.2f)};
  auto messages = eye_osc_messages(both);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].address, "/tracking/eye/LeftRightPitchYaw");
  ASSERT_EQ(messages[0].arguments.size(), 4u);
  EXPECT_NEAR(float_argument(messages[0], 0), -5.7295776f, 1e-4f);  // +0.1 rad about X pitches down
  EXPECT_NEAR(float_argument(messages[0], 1), 0.0f, 1e-5f);
  EXPECT_NEAR(float_argument(messages[0], 2), 0.0f, 1e-5f);
  EXPECT_NEAR(float_argument(messages[0], 3), 11.459155f, 1e-4f);

  FaceData right_only;
  right_only.eye_gazes = {std::nullopt, gaze_about_y(0.3f)};
  messages = eye_osc_messages(right_only);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].address, "/tracking/eye/CenterPitchYaw");
  ASSERT_EQ(messages[0].arguments.size(), 2u);
  EXPECT_NEAR(float_argument(messages[0], 1), -0.3f * 57.295776f, 1e-4f);

  EXPECT_TRUE(eye_osc_messages(FaceData{}).empty());
}

TEST(FaceSinkOsc, EyesClosedFromTheFirstSourceThatHoldsEachValue) {
  struct Case {
    const char* name;
    std::optional<std::vector<float>> fb, htc_eye;
    std::optional<float> closed;
  };
  const Case cases[] = {
      {"70 weights", weights(70, {{12, 0.2f}, {13, 0.6f}}), std::nullopt, 0.4f},
      {"70 weights before the HTC list", weights(70, {{12, 0.2f}, {13, 0.6f}}), std::vector{0.9f, 0.0f, 0.9f},
       0.4f},
      {"HTC eye values 0 and 2", std::nullopt, std::vector{0.1f, 0.5f, 0.3f}, 0.2f},
      {"HTC before the 52 weights", weights(52, {{28, 1.0f}, {38, 1.0f}}), std::vector{0.1f, 0.5f, 0.3f},
       0.2f},
      {"52 weights", weights(52, {{28, 0.5f}, {38, 0.7f}}), std::nullopt, 0.6f},
      // A short HTC list gives only what it holds; the other value comes from the next source.
      {"short HTC list alone", std::nullopt, std::vector{0.8f}, 0.8f},
      {"short HTC list with 52 weights", weights(52, {{38, 0.4f}}), std::vector{0.8f}, 0.6f},
      {"empty HTC list", std::nullopt, std::vector<float>{}, std::nullopt},
      {"60 weights are neither set", weights(60, {{12, 1.0f}, {13, 1.0f}, {28, 1.0f}, {38, 1.0f}}),
       std::nullopt, std::nullopt},
  };
  // No gazes are set, so the only possible message is the closed amount.
  for (const Case& c : cases) {
    FaceData face;
    face.fb_face_expression = c.fb;
    face.htc_eye_expression = c.htc_eye;
    const auto messages = eye_osc_messages(face);
    if (!c.closed) {
      EXPECT_TRUE(messages.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].address, "/tracking/eye/EyesClosedAmount") << c.name;
    EXPECT_FLOAT_EQ(float_argument(messages[0], 0), *c.closed) << c.name;
  }
}

// The tags of the blocks of a datagram, walking it by the block sizes the consumer knows.
std::vector<std::string> block_tags(const Bytes& packet, std::size_t htc_eye = 0, std::size_t htc_lip = 0) {
  // Each block is an 8-byte tag followed by 4 bytes per float; the HTC lists vary in length, so
  // their counts come from the caller, and any unknown tag is sized as the lip list. Ending
  // exactly at the packet size proves no bytes are left over or cut short.
  std::vector<std::string> tags;
  std::size_t at = 0;
  while (at + 8 <= packet.size()) {
    std::string tag(reinterpret_cast<const char*>(packet.data() + at), 8);
    at += 8;
    const std::size_t values = tag == std::string("EyesQuat")       ? 8
                               : tag == std::string("CombQuat")     ? 4
                               : tag == std::string("Face2Fb\0", 8) ? 70
                               : tag == std::string("FacePico")     ? 52
                               : tag == std::string("EyesHtc\0", 8) ? htc_eye
                                                                    : htc_lip;
    at += 4 * values;
    tags.push_back(tag);
  }
  EXPECT_EQ(at, packet.size());
  return tags;
}

// Two gazes give EyesQuat with 8 floats (32 bytes) and 70 weights give 280 bytes. Byte 8 is the
// left x, 0.5; bytes 36 to 40 are the right w, 1.0, from the default pose; byte 48 is the first
// weight, 1.0.
TEST(FaceSinkBlocks, TaggedBlocksOfLittleEndianFloats) {
  FaceData face;
  face.eye_gazes = {Pose{Quat{0.5f, 0.0f, 0.0f, 1.0f}, {}}, Pose{}};
  face.fb_face_expression = weights(70, {{0, 1.0f}});
  Bytes packet;
  append_vrcft_packet(packet, face);
  ASSERT_EQ(packet.size(), 8u + 32u + 8u + 280u);
  EXPECT_EQ(block_tags(packet), (std::vector<std::string>{"EyesQuat", std::string("Face2Fb\0", 8)}));
  // The left x, 0.5, as little-endian IEEE-754; the right w, 1.0, ends the block.
  EXPECT_EQ(Bytes(packet.begin() + 8, packet.begin() + 12), (Bytes{0x00, 0x00, 0x00, 0x3f}));
  EXPECT_EQ(Bytes(packet.begin() + 36, packet.begin() + 40), (Bytes{0x00, 0x00, 0x80, 0x3f}));
  EXPECT_EQ(Bytes(packet.begin() + 48, packet.begin() + 52), (Bytes{0x00, 0x00, 0x80, 0x3f}));

  // A single gaze gives CombQuat with 4 floats, 52 weights give FacePico, and the HTC lists are
  // written with the lengths they have.
  FaceData others;
  others.eye_gazes = {Pose{}, std::nullopt};
  others.fb_face_expression = weights(52, {});
  others.htc_eye_expression = std::vector<float>(14, 0.5f);
  others.htc_lip_expression = std::vector<float>(37, 0.5f);
  packet.clear();
  append_vrcft_packet(packet, others);
  EXPECT_EQ(block_tags(packet, 14, 37),
            (std::vector<std::string>{"CombQuat", "FacePico", std::string("EyesHtc\0", 8),
                                      std::string("LipHtc\0\0", 8)}));

  // Neither the right eye alone nor 60 weights makes a block, so nothing is appended.
  FaceData right_eye_and_60_weights;
  right_eye_and_60_weights.eye_gazes = {std::nullopt, Pose{}};
  right_eye_and_60_weights.fb_face_expression = weights(60, {});
  packet.clear();
  append_vrcft_packet(packet, right_eye_and_60_weights);
  EXPECT_TRUE(packet.empty());
}

// ---- On sockets: consumers listening on loopback ------------------------------------------------

struct Consumer {
  UdpSocket socket;
  std::uint16_t port;

  // Port 0 lets the system choose a free port, read back from the bound address; the 500 ms
  // time-out makes receive return empty instead of blocking.
  static Consumer open() {
    auto socket = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
    EXPECT_TRUE(socket.has_value());
    EXPECT_TRUE(socket->set_read_timeout(std::chrono::milliseconds(500)).has_value());
    const auto port = socket->local_address()->port;
    return Consumer{std::move(*socket), port};
  }

  // The next datagram and the port it came from; none after the read time-out.
  std::optional<std::pair<Bytes, std::uint16_t>> receive() {
    // The buffer is trimmed to the byte count recv_from reports, and the sender's port is kept for
    // comparisons.
    Bytes buffer(2048);
    auto got = socket.recv_from(buffer);
    if (!got) return std::nullopt;
    buffer.resize(got->first);
    return std::pair(std::move(buffer), got->second.port);
  }
};

ss::FaceTrackingSinkConfig eye_osc(std::uint16_t port) {
  return {ss::FaceTrackingSinkConfig::VrchatEyeOsc{ss::FaceTrackingSinkConfigVrchatEyeOsc{port}}};
}
ss::BodyTrackingSinkConfig body_osc(std::uint16_t port) {
  return {ss::BodyTrackingSinkConfig::VrchatBodyOsc{ss::BodyTrackingSinkConfigVrchatBodyOsc{port}}};
}

// Face and body sinks on the one local OSC port both reach their consumers, from that port.
TEST(SinkSockets, FaceAndBodySinksSendFromTheOneLocalPortTogether) {
  // Both sinks take the one local socket by reference, so their datagrams leave from the same
  // port.
  Consumer eyes = Consumer::open();
  Consumer body = Consumer::open();
  auto local = LocalOscSocket::bind(0);
  ASSERT_TRUE(local.has_value());
  FaceTrackingSink face_sink(eye_osc(eyes.port), *local);
  BodyTrackingSink body_sink(body_osc(body.port), *local);

  FaceData face;
  face.eye_gazes = {gaze_about_x(0.1f), std::nullopt};
  face_sink.send_tracking(face);
  // The chest goes out with z negated, so 0.3 becomes -0.3; the left hand is no body tracker and
  // sends nothing.
  body_sink.send_tracking({{orvo::BODY_CHEST_ID, orvo::DeviceMotion{Pose{{}, {0.1f, 1.2f, 0.3f}}, {}, {}}},
                           {orvo::HAND_LEFT_ID, orvo::DeviceMotion{}}});

  const auto eye_datagram = eyes.receive();
  const auto body_datagram = body.receive();
  ASSERT_TRUE(eye_datagram && body_datagram);
  EXPECT_EQ(eye_datagram->first, encode_osc(eye_osc_messages(face).at(0)));
  EXPECT_EQ(body_datagram->first, encode_osc({"/tracking/trackers/1/position", {0.1f, 1.2f, -0.3f}}));
  EXPECT_EQ(eye_datagram->second, body_datagram->second);
  EXPECT_FALSE(body.receive()) << "the left hand is no body tracker";

  // A taken port: the bind fails with the system's error.
  const auto taken = LocalOscSocket::bind(eye_datagram->second);
  ASSERT_FALSE(taken.has_value());
}

// The check runs only when this test can bind VRCFT_PORT itself; an empty FaceData still sends a
// zero-length datagram there.
TEST(SinkSockets, BinaryFaceBlocksGoOutAlsoEmptyAndFakeTrackersSendNothing) {
  Consumer consumer = Consumer::open();
  auto local = LocalOscSocket::bind(0);
  ASSERT_TRUE(local.has_value());
  // The binary consumer listens on its fixed port; the datagram goes out also when empty.
  FaceTrackingSink face_sink({ss::FaceTrackingSinkConfig::VrcFaceTracking{}}, *local);
  auto vrcft = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), VRCFT_PORT});
  if (vrcft) {
    ASSERT_TRUE(vrcft->set_read_timeout(std::chrono::milliseconds(500)).has_value());
    face_sink.send_tracking(FaceData{});
    Bytes buffer(16);
    const auto got = vrcft->recv(buffer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, 0u);
  }

  // Fake tracker sinks send no OSC, with a null socket or a real one, so nothing reaches the
  // consumer before its time-out.
  BodyTrackingSink fake({ss::BodyTrackingSinkConfig::FakeViveTracker{}}, nullptr);
  EXPECT_FALSE(BodyTrackingSink::sends_osc({ss::BodyTrackingSinkConfig::FakeViveTracker{}}));
  fake.send_tracking({{orvo::BODY_CHEST_ID, orvo::DeviceMotion{}}});
  BodyTrackingSink fake_with_socket({ss::BodyTrackingSinkConfig::FakeViveTracker{}}, *local);
  fake_with_socket.send_tracking({{orvo::BODY_CHEST_ID, orvo::DeviceMotion{}}});
  EXPECT_FALSE(consumer.receive());
}

// Both a numeric address and a name must resolve, and each sends exactly the first encoded VMC
// message; an unresolvable name makes create fail.
TEST(SinkSockets, VmcSinkConnectsToAHostByNameOrAddress) {
  Consumer consumer = Consumer::open();
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto sink = VMCSink::create(
        ss::VMCConfig{.host = host, .port = consumer.port, .publish = true, .orientation_correction = false});
    ASSERT_TRUE(sink.has_value()) << host;
    const orvo::DeviceMotion chest{Pose{{}, {0.0f, 1.0f, 0.0f}}, {}, {}};
    sink->send_tracking({{orvo::BODY_CHEST_ID, chest}}, false);
    const auto datagram = consumer.receive();
    ASSERT_TRUE(datagram.has_value()) << host;
    EXPECT_EQ(datagram->first,
              encode_osc(vmc_tracking_messages({{orvo::BODY_CHEST_ID, chest}}, false).at(0)));
  }
  EXPECT_FALSE(VMCSink::create(ss::VMCConfig{.host = "no host.invalid",
                                             .port = 1,
                                             .publish = true,
                                             .orientation_correction = false})
                   .has_value());
}

}  // namespace
