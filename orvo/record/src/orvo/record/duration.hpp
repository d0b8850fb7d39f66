#pragma once

// The engine's span of time: whole seconds and the nanoseconds below one second, as the headset
// protocol and the engine's JSON records carry it.
//   JSON:    {"secs": u64, "nanos": u32}, read also from [secs, nanos]; other keys are refused
//   packets: secs as u64, then nanos as u32 (12 bytes)
// Read nanoseconds of a second or more are carried into the seconds; a carry beyond the u64 range
// fails with "overflow deserializing Duration".

#include <chrono>
#include <cstdint>
#include <string_view>

#include "orvo/record/binary.hpp"  // the forms' description needs BinaryError whole
#include "orvo/record/type_info.hpp"

namespace orvo::record {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static constexpr std::uint32_t NANOS_PER_SEC = 1'000'000'000;

  // A negative span is zero.
  static Duration from_chrono(std::chrono::nanoseconds span);
  // A span beyond the chrono range is the largest one.
  std::chrono::nanoseconds to_chrono() const;

  friend bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace orvo::record

template <>
struct orvo::record::Custom<orvo::record::Duration> {
  static constexpr std::string_view name = "Duration";
  static json::Status read(json::Source& src, Duration& out);
  static void write(json::Writer& w, const Duration& v);
  static void encode(BinaryOut& o, const Duration& v);
  static std::expected<void, BinaryError> decode(BinaryReader& in, Duration& out);
};
