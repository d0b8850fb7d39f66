#include "orvo/packets/values.hpp"

#include <limits>

#include "orvo/record/define.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/values.def"
#define ORVO_SECTION_NAME values
#include "orvo/record/define_section.hpp"

Duration duration_of(std::chrono::nanoseconds span) {
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(span.count(), 0));
  return {.secs = count / NANOS_PER_SECOND, .nanos = static_cast<std::uint32_t>(count % NANOS_PER_SECOND)};
}

std::chrono::nanoseconds to_chrono(const Duration& duration) {
  constexpr std::uint64_t max_secs = std::numeric_limits<std::int64_t>::max() / NANOS_PER_SECOND - 1;
  const std::uint64_t secs = duration.secs + duration.nanos / NANOS_PER_SECOND;
  if (duration.secs > max_secs || secs > max_secs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(secs) + std::chrono::nanoseconds(duration.nanos % NANOS_PER_SECOND);
}

}  // namespace orvo_packets
