/*
 * Defines the types declared in the control section, and reads a reserved client packet from JSON
 * text, rewording any failure as an orvo::Error with the record layer's error text.
 */
#include "orvo/packets/control.hpp"

#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/control.def"
#define ORVO_SECTION_NAME control
#include "orvo/record/define_section.hpp"

orvo::Result<ReservedClientControlPacket> read_reserved_packet(std::string_view json) {
  auto packet = orvo::record::from_text<ReservedClientControlPacket>(json);
  if (!packet) return std::unexpected(orvo::Error(packet.error().text()));
  return std::move(*packet);
}

}  // namespace orvo_packets
