/*
 * Reads and writes Duration in its two JSON forms and its packet form, and converts it to and from
 * std::chrono::nanoseconds. The JSON reader accepts an object keyed by name or by index, or a
 * two-element array. It gathers both fields into optionals, then checks presence, then overflow,
 * and only then carries whole seconds out of the nanoseconds. The writer always emits the named
 * object form. The packet decoder uses the same overflow check through fits, but stores both
 * fields unchanged, and on any failure rewinds the reader to where the duration began.
 */
#include "orvo/record/duration.hpp"

#include <limits>
#include <optional>
#include <string>

#include "orvo/json/source.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/codec.hpp"

namespace orvo::record {

namespace {

// Shared by the JSON reader and the packet decoder, so both forms fail with the same text.
constexpr std::string_view OVERFLOW_TEXT = "overflow deserializing Duration";

// Whether the seconds plus the whole seconds in the nanoseconds fit 64 bits.
bool fits(std::uint64_t secs, std::uint32_t nanos) {
  // Subtracting from the maximum instead of adding to secs keeps the test from wrapping. Since
  // nanos is a u32, the carry is at most 4: secs = UINT64_MAX - 3 with nanos = 4,000,000,000
  // fails.
  return secs <= std::numeric_limits<std::uint64_t>::max() - nanos / NANOS_PER_SECOND;
}

// On failure the error is placed under the key, so the message names "secs", "nanos", "[0]" or
// "[1]".
json::Status read_field(json::Source& src, std::string_view key, auto& field) {
  auto status = read_value(src, &field, type_info<std::remove_reference_t<decltype(field)>>());
  if (!status) status.error().under(key);
  return status;
}

}  // namespace

Duration duration_of(std::chrono::nanoseconds span) {
  // Clamping before the unsigned cast keeps -1 ns from wrapping to a huge count. For example,
  // 1,500,000,000 ns gives {1, 500,000,000}.
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(span.count(), 0));
  return {count / NANOS_PER_SECOND, static_cast<std::uint32_t>(count % NANOS_PER_SECOND)};
}

std::chrono::nanoseconds to_chrono(const Duration& duration) {
  // The result is 9,223,372,035 seconds. One second of margin is needed because 9,223,372,036
  // seconds plus 999,999,999 ns would pass the int64 maximum.
  constexpr std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / NANOS_PER_SECOND - 1;
  // Tested before adding the carry, so the sum below cannot wrap.
  if (duration.secs > max_secs) return std::chrono::nanoseconds::max();
  const std::uint64_t secs = duration.secs + duration.nanos / NANOS_PER_SECOND;
  if (secs > max_secs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(secs)) +
         std::chrono::nanoseconds(duration.nanos % NANOS_PER_SECOND);
}

json::Status Custom<Duration>::read(json::Source& src, Duration& out) {
  std::optional<std::uint64_t> secs;
  std::optional<std::uint32_t> nanos;
  // Peeking does not consume, so the chosen branch can still open the object or array.
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());

  if (*kind == json::Kind::Object) {
    ORVO_JSON_TRY(src.begin_object());
    for (;;) {
      auto key = src.next_key("field identifier");
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const json::Key& k = **key;
      // An index key stands for a field by position, as in the array form: 0 is secs and 1 is
      // nanos.
      const bool is_secs = k.is_index ? k.index == 0 : k.text == "secs";
      const bool is_nanos = k.is_index ? k.index == 1 : k.text == "nanos";
      if (is_secs) {
        // Tested before emplace, which would otherwise overwrite the first value.
        if (secs) return std::unexpected(src.error("duplicate field `secs`"));
        ORVO_JSON_TRY(read_field(src, "secs", secs.emplace()));
      } else if (is_nanos) {
        if (nanos) return std::unexpected(src.error("duplicate field `nanos`"));
        ORVO_JSON_TRY(read_field(src, "nanos", nanos.emplace()));
      } else {
        const std::string shown = k.is_index ? std::to_string(k.index) : json::shorten(k.text);
        return std::unexpected(src.error("unknown field `" + shown + "`, expected `secs` or `nanos`"));
      }
    }
    ORVO_JSON_TRY(src.end_object());
    // Presence is checked only after the object closes, so an unknown or duplicate key is reported
    // first.
    if (!secs) return std::unexpected(src.error("missing field `secs`"));
    if (!nanos) return std::unexpected(src.error("missing field `nanos`"));
  } else if (*kind == json::Kind::Array) {
    ORVO_JSON_TRY(src.begin_array());
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      // With fewer than two elements the array is closed and the count read is reported. For
      // example, [5] gives "invalid length 1, expected struct Duration".
      if (!*more) {
        ORVO_JSON_TRY(src.end_array());
        return std::unexpected(
            src.error("invalid length " + std::to_string(i) + ", expected struct Duration"));
      }
      if (i == 0)
        ORVO_JSON_TRY(read_field(src, "[0]", secs.emplace()));
      else
        ORVO_JSON_TRY(read_field(src, "[1]", nanos.emplace()));
    }
    ORVO_JSON_TRY(src.end_array_exact(2));
  } else {
    return std::unexpected(src.invalid_type("struct Duration"));
  }
  // Both optionals are set here, because every path that leaves one empty has already returned.
  if (!fits(*secs, *nanos)) return std::unexpected(src.error(std::string(OVERFLOW_TEXT)));
  // For example, {5, 1,500,000,000} becomes {6, 500,000,000}.
  out = {*secs + *nanos / NANOS_PER_SECOND, *nanos % NANOS_PER_SECOND};
  return {};
}

// Always writes the object form with names, even for a value that was read from an array.
void Custom<Duration>::write(json::Writer& w, const Duration& v) {
  w.begin_object();
  w.key("secs");
  w.u64(v.secs);
  w.key("nanos");
  w.u64(v.nanos);
  w.end_object();
}

void Custom<Duration>::encode(BinaryOut& o, const Duration& v) {
  o.u64(v.secs);
  o.u32(v.nanos);
}

std::expected<void, BinaryError> Custom<Duration>::decode(BinaryReader& in, Duration& out) {
  // Kept so that every failure leaves the reader where this duration began.
  const std::size_t start = in.position();
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  // Short data names the duration as a record of two fields would.
  auto short_data = [&](BinaryStatus status, std::size_t read) {
    in.rewind(start);
    status.error().record = "Duration";
    status.error().fields = 2;
    // This is the count of fields fully read before the data ran short: 0 when secs failed, 1 when
    // nanos failed.
    status.error().fields_read = read;
    return status;
  };
  if (auto status = in.u64(secs); !status) return short_data(status, 0);
  if (auto status = in.u32(nanos); !status) return short_data(status, 1);
  // Overflow is refused, but nanos is not normalized, so encode writes back the same 12 bytes.
  if (!fits(secs, nanos)) {
    in.rewind(start);
    return std::unexpected(BinaryError{BinaryErrorKind::InvalidValue, std::string(OVERFLOW_TEXT)});
  }
  out = {secs, nanos};
  return {};
}

}  // namespace orvo::record
