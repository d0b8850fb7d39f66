#pragma once

#include <string_view>

#include "orvo/record/type_info.hpp"

namespace orvo {

// The declared name of a value of a choice without data ("Streaming"); empty for a number that
// names no variant.
template <class E>
requires std::is_enum_v<E> && record::Declared<E> std::string_view enum_name(E value) {
  for (const auto& variant : record::type_info<E>().variants)
    if (variant.number == static_cast<std::int64_t>(value)) return variant.name;
  return {};
}

}  // namespace orvo
