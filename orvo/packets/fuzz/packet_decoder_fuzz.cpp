// The packet decoder against arbitrary bytes from the peer: every message and header type is read
// from the input; what decodes must encode to exactly the bytes it was read from, and the values
// the engine looks into further (capabilities, reserved JSON) go through those steps too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "orvo/packets/codec.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/packets/stream_headers.hpp"

namespace {

using namespace orvo_packets;

template <class T>
const T* read_back(std::span<const std::uint8_t> input, std::optional<T>& out) {
  std::span<const std::uint8_t> rest = input;
  auto value = decode_prefix<T>(rest);
  if (!value) return nullptr;
  const Bytes again = encode(*value);
  const std::size_t used = input.size() - rest.size();
  if (again.size() != used || encoded_size(*value) != used || std::memcmp(again.data(), input.data(), used) != 0)
    __builtin_trap();
  out = std::move(*value);
  return &*out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  std::optional<ClientConnectionResult> hello;
  if (auto* r = read_back(input, hello)) {
    if (auto* accepted = std::get_if<ClientConnectionResult::ConnectionAccepted>(&r->value)) {
      if (accepted->value.streaming_capabilities)
        (void)decode_video_streaming_capabilities(*accepted->value.streaming_capabilities);
    }
  }
  std::optional<ClientControlPacket> control;
  if (auto* r = read_back(input, control)) {
    if (auto* reserved = std::get_if<ClientControlPacket::Reserved>(&r->value)) (void)read_reserved_packet(reserved->value);
  }
  std::optional<ServerControlPacket> server;
  read_back(input, server);
  std::optional<StreamConfigPacket> config;
  read_back(input, config);
  std::optional<Tracking> tracking;
  read_back(input, tracking);
  std::optional<ClientStatistics> statistics;
  read_back(input, statistics);
  std::optional<VideoPacketHeader> video;
  read_back(input, video);
  std::optional<Haptics> haptics;
  read_back(input, haptics);
  std::optional<RealTimeConfig> real_time;
  read_back(input, real_time);
  return 0;
}
