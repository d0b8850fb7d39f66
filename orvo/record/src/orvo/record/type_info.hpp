#pragma once

// The description of a type that the one reader, the one writer, the packet codec and the schema
// builder walk (all compiled once, in orvo/record's own sources). A declared type's description is
// built in its section's source from the section's list; the descriptions of the generic shapes
// (optional, lists, arrays, maps, keyed lists, switches and their stored forms) are small templates
// below. Nothing here includes a JSON header.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/json/error.hpp"
#include "orvo/record/doc.hpp"
#include "orvo/record/wrappers.hpp"

namespace orvo::json {
class Source;
class Writer;
}  // namespace orvo::json

namespace orvo::record {

class BinaryReader;
struct BinaryError;
struct BinaryOut;

enum class Shape : std::uint8_t {
  Bool,
  Integer,
  Float,
  Text,
  Optional,     // std::optional<T>: null or the value
  Switch,       // Switch<T>: {"Enabled": v} or "Disabled"
  Vector,       // std::vector<T>
  Set,          // Set<T>: an array, each value once
  Dictionary,   // Dictionary<T>: a list of [name, value] pairs
  Array,        // std::array<T, N>
  Map,          // std::map<std::string, T>: a JSON object
  Pair,         // std::pair<std::string, T>: [name, value]
  Record,       // declared record, stored twin, stored form of a generic shape
  Enum,         // declared choice without data (the choice's own numbers)
  VariantEnum,  // the variant enum of a choice's twin (positions)
  Choice,       // declared choice with data
  Custom,       // a type with forms of its own (see Custom<T>)
  Box,          // Box<T>: the value it owns
};

struct TypeInfo;
using InfoFn = const TypeInfo& (*)();
using Access = void* (*)(void*);

// A field of a record: key, member, and for a runtime record where its stored twin keeps the same
// setting, with the field's schema doc.
struct FieldInfo {
  std::string_view name;
  InfoFn type;
  Access at;
  InfoFn stored_type = nullptr;
  Access stored_at = nullptr;
  Doc doc{};
};

// A variant of a choice. `number` is an enum's own number; `data` the type of a choice variant's
// data (null without data) and `stored_at` the member of the twin that keeps it.
struct VariantInfo {
  std::string_view name;
  std::int64_t number = 0;
  InfoFn data = nullptr;
  InfoFn stored_type = nullptr;
  Access stored_at = nullptr;
  Doc doc{};
};

// Forms of a custom type, written by hand for a value kind with text forms of its own (a version,
// an address), never for a settings type.
struct CustomForms {
  json::Status (*read)(json::Source&, void*);
  void (*write)(json::Writer&, const void*);
  void (*encode)(BinaryOut&, const void*);
  std::expected<void, BinaryError> (*decode)(BinaryReader&, void*);
};

struct TypeInfo {
  Shape shape;
  std::string_view name{};  // records and choices; "u32", "f32" for numbers
  std::uint8_t width = 0;   // integers, floats, enums: bytes
  bool is_signed = false;

  // Record
  std::span<const FieldInfo> fields{};
  bool collapsible = false;     // twin starts with gui_collapsed (schema)
  bool struct_variant = false;  // data of a record variant: object form only
  bool tuple = false;           // written and read as an array of its fields only
  // Enum, VariantEnum, Choice
  std::span<const VariantInfo> variants{};
  std::optional<ChoiceGui> gui{};
  std::string_view tag{};       // Choice written adjacently tagged: the key of the variant's name
  std::string_view content{};   // and the key of its data
  bool variant_arrays = false;  // Choice: record variants also read from arrays, named in errors

  InfoFn element = nullptr;  // Optional, Switch, Vector, Set, Dictionary (its Pair), Array, Map (value), Box
  std::size_t length = 0;    // Array
  InfoFn stored = nullptr;   // a runtime type's stored form (null: stored as itself, no schema)
  bool stored_form = false;  // a stored form: no packet encoding

  // Operations on a value of the type, by shape.
  bool (*has)(const void*) = nullptr;             // Optional, Switch
  void* (*emplace)(void*) = nullptr;              // Optional, Switch: set to T{}, give it; Box: its value
  void (*reset)(void*) = nullptr;                 // Optional, Switch, Map
  const void* (*get)(const void*) = nullptr;      // Optional, Switch, Box
  std::size_t (*size)(const void*) = nullptr;     // Vector, Set, Dictionary, Map
  void* (*item)(void*, std::size_t) = nullptr;    // Vector, Set, Dictionary, Array, Pair (0, 1)
  void (*resize)(void*, std::size_t) = nullptr;   // Vector, Set, Dictionary
  void* (*append)(void*) = nullptr;               // Vector, Set, Dictionary
  void (*finish)(void*) = nullptr;                // Set: after reading, order it and drop repeats
  void* (*insert)(void*, std::string) = nullptr;  // Map: the value under a key, reset
  void (*each)(const void*, void*, void (*)(void*, const std::string&, const void*)) = nullptr;  // Map
  std::size_t (*index)(const void*) = nullptr;    // Choice: position of the alternative
  void* (*select)(void*, std::size_t) = nullptr;  // Choice: emplace alternative i, its data
  const void* (*current)(const void*) = nullptr;  // Choice: data of the alternative or null
  std::int64_t (*load)(const void*) = nullptr;    // Enum, VariantEnum
  void (*store)(void*, std::int64_t) = nullptr;   // Enum, VariantEnum
  const CustomForms* custom = nullptr;            // Custom
};

// ---- finding a type's description ---------------------------------------------------------------

// A declared type has `orvo_type_info(std::type_identity<T>)`, declared beside it and defined in
// its section's source; found by argument-dependent lookup.
template <class T>
concept Declared = requires {
  { orvo_type_info(std::type_identity<T>{}) } -> std::same_as<const TypeInfo&>;
};

// A type with forms written for it: specialize Custom<T> with `static constexpr std::string_view
// name`, read, write, encode and decode (see CustomForms).
template <class T>
struct Custom;

template <class T>
concept HasCustom = requires {
  Custom<T>::name;
};

template <class T>
struct Builtin;  // descriptions of the generic shapes, below

template <class T>
const TypeInfo& type_info() {
  if constexpr (Declared<T>)
    return orvo_type_info(std::type_identity<T>{});
  else
    return Builtin<T>::info();
}

template <class T>
const TypeInfo& type_info_fn() {
  return type_info<T>();
}

// ---- which types have forms ---------------------------------------------------------------------

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <class T>
struct FormOf {
  static constexpr bool value = Declared<T> || HasCustom<T> || std::same_as<T, bool> || Integer<T> ||
                                std::same_as<T, float> || std::same_as<T, double> ||
                                std::same_as<T, std::string>;
};
template <class T>
inline constexpr bool has_form = FormOf<T>::value;
template <class T>
struct FormOf<std::optional<T>> : FormOf<T> {};
template <class T>
struct FormOf<Switch<T>> : FormOf<T> {};
template <class T>
struct FormOf<std::vector<T>> : FormOf<T> {};
template <class T>
struct FormOf<Set<T>> : FormOf<T> {};
template <>
struct FormOf<std::vector<bool>> {  // a list of bits has no elements to point at: use std::uint8_t
  static constexpr bool value = false;
};
template <class T, std::size_t N>
struct FormOf<std::array<T, N>> : FormOf<T> {};
template <class T>
struct FormOf<std::map<std::string, T>> : FormOf<T> {};
template <class T>
struct FormOf<std::pair<std::string, T>> : FormOf<T> {};
template <class T>
struct FormOf<Box<T>> : FormOf<T> {};

// ---- stored forms -------------------------------------------------------------------------------

// Maps a runtime type to the type its stored twin holds. A declared type names its twin with
// `orvo_stored_of`; a kind without a stored form of its own (a map keyed by text, a tuple record, a
// custom type) is stored as itself and has no schema node.
template <class T>
struct Form {
  using stored = T;
};
template <class T>
requires requires {
  orvo_stored_of(std::type_identity<T>{});
}
struct Form<T> {
  using stored = decltype(orvo_stored_of(std::type_identity<T>{}));
};
template <class T>
using stored_t = typename Form<T>::stored;
template <>
struct Form<void> {
  using stored = NoData;
};
template <class T>
struct Form<std::optional<T>> {
  using stored = OptionalDefault<stored_t<T>>;
};
template <class T>
struct Form<Switch<T>> {
  using stored = SwitchDefault<stored_t<T>>;
};
template <class T>
struct Form<std::vector<T>> {
  using stored = VectorDefault<stored_t<T>>;
};
template <class T>
struct Form<Dictionary<T>> {
  using stored = DictionaryDefault<stored_t<T>>;
};
template <class T, std::size_t N>
struct Form<std::array<T, N>> {
  using stored = ArrayDefault<stored_t<T>, N>;
};
template <class T>
struct Form<std::map<std::string, T>> {
  using stored = std::map<std::string, T>;
};

// Stored forms (twins, variant enums, the stored generic shapes) have no packet encoding.
template <class T>
concept StoredForm = requires {
  orvo_stored_form(std::type_identity<T>{});
};

// The value a runtime field starts with: zero, empty, or for a choice without data its first
// variant (zero need not be one of its numbers).
template <class T>
constexpr T initial_value() {
  if constexpr (requires { orvo_initial(std::type_identity<T>{}); })
    return orvo_initial(std::type_identity<T>{});
  else
    return T{};
}

// ---- descriptions of the generic shapes ---------------------------------------------------------

namespace detail {

template <class T>
InfoFn stored_fn() {
  if constexpr (std::is_same_v<stored_t<T>, T>)
    return nullptr;
  else
    return &type_info_fn<stored_t<T>>;
}

template <class T>
std::int64_t load_enum(const void* p) {
  return static_cast<std::int64_t>(*static_cast<const T*>(p));
}
template <class T>
void store_enum(void* p, std::int64_t v) {
  *static_cast<T*>(p) = static_cast<T>(v);
}

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool u = std::is_unsigned_v<T>;
  switch (sizeof(T)) {
    case 1:
      return u ? "u8" : "i8";
    case 2:
      return u ? "u16" : "i16";
    case 4:
      return u ? "u32" : "i32";
    default:
      return u ? "u64" : "i64";
  }
}

}  // namespace detail

template <>
struct Builtin<bool> {
  static const TypeInfo& info() {
    static const TypeInfo i{.shape = Shape::Bool, .name = "bool", .width = 1};
    return i;
  }
};

template <Integer T>
struct Builtin<T> {
  static const TypeInfo& info() {
    static const TypeInfo i{.shape = Shape::Integer,
                            .name = detail::integer_name<T>(),
                            .width = sizeof(T),
                            .is_signed = std::is_signed_v<T>};
    return i;
  }
};

template <std::floating_point T>
struct Builtin<T> {
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Float, .name = sizeof(T) == 4 ? "f32" : "f64", .width = sizeof(T)};
    return i;
  }
};

template <>
struct Builtin<std::string> {
  static const TypeInfo& info() {
    static const TypeInfo i{.shape = Shape::Text, .name = "string"};
    return i;
  }
};

template <class O, class T>
struct OptionalLike {
  static const TypeInfo& make(Shape shape) {
    static const TypeInfo i{
        .shape = shape,
        .element = &type_info_fn<T>,
        .stored = detail::stored_fn<O>(),
        .has = [](const void* p) { return static_cast<const O*>(p)->has_value(); },
        .emplace = [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
        .reset = [](void* p) { static_cast<O*>(p)->reset(); },
        .get = [](const void* p) -> const void* { return &**static_cast<const O*>(p); },
    };
    return i;
  }
};

template <class T>
struct Builtin<std::optional<T>> {
  static const TypeInfo& info() { return OptionalLike<std::optional<T>, T>::make(Shape::Optional); }
};

template <class T>
struct Builtin<Switch<T>> {
  static const TypeInfo& info() { return OptionalLike<Switch<T>, T>::make(Shape::Switch); }
};

template <class V, class T>
struct VectorLike {
  static const TypeInfo& make(Shape shape) {
    static const TypeInfo i{
        .shape = shape,
        .element = &type_info_fn<T>,
        .stored = detail::stored_fn<V>(),
        .size = [](const void* p) { return static_cast<const V*>(p)->size(); },
        .item = [](void* p, std::size_t n) -> void* { return &(*static_cast<V*>(p))[n]; },
        .resize = [](void* p, std::size_t n) { static_cast<V*>(p)->resize(n); },
        .append = [](void* p) -> void* { return &static_cast<V*>(p)->emplace_back(); },
    };
    return i;
  }
};

template <class T>
struct Builtin<std::vector<T>> {
  static const TypeInfo& info() {
    if constexpr (requires { typename T::second_type; }) {
      if constexpr (std::is_same_v<std::vector<T>, Dictionary<typename T::second_type>>)
        return VectorLike<std::vector<T>, T>::make(Shape::Dictionary);
    }
    return VectorLike<std::vector<T>, T>::make(Shape::Vector);
  }
};

template <class T>
struct Builtin<Set<T>> {
  using S = Set<T>;
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Set,
        .element = &type_info_fn<T>,
        .size = [](const void* p) { return static_cast<const S*>(p)->items_.size(); },
        .item = [](void* p, std::size_t n) -> void* { return &static_cast<S*>(p)->items_[n]; },
        .resize = [](void* p, std::size_t n) { static_cast<S*>(p)->items_.resize(n); },
        .append = [](void* p) -> void* { return &static_cast<S*>(p)->items_.emplace_back(); },
        .finish = [](void* p) { static_cast<S*>(p)->finish(); },
    };
    return i;
  }
};

template <class T>
struct Builtin<std::pair<std::string, T>> {
  using P = std::pair<std::string, T>;
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Pair,
        .element = &type_info_fn<T>,
        .item = [](void* p, std::size_t n) -> void* {
          return n == 0 ? static_cast<void*>(&static_cast<P*>(p)->first) : &static_cast<P*>(p)->second;
        },
    };
    return i;
  }
};

template <class T>
struct Builtin<Box<T>> {
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Box,
        .element = &type_info_fn<T>,
        .emplace = [](void* p) -> void* { return &**static_cast<Box<T>*>(p); },
        .get = [](const void* p) -> const void* { return &**static_cast<const Box<T>*>(p); },
    };
    return i;
  }
};

template <class T, std::size_t N>
struct Builtin<std::array<T, N>> {
  using A = std::array<T, N>;
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Array,
        .element = &type_info_fn<T>,
        .length = N,
        .stored = detail::stored_fn<A>(),
        .item = [](void* p, std::size_t n) -> void* { return &(*static_cast<A*>(p))[n]; },
    };
    return i;
  }
};

template <class T>
struct Builtin<std::map<std::string, T>> {
  using M = std::map<std::string, T>;
  static const TypeInfo& info() {
    static const TypeInfo i{
        .shape = Shape::Map,
        .element = &type_info_fn<T>,
        .reset = [](void* p) { static_cast<M*>(p)->clear(); },
        .size = [](const void* p) { return static_cast<const M*>(p)->size(); },
        .insert = [](void* p, std::string key) -> void* {
          return &static_cast<M*>(p)->insert_or_assign(std::move(key), T{}).first->second;
        },
        .each =
            [](const void* p, void* ctx, void (*f)(void*, const std::string&, const void*)) {
              for (const auto& [k, v] : *static_cast<const M*>(p)) f(ctx, k, &v);
            },
    };
    return i;
  }
};

template <HasCustom T>
struct Builtin<T> {
  static const TypeInfo& info() {
    static const CustomForms forms{
        [](json::Source& src, void* p) { return Custom<T>::read(src, *static_cast<T*>(p)); },
        [](json::Writer& w, const void* p) { Custom<T>::write(w, *static_cast<const T*>(p)); },
        [](BinaryOut& o, const void* p) { Custom<T>::encode(o, *static_cast<const T*>(p)); },
        [](BinaryReader& in, void* p) { return Custom<T>::decode(in, *static_cast<T*>(p)); },
    };
    static const TypeInfo i{.shape = Shape::Custom, .name = Custom<T>::name, .custom = &forms};
    return i;
  }
};

// The stored forms of the generic shapes are records.
template <class S, std::size_t N>
struct StoredShape {
  static const TypeInfo& make(std::string_view name, const std::array<FieldInfo, N>& fields) {
    static const TypeInfo i{.shape = Shape::Record, .name = name, .fields = fields, .stored_form = true};
    return i;
  }
};

#define ORVO_STORED_FIELD_(S, member)                                \
  FieldInfo {                                                        \
#member, &type_info_fn < decltype(S::member)>,                   \
        [](void* p) -> void* { return &static_cast<S*>(p)->member; } \
  }

template <class T>
struct Builtin<SwitchDefault<T>> {
  using S = SwitchDefault<T>;
  static const TypeInfo& info() {
    static const std::array<FieldInfo, 2> f{ORVO_STORED_FIELD_(S, enabled), ORVO_STORED_FIELD_(S, content)};
    return StoredShape<S, 2>::make("SwitchDefault", f);
  }
};
template <class T>
struct Builtin<OptionalDefault<T>> {
  using S = OptionalDefault<T>;
  static const TypeInfo& info() {
    static const std::array<FieldInfo, 2> f{ORVO_STORED_FIELD_(S, set), ORVO_STORED_FIELD_(S, content)};
    return StoredShape<S, 2>::make("OptionalDefault", f);
  }
};
template <class T, std::size_t N>
struct Builtin<ArrayDefault<T, N>> {
  using S = ArrayDefault<T, N>;
  static const TypeInfo& info() {
    static const std::array<FieldInfo, 2> f{ORVO_STORED_FIELD_(S, gui_collapsed),
                                            ORVO_STORED_FIELD_(S, content)};
    return StoredShape<S, 2>::make("ArrayDefault", f);
  }
};
template <class T>
struct Builtin<VectorDefault<T>> {
  using S = VectorDefault<T>;
  static const TypeInfo& info() {
    static const std::array<FieldInfo, 3> f{ORVO_STORED_FIELD_(S, gui_collapsed),
                                            ORVO_STORED_FIELD_(S, element), ORVO_STORED_FIELD_(S, content)};
    return StoredShape<S, 3>::make("VectorDefault", f);
  }
};
template <class T>
struct Builtin<DictionaryDefault<T>> {
  using S = DictionaryDefault<T>;
  static const TypeInfo& info() {
    static const std::array<FieldInfo, 4> f{ORVO_STORED_FIELD_(S, gui_collapsed), ORVO_STORED_FIELD_(S, key),
                                            ORVO_STORED_FIELD_(S, value), ORVO_STORED_FIELD_(S, content)};
    return StoredShape<S, 4>::make("DictionaryDefault", f);
  }
};

#undef ORVO_STORED_FIELD_

template <class T>
void orvo_stored_form(std::type_identity<SwitchDefault<T>>);
template <class T>
void orvo_stored_form(std::type_identity<OptionalDefault<T>>);
template <class T, std::size_t N>
void orvo_stored_form(std::type_identity<ArrayDefault<T, N>>);
template <class T>
void orvo_stored_form(std::type_identity<VectorDefault<T>>);
template <class T>
void orvo_stored_form(std::type_identity<DictionaryDefault<T>>);

}  // namespace orvo::record
