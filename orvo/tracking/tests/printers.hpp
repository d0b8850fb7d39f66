/*
 * Gives GoogleTest readable printers for button entries and binding targets, so a failed
 * comparison prints paths and values rather than raw bytes. Each PrintTo sits in the namespace of
 * its type so that GoogleTest finds it through argument-dependent lookup. Both printers share one
 * helper that turns an input id into its path.
 */
#pragma once

// Readable failure messages for the values the server core tests compare.

#include <ostream>
#include <variant>

#include "orvo/common/inputs.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/tracking/button_mapping.hpp"

namespace orvo_test_print {
// Looks the id up in BUTTON_INFO and prints its path; an id that is not in the table is printed as
// the bare number.
inline void id(std::uint64_t value, std::ostream* os) {
  const auto info = orvo::BUTTON_INFO->find(value);
  if (info != orvo::BUTTON_INFO->end())
    *os << info->second.path;
  else
    *os << value;
}
}  // namespace orvo_test_print

namespace orvo_packets {
inline void PrintTo(const ButtonEntry& entry, std::ostream* os) {
  orvo_test_print::id(entry.path_id, os);
  // A value is either Binary or Scalar: anything that is not Binary is read as Scalar.
  if (const auto* b = std::get_if<ButtonValue::Binary>(&entry.value.value))
    *os << " = " << (b->value ? "true" : "false");
  else
    *os << " = " << std::get<ButtonValue::Scalar>(entry.value.value).value;
}
}  // namespace orvo_packets

namespace orvo_tracking {
// Prints the mapping kind with its parameters, then the destination path. The trailing
// "(conditional)" appears only when the target has binary conditions.
inline void PrintTo(const BindingTarget& target, std::ostream* os) {
  using M = orvo_session::settings::ButtonMappingType;
  *os << "{";
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // The final else covers every remaining mapping alternative and prints its min..max range.
        if constexpr (std::is_same_v<T, M::Passthrough>)
          *os << "passthrough";
        else if constexpr (std::is_same_v<T, M::HysteresisThreshold>)
          *os << "hysteresis " << m.value.value << "+-" << m.value.deviation;
        else if constexpr (std::is_same_v<T, M::BinaryToScalar>)
          *os << "binary_to_scalar " << m.value.off << "/" << m.value.on;
        else
          *os << "remap " << m.value.min << ".." << m.value.max;
      },
      target.mapping_type.value);
  *os << " -> ";
  orvo_test_print::id(target.destination, os);
  *os << (target.binary_conditions.empty() ? "}" : " (conditional)}");
}
}  // namespace orvo_tracking
