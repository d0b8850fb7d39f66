/*
 * Builds malformed or bulk protocol inputs as raw byte vectors for tests of the engine: shard
 * headers that claim a far-off packet, tracking data that does not decode, and discovery datagrams
 * made with the sockets library's discovery_datagram, one with an altered byte and the rest as a
 * burst of distinct names.
 */
#include "headset_simulator/hostile.hpp"

#include <string>

#include "orvo/sockets/discovery.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace headset_simulator::hostile {

namespace {

// Writes the low `width` bytes of the value, most significant first: 0x00012345 at width 2 gives
// 23 45.
void put_be(std::uint8_t* at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

Bytes bytes_of(const std::array<std::uint8_t, orvo_sockets::DISCOVERY_DATAGRAM_SIZE>& datagram) {
  return Bytes(datagram.begin(), datagram.end());
}

}  // namespace

std::vector<Bytes> far_shards(std::uint16_t stream, std::uint32_t packets, std::size_t max_packet_size,
                              std::uint32_t first_index) {
  // The shard count of a packet of MAX_PACKET_DATA at this shard size. Each shard carries this
  // count at offset 10 and count - 1 at offset 14, after the value at offset 0, the stream at 4
  // and the packet index at 6.
  const auto count =
      static_cast<std::uint32_t>(orvo_sockets::shard_count(orvo_sockets::MAX_PACKET_DATA, max_packet_size));
  std::vector<Bytes> shards;
  for (std::uint32_t p = 0; p < packets; ++p) {
    Bytes shard(max_packet_size, 0x5a);
    put_be(shard.data(), static_cast<std::uint32_t>(max_packet_size - 4), 4);
    put_be(shard.data() + 4, stream, 2);
    put_be(shard.data() + 6, first_index + p, 4);
    put_be(shard.data() + 10, count, 4);
    put_be(shard.data() + 14, count - 1, 4);
    shards.push_back(std::move(shard));
  }
  return shards;
}

Bytes undecodable_tracking() {
  return Bytes(32, 0xff);
}

Bytes announcement_not_utf8(std::uint64_t protocol_id) {
  auto datagram = orvo_sockets::discovery_datagram(protocol_id, "bad");
  // 0xff never occurs in valid UTF-8.
  datagram[25] = 0xff;
  return bytes_of(datagram);
}

std::vector<Bytes> announcement_burst(std::uint64_t protocol_id, std::string_view prefix, std::size_t count) {
  std::vector<Bytes> datagrams;
  for (std::size_t i = 0; i < count; ++i)
    datagrams.push_back(
        bytes_of(orvo_sockets::discovery_datagram(protocol_id, std::string(prefix) + std::to_string(i))));
  return datagrams;
}

}  // namespace headset_simulator::hostile
