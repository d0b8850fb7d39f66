#pragma once

// Helpers for define_section.hpp: the descriptions of declared types, built in their section's
// source. Nothing here is used elsewhere.

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/record/declare.hpp"

namespace orvo::record::define {

// The lists end with an empty entry, so that a type without fields or variants needs no special
// case.
template <class T, std::size_t N>
std::span<const T> listed(const T (&entries)[N]) {
  return std::span<const T>(entries, N - 1);
}

template <class Data>
constexpr InfoFn data_fn() {
  if constexpr (std::is_void_v<Data> || std::is_same_v<Data, NoData>)
    return nullptr;
  else
    return &type_info_fn<Data>;
}

// The data of the alternative a choice holds, or null for a variant without data.
template <class Alt>
void* data_of(Alt& alt) {
  if constexpr (requires { alt.value; })
    return &alt.value;
  else
    return nullptr;
}

template <class C>
TypeInfo choice(std::string_view name, std::span<const VariantInfo> variants, ChoiceDoc doc, InfoFn stored) {
  using V = decltype(C::value);
  return TypeInfo{
      .shape = Shape::Choice,
      .name = name,
      .variants = variants,
      .gui = doc.gui,
      .tag = doc.tag,
      .content = doc.content,
      .variant_arrays = doc.variant_arrays,
      .stored = stored,
      .index = [](const void* p) { return static_cast<const C*>(p)->value.index(); },
      .select = [](void* p, std::size_t i) -> void* {
        V& v = static_cast<C*>(p)->value;
        void* data = nullptr;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)((i == I ? (data = data_of(v.template emplace<I>()), true) : false) || ...);
        }
        (std::make_index_sequence<std::variant_size_v<V>>{});
        return data;
      },
      .current = [](const void* p) -> const void* {
        return std::visit([](auto& alt) -> const void* { return data_of(alt); },
                          const_cast<V&>(static_cast<const C*>(p)->value));
      },
  };
}

template <class E>
TypeInfo enumeration(Shape shape, std::string_view name, std::span<const VariantInfo> variants, ChoiceDoc doc,
                     InfoFn stored) {
  return TypeInfo{
      .shape = shape,
      .name = name,
      .width = sizeof(E),
      .is_signed = std::is_signed_v<std::underlying_type_t<E>>,
      .variants = variants,
      .gui = doc.gui,
      .stored = stored,
      .stored_form = shape == Shape::VariantEnum,
      .load = [](const void* p) { return static_cast<std::int64_t>(*static_cast<const E*>(p)); },
      .store = [](void* p, std::int64_t v) { *static_cast<E*>(p) = static_cast<E>(v); },
  };
}

// The twin of a choice keeps a member for each variant with data, then "variant".
inline std::vector<FieldInfo> with_data(std::span<const FieldInfo> fields) {
  std::vector<FieldInfo> kept;
  for (const FieldInfo& f : fields)
    if (f.type) kept.push_back(f);
  return kept;
}

template <class T>
NamedType named(std::string_view name) {
  return {name, &type_info_fn<T>, [] -> void* { return new T{}; },
          [](void* p) { delete static_cast<T*>(p); }};
}

}  // namespace orvo::record::define
