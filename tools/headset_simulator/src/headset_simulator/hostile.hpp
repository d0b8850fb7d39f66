#pragma once

// What a hostile headset or a noisy network sends, built here so that tests of the engine's
// defences speak the protocol from outside as any peer would. The simulator sends the stream-level
// inputs itself when its options ask for them (`SimulatorOptions::far_shards`,
// `undecodable_tracking`); the handshake-level ones are plain options (a huge display name,
// capability flags with an out-of-range gamma, odd refresh rates); the discovery datagrams go out
// through any UDP socket.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace headset_simulator::hostile {

using Bytes = std::vector<std::uint8_t>;

// One shard of `stream` for each of `packets` packets (indices from `first_index`), each naming the
// last shard a packet of the largest allowed size has, so that a receiver that believes headers
// would make room for that whole packet.
std::vector<Bytes> far_shards(std::uint16_t stream, std::uint32_t packets, std::size_t max_packet_size,
                              std::uint32_t first_index = 0x8000'0000u);

// Packet data that does not decode as a tracking header (a time past the largest duration).
Bytes undecodable_tracking();

// An announcement whose host name is not UTF-8.
Bytes announcement_not_utf8(std::uint64_t protocol_id);

// `count` announcements of distinct names ("<prefix>0", "<prefix>1", ...), as one burst sends them.
std::vector<Bytes> announcement_burst(std::uint64_t protocol_id, std::string_view prefix, std::size_t count);

}  // namespace headset_simulator::hostile
