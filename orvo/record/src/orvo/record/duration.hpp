#pragma once

// The engine's span of time: whole seconds and nanoseconds, as the headset protocol and the
// engine's JSON records carry it.
//   JSON:    {"secs": u64, "nanos": u32}, read also from [secs, nanos]; other keys are refused;
//            nanoseconds of a second or more are carried into the seconds
//   packets: secs as u64, then nanos as u32 (12 bytes), kept as read, so that a decoded packet
//            encodes back to the bytes it came from
// Either form fails with "overflow deserializing Duration" when the seconds plus the whole seconds
// in the nanoseconds pass the u64 range.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "orvo/record/binary.hpp"  // the forms' description needs BinaryError whole
#include "orvo/record/type_info.hpp"

namespace orvo::record {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000, except as read from a packet

  friend bool operator==(const Duration&, const Duration&) = default;
};

inline constexpr std::uint32_t NANOS_PER_SECOND = 1'000'000'000;

// A duration from a chrono span; a negative span is zero.
Duration duration_of(std::chrono::nanoseconds span);
// The chrono span; nanoseconds of a second or more are carried into the seconds, and a duration
// beyond the chrono range is the largest one.
std::chrono::nanoseconds to_chrono(const Duration& duration);

}  // namespace orvo::record

template <>
struct orvo::record::Custom<orvo::record::Duration> {
  static constexpr std::string_view name = "Duration";
  static json::Status read(json::Source& src, Duration& out);
  static void write(json::Writer& w, const Duration& v);
  static void encode(BinaryOut& o, const Duration& v);
  static std::expected<void, BinaryError> decode(BinaryReader& in, Duration& out);
};
