#pragma once

// What a header that declares types includes. Types are declared in a section list (a `.def`
// file, see README.md); the header of the section expands it with declare_section.hpp, and the
// section's source with define_section.hpp. This header brings the words used in lists (Doc,
// Slider, flags, Switch, Dictionary) and the descriptions of the generic shapes; it includes no
// JSON header.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvo/record/doc.hpp"
#include "orvo/record/type_info.hpp"
#include "orvo/record/wrappers.hpp"

namespace orvo::record {

// A declared type by name, for tools that look types up (tools/settings_probe).
struct NamedType {
  std::string_view name;
  InfoFn info = nullptr;
  void* (*make)() = nullptr;      // a new value (new T{})
  void (*drop)(void*) = nullptr;  // deletes what make gave
};

template <class... T>
struct variant_of;
template <class... T>
struct variant_of<void, T...> {
  using type = std::variant<T...>;
};
template <class... T>
using variant_t = typename variant_of<T...>::type;

}  // namespace orvo::record

#define ORVO_CAT_(a, b) a##b
#define ORVO_CAT(a, b) ORVO_CAT_(a, b)
