/*
 * Declares the control socket's packet types from the control section file. The aliases and the
 * forward declaration come first because those declarations refer to them. Also declares the
 * reader for a reserved client packet's JSON.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/primitives.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/protocol_values/video_frame.hpp"
#include "orvo/record/declare.hpp"

namespace orvo_packets {

using Bytes = std::vector<std::uint8_t>;
using orvo::Fov;
using orvo::LogSeverity;
using orvo_net::IpAddress;
using orvo_protocol_values::CodecType;
using FovPair = std::array<Fov, 2>;
using orvo::record::Set;
// Forward-declared so that the alias below can name it before the section include declares it.
struct ViewsConfig;
using ViewsConfigData = ViewsConfig;  // the variant of the same name

#define ORVO_SECTION_FILE "orvo/packets/control.def"
#define ORVO_SECTION_NAME control
#include "orvo/record/declare_section.hpp"

// Reads the JSON of a ClientControlPacket::Reserved.
orvo::Result<ReservedClientControlPacket> read_reserved_packet(std::string_view json);

}  // namespace orvo_packets
