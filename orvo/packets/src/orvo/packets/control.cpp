#include "orvo/packets/control.hpp"

#include <algorithm>

#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/control.def"
#define ORVO_SECTION_NAME control
#include "orvo/record/define_section.hpp"

orvo::Result<ReservedClientControlPacket> read_reserved_packet(std::string_view json) {
  auto packet = orvo::record::from_text<ReservedClientControlPacket>(json);
  if (!packet) return std::unexpected(orvo::Error(packet.error().text()));
  if (auto* profile = std::get_if<ReservedClientControlPacket::CustomInteractionProfile>(&packet->value)) {
    auto& ids = profile->value.input_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  return std::move(*packet);
}

}  // namespace orvo_packets
