#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvo/record/schema.hpp"
#include "orvo/record/wrappers.hpp"

namespace orvo::record {

// Flags of a schema entry, combined with |.
enum Flags : unsigned {
  no_flags = 0,
  steamvr_restart = 1u << 0,  // "steamvr-restart": a change needs a restart of the VR runtime
  hidden = 1u << 1,           // "hidden"
  real_time = 1u << 2,        // "real-time"
};
constexpr Flags operator|(Flags a, Flags b) {
  return Flags(unsigned(a) | unsigned(b));
}

// What a declaration says about one field or variant for the schema: display texts, flags, and
// for numbers the editor control and suffix. Written with designated initializers in the
// declaration: `.display_name = "Preferred FPS", .flags = steamvr_restart, .slider = Slider{...}`.
struct Doc {
  std::string_view display_name{};
  std::string_view help{};
  std::string_view notice{};
  Flags flags = no_flags;
  std::optional<Slider> slider{};
  std::string_view suffix{};
};

// What a declaration says about a whole choice.
struct ChoiceDoc {
  std::optional<ChoiceGui> gui{};
};

enum class DescKind { Record, EnumChoice, VariantEnum, DataChoice };

// A field of a record as read and written: key, member, and the schema doc of the entry.
template <class C, class M>
struct Field {
  using type = M;
  std::string_view name;
  M C::*member;
  Doc doc{};
};

// A field of a runtime record, which also knows where its stored twin keeps the same setting.
template <class C, class M, class SC, class SM>
struct TwinField {
  using type = M;
  std::string_view name;
  M C::*member;
  SM SC::*stored;
  Doc doc{};
};

// A record: its name for error texts ("struct Name"), its fields in declaration order, and for a
// runtime record the stored twin (`Stored`), for a stored twin the runtime record (`Runtime`).
template <class T, class Fields, class Stored = void, class Runtime = void>
struct RecordDesc {
  static constexpr DescKind kind = DescKind::Record;
  using type = T;
  using stored = Stored;
  using runtime = Runtime;
  std::string_view name;
  Fields fields;
  bool collapsible = false;
  bool struct_variant = false;  // the data of a record variant: object form only
};

template <class E>
struct EnumVariant {
  std::string_view name;
  E value;
  Doc doc{};
};

// A choice whose variants carry no data: a closed enumeration with the choice's own numbers.
template <class E, class Stored, std::size_t N>
struct EnumChoiceDesc {
  static constexpr DescKind kind = DescKind::EnumChoice;
  using type = E;
  using stored = Stored;
  std::string_view name;
  std::array<EnumVariant<E>, N> variants;
  ChoiceDoc doc{};
};

// The variant enum of a choice: variant names, held as positions 0 to N-1.
template <class E, std::size_t N>
struct VariantEnumDesc {
  static constexpr DescKind kind = DescKind::VariantEnum;
  using type = E;
  std::array<std::string_view, N> names;
};

// One variant of a choice with data. `Alt` is the runtime alternative; `stored` the member of the
// stored twin that keeps this variant's data (a NoData member for a variant without data).
template <class Alt, class Data, class SC, class SM>
struct DataVariant {
  using alternative = Alt;
  using data = Data;  // void for a variant without data
  std::string_view name;
  SM SC::*stored;
  Doc doc{};
};

template <class T, class Stored, class Variants>
struct DataChoiceDesc {
  static constexpr DescKind kind = DescKind::DataChoice;
  using type = T;
  using stored = Stored;
  std::string_view name;
  Variants variants;
  ChoiceDoc doc{};
};

// ---- finding descriptions -------------------------------------------------------------------

// Declared types (and the generic wrappers below) are described by an `orvo_describe` function
// found by argument-dependent lookup.
template <class T>
concept Described = requires {
  orvo_describe(std::type_identity<T>{});
};

template <Described T>
using desc_t = decltype(orvo_describe(std::type_identity<T>{}));

template <Described T>
const desc_t<T>& description() {
  static const desc_t<T> d = orvo_describe(std::type_identity<T>{});
  return d;
}

// ---- helpers used by the declaration macros ---------------------------------------------------

struct FieldsBegin {};
inline constexpr FieldsBegin fields_begin{};

template <class... F>
constexpr std::tuple<F...> field_list(FieldsBegin, F... fields) {
  return std::tuple<F...>{fields...};
}

template <class T>
constexpr auto drop_no_data(const T& field) {
  if constexpr (std::is_same_v<typename T::type, NoData>)
    return std::tuple<>{};
  else
    return std::tuple<T>{field};
}

// The stored fields of a choice's twin: the data members of the variants that carry data, then
// "variant".
template <class... F>
constexpr auto data_fields(FieldsBegin, F... fields) {
  return std::tuple_cat(drop_no_data(fields)...);
}

template <class Tuple, class F>
constexpr void for_each(const Tuple& t, F&& f) {
  std::apply([&](const auto&... e) { (f(e), ...); }, t);
}

// Calls f on element i of a tuple chosen at run time.
template <class Tuple, class F>
constexpr void visit_at(const Tuple& t, std::size_t i, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((i == I ? (f(std::get<I>(t)), true) : false) || ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// ---- the generic wrappers are records too ---------------------------------------------------

template <class T>
auto orvo_describe(std::type_identity<SwitchDefault<T>>) {
  using S = SwitchDefault<T>;
  return RecordDesc<S, std::tuple<Field<S, bool>, Field<S, T>>>{
      "SwitchDefault", {{"enabled", &S::enabled}, {"content", &S::content}}};
}

template <class T>
auto orvo_describe(std::type_identity<OptionalDefault<T>>) {
  using S = OptionalDefault<T>;
  return RecordDesc<S, std::tuple<Field<S, bool>, Field<S, T>>>{"OptionalDefault",
                                                                {{"set", &S::set}, {"content", &S::content}}};
}

template <class T, std::size_t N>
auto orvo_describe(std::type_identity<ArrayDefault<T, N>>) {
  using S = ArrayDefault<T, N>;
  return RecordDesc<S, std::tuple<Field<S, bool>, Field<S, std::array<T, N>>>>{
      "ArrayDefault", {{"gui_collapsed", &S::gui_collapsed}, {"content", &S::content}}};
}

template <class T>
auto orvo_describe(std::type_identity<VectorDefault<T>>) {
  using S = VectorDefault<T>;
  return RecordDesc<S, std::tuple<Field<S, bool>, Field<S, T>, Field<S, std::vector<T>>>>{
      "VectorDefault",
      {{"gui_collapsed", &S::gui_collapsed}, {"element", &S::element}, {"content", &S::content}}};
}

template <class T>
auto orvo_describe(std::type_identity<DictionaryDefault<T>>) {
  using S = DictionaryDefault<T>;
  return RecordDesc<S,
                    std::tuple<Field<S, bool>, Field<S, std::string>, Field<S, T>, Field<S, Dictionary<T>>>>{
      "DictionaryDefault",
      {{"gui_collapsed", &S::gui_collapsed},
       {"key", &S::key},
       {"value", &S::value},
       {"content", &S::content}}};
}

}  // namespace orvo::record
