#include "orvo/tracking/tracking_sinks.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "orvo/tracking/body_tracking.hpp"

namespace orvo_tracking {

namespace {

namespace ss = orvo_session::settings;
using orvo_net::IpAddress;
using orvo_packets::FaceData;
using orvo_sockets::SocketAddress;

// 180 / pi as single-precision arithmetic gives it.
constexpr float kRadiansToDegrees = 57.295776f;

// A fb_face_expression list counts as one of the two weight sets only by its length, 70 or 52; any
// other length is treated as neither.
constexpr std::size_t kFace2FbWeights = 70;
constexpr std::size_t kFacePicoWeights = 52;

SocketAddress loopback(std::uint16_t port) {
  return SocketAddress{IpAddress::v4(127, 0, 0, 1), port};
}

// Pitch and yaw in degrees from the intrinsic X-Y-Z angles of a gaze.
std::pair<float, float> pitch_yaw(const orvo::Pose& gaze) {
  // The X and Y angles, negated and converted, become pitch and yaw; the Z angle is unused. A gaze
  // turned 0.1 rad about X gives a pitch of about -5.73.
  const orvo::Vec3 angles = orvo::euler_xyz(gaze.orientation);
  return {-angles.x * kRadiansToDegrees, -angles.y * kRadiansToDegrees};
}

// Null unless the list is present with exactly `size` entries, so callers may index it below that
// size without further checks.
const std::vector<float>* weights_of_size(const std::optional<std::vector<float>>& list, std::size_t size) {
  return list && list->size() == size ? &*list : nullptr;
}

// A reading of the eyes-closed amount, from the first source in order of preference that has it:
// the 70-weight set, the HTC eye list (only when long enough to hold the value), the 52-weight set.
std::optional<float> eye_closed_value(const FaceData& face, std::size_t face2fb_index, std::size_t htc_index,
                                      std::size_t pico_index) {
  if (const auto* fb = weights_of_size(face.fb_face_expression, kFace2FbWeights)) return (*fb)[face2fb_index];
  // The size check guards the index directly, since the HTC list has no fixed length.
  if (face.htc_eye_expression && face.htc_eye_expression->size() > htc_index)
    return (*face.htc_eye_expression)[htc_index];
  if (const auto* pico = weights_of_size(face.fb_face_expression, kFacePicoWeights))
    return (*pico)[pico_index];
  return std::nullopt;
}

void append_block(std::vector<std::uint8_t>& packet, std::string_view tag, std::span<const float> values) {
  // The tag is cut or zero-padded to 8 bytes: "EyesQuat" fills them exactly, and "Face2Fb" gets
  // one zero.
  std::array<std::uint8_t, 8> padded{};
  std::memcpy(padded.data(), tag.data(), std::min(tag.size(), padded.size()));
  packet.insert(packet.end(), padded.begin(), padded.end());
  for (const float value : values) {
    // Written little-endian byte by byte whatever the host order. For example, 1.0f, with bits
    // 0x3F800000, becomes 00 00 80 3F.
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i, bits >>= 8) packet.push_back(static_cast<std::uint8_t>(bits & 0xff));
  }
}

// Quaternion parts in x, y, z, w order, as the gaze blocks carry them.
std::array<float, 4> components(const orvo::Quat& q) {
  return {q.x, q.y, q.z, q.w};
}

// The first IPv4 address of `host`, a dotted address or a name.
orvo::Result<IpAddress> resolve_v4(const std::string& host) {
  // Only IPv4 datagram results are requested, and the first one returned is used.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
    return std::unexpected(orvo::Error("Cannot resolve \"" + host + "\": " + ::gai_strerror(rc)));
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::array<std::uint8_t, 4> octets{};
  // s_addr is already in network order, so its bytes are the octets in order. The list is freed
  // only after the address is copied out.
  std::memcpy(octets.data(), &address->sin_addr.s_addr, octets.size());
  ::freeaddrinfo(found);
  return IpAddress::v4(octets);
}

}  // namespace

orvo::Result<std::shared_ptr<LocalOscSocket>> LocalOscSocket::bind(std::uint16_t local_port) {
  // Bound on loopback at the given port; a bind failure is returned as an Error, and no socket
  // object is made.
  auto socket = orvo_sockets::UdpSocket::bind(loopback(local_port));
  if (!socket) return std::unexpected(orvo::Error(socket.error()));
  return std::make_shared<LocalOscSocket>(std::move(*socket));
}

void LocalOscSocket::send(std::span<const std::uint8_t> datagram, std::uint16_t port) const {
  (void)socket_.send_to(datagram, loopback(port));
}

std::vector<OscMessage> eye_osc_messages(const FaceData& face) {
  std::vector<OscMessage> messages;
  const auto& [left, right] = face.eye_gazes;
  // Two gazes give one four-value message, left then right. A single gaze gives a centre message
  // from whichever eye is present. No gaze gives no gaze message.
  if (left && right) {
    const auto [left_pitch, left_yaw] = pitch_yaw(*left);
    const auto [right_pitch, right_yaw] = pitch_yaw(*right);
    messages.push_back({"/tracking/eye/LeftRightPitchYaw", {left_pitch, left_yaw, right_pitch, right_yaw}});
  } else if (left || right) {
    const auto [pitch, yaw] = pitch_yaw(left ? *left : *right);
    messages.push_back({"/tracking/eye/CenterPitchYaw", {pitch, yaw}});
  }

  // Two readings from different weight indices per source. When both exist they are averaged, else
  // the one present is sent: 0.2 and 0.6 give 0.4, 0.6 alone gives 0.6, and neither sends no
  // eyes-closed message.
  const auto a = eye_closed_value(face, 12, 0, 28);
  const auto b = eye_closed_value(face, 13, 2, 38);
  if (a || b) {
    const float closed = a && b ? (*a + *b) / 2.0f : a ? *a : *b;
    messages.push_back({"/tracking/eye/EyesClosedAmount", {closed}});
  }
  return messages;
}

void append_vrcft_packet(std::vector<std::uint8_t>& packet, const FaceData& face) {
  const auto& [left, right] = face.eye_gazes;
  // Both gazes go as one 8-float EyesQuat block, left quaternion first.
  if (left && right) {
    const auto l = components(left->orientation);
    const auto r = components(right->orientation);
    const std::array<float, 8> both = {l[0], l[1], l[2], l[3], r[0], r[1], r[2], r[3]};
    append_block(packet, "EyesQuat", both);
  } else if (left) {
    append_block(packet, "CombQuat", components(left->orientation));
  }
  // At most one of Face2Fb and FacePico is appended, since the one list has a single length.
  if (const auto* fb = weights_of_size(face.fb_face_expression, kFace2FbWeights))
    append_block(packet, "Face2Fb", *fb);
  if (const auto* pico = weights_of_size(face.fb_face_expression, kFacePicoWeights))
    append_block(packet, "FacePico", *pico);
  // The HTC lists are sent at whatever length they arrived with.
  if (face.htc_eye_expression) append_block(packet, "EyesHtc", *face.htc_eye_expression);
  if (face.htc_lip_expression) append_block(packet, "LipHtc", *face.htc_lip_expression);
}

FaceTrackingSink::FaceTrackingSink(ss::FaceTrackingSinkConfig config, std::shared_ptr<LocalOscSocket> socket)
    : config_(std::move(config)), socket_(std::move(socket)) {
  const auto* eye_osc = std::get_if<ss::FaceTrackingSinkConfig::VrchatEyeOsc>(&config_.value);
  // Any config other than the eye OSC one sends the binary packet to VRCFT_PORT.
  port_ = eye_osc != nullptr ? eye_osc->value.port : VRCFT_PORT;
}

void FaceTrackingSink::send_tracking(const FaceData& face) {
  if (std::holds_alternative<ss::FaceTrackingSinkConfig::VrchatEyeOsc>(config_.value)) {
    for (const auto& message : eye_osc_messages(face)) socket_->send(encode_osc(message), port_);
    return;
  }
  // The buffer is reused across samples; clearing it keeps its capacity.
  packet_buffer_.clear();
  append_vrcft_packet(packet_buffer_, face);
  // Sent also when empty: the consumer sees every sample.
  socket_->send(packet_buffer_, port_);
}

BodyTrackingSink::BodyTrackingSink(ss::BodyTrackingSinkConfig config, std::shared_ptr<LocalOscSocket> socket)
    : socket_(std::move(socket)) {
  // Other sink kinds leave port_ empty, which makes send_tracking send nothing.
  if (const auto* osc = std::get_if<ss::BodyTrackingSinkConfig::VrchatBodyOsc>(&config.value))
    port_ = osc->value.port;
}

bool BodyTrackingSink::sends_osc(const ss::BodyTrackingSinkConfig& config) {
  return std::holds_alternative<ss::BodyTrackingSinkConfig::VrchatBodyOsc>(config.value);
}

void BodyTrackingSink::send_tracking(const DeviceMotions& device_motions) {
  // Also returns when no socket was given. Each message goes as its own datagram.
  if (!port_ || !socket_) return;
  for (const auto& message : body_tracking_messages(device_motions))
    socket_->send(encode_osc(message), *port_);
}

orvo::Result<VMCSink> VMCSink::create(const ss::VMCConfig& config) {
  // Binds any local address on a port the system picks. Connecting then fixes the destination, so
  // send needs no address.
  auto socket = orvo_sockets::UdpSocket::bind(SocketAddress{IpAddress::v4(0, 0, 0, 0), 0});
  if (!socket) return std::unexpected(orvo::Error(socket.error()));
  auto host = resolve_v4(config.host);
  // A failure at binding, resolving or connecting is returned as an error, and no sink is made.
  if (!host) return std::unexpected(std::move(host.error()));
  if (auto connected = socket->connect(SocketAddress{*host, config.port}); !connected)
    return std::unexpected(orvo::Error(connected.error()));
  return VMCSink(std::move(*socket));
}

void VMCSink::send(const std::vector<OscMessage>& messages) {
  // One datagram per message; failed sends are ignored.
  for (const auto& message : messages) (void)socket_.send(encode_osc(message));
}

void VMCSink::send_hand_tracking(HandType hand, const HandSkeleton& skeleton, bool orientation_correction) {
  // Both send methods only build the messages elsewhere and pass them to send.
  send(vmc_hand_messages(hand, skeleton, orientation_correction));
}

void VMCSink::send_tracking(const DeviceMotions& device_motions, bool orientation_correction) {
  send(vmc_tracking_messages(device_motions, orientation_correction));
}

}  // namespace orvo_tracking
