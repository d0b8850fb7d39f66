#pragma once

// The headset's message naming a controller of its own by the inputs it has, as the engine's tests
// send it.

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/packets/control.hpp"

namespace orvo_server_core::testing {

inline orvo_packets::ClientControlPacket custom_profile(std::uint64_t device_id,
                                                        const std::vector<std::uint64_t>& input_ids) {
  std::string list;
  for (const std::uint64_t id : input_ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  return orvo_packets::ClientControlPacket{orvo_packets::ClientControlPacket::Reserved{
      R"({"CustomInteractionProfile":{"device_id":)" + std::to_string(device_id) + R"(,"input_ids":[)" +
      list + "]}}"}};
}

}  // namespace orvo_server_core::testing
