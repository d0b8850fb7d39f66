/*
 * Implements the hand-written record forms of IpAddress. Its JSON form is its text notation, and
 * its packet form is a u32 family index followed by 4 or 16 octets. decode reads the index,
 * refuses any value above 1 with an InvalidVariantIndex error naming IpAddr, and otherwise reads
 * the octets for that family.
 */
#include "orvo/net/ip_address_forms.hpp"

#include <array>
#include <string>

#include "orvo/json/source.hpp"
#include "orvo/json/writer.hpp"

namespace orvo::record {

using orvo_net::IpAddress;

json::Status Custom<IpAddress>::read(json::Source& src, IpAddress& out) {
  std::string text;
  ORVO_JSON_TRY(src.read_string(text, "IP address"));
  auto address = IpAddress::parse(text);
  // The error is built by the source, which adds its current position.
  if (!address) return std::unexpected(src.error("invalid IP address syntax"));
  out = *address;
  return {};
}

void Custom<IpAddress>::write(json::Writer& w, const IpAddress& v) {
  w.string(v.to_string());
}

void Custom<IpAddress>::encode(BinaryOut& o, const IpAddress& v) {
  o.u32(v.is_v4() ? 0 : 1);
  o.raw(v.octets().data(), v.is_v4() ? 4 : 16);
}

std::expected<void, BinaryError> Custom<IpAddress>::decode(BinaryReader& in, IpAddress& out) {
  const std::size_t start = in.position();
  std::uint32_t position = 0;
  if (auto status = in.u32(position); !status) return status;
  if (position > 1) {
    // The reader is put back at the start of the index before the error is returned.
    in.rewind(start);
    return std::unexpected(BinaryError{
        .kind = BinaryErrorKind::InvalidVariantIndex,
        .message = "invalid variant index " + std::to_string(position) + " of enum IpAddr, expected below 2",
        .what = std::string(name),
        .found = position,
        .allowed = 2});
  }
  std::array<std::uint8_t, 16> octets{};
  if (auto status = in.raw(octets.data(), position == 0 ? 4 : 16); !status) return status;
  out = position == 0 ? IpAddress::v4({octets[0], octets[1], octets[2], octets[3]}) : IpAddress::v6(octets);
  return {};
}

}  // namespace orvo::record
