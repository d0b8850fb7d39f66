#pragma once

#include <string_view>

#include "orvo/record/describe.hpp"

namespace orvo {

// The declared name of a value of a choice without data ("Streaming"); empty for a number that
// names no variant.
template <class E>
requires(record::desc_t<E>::kind == record::DescKind::EnumChoice) std::string_view enum_name(E value) {
  for (const auto& variant : record::description<E>().variants)
    if (variant.value == value) return variant.name;
  return {};
}

}  // namespace orvo
