#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvo/json/error.hpp"
#include "orvo/json/number.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/describe.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/wrappers.hpp"

// Generic JSON forms of every value kind. Codec<T> writes a T into any writer and reads it from
// any source (see orvo/json/source.hpp); Form<T> maps a runtime type to its stored form and builds
// its schema node. Nothing here knows a settings type: declared types are handled through their
// descriptions.

namespace orvo::record {

using json::Error;
using json::Kind;
using json::Status;

template <class T>
struct Codec;

// A value kind without a stored form of its own (a map keyed by text, or a type with a codec
// written for it) is stored as itself and has no schema node.
template <class T>
struct Form {
  using stored = T;
};

template <class T>
using stored_t = typename Form<T>::stored;

template <class T>
concept KeyedList = requires {
  typename T::value_type::first_type;
}
&&std::is_same_v<T, Dictionary<typename T::value_type::second_type>>;

namespace detail {

inline std::string plural(std::size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// "unknown variant `X`, expected `A`", "... `A` or `B`", "... one of `A`, `B`, `C`".
template <class Names>
std::string unknown_variant(std::string_view found, const Names& names) {
  std::string msg = "unknown variant `" + std::string(found) + "`, expected ";
  if (names.size() == 0) return msg + "nothing";
  if (names.size() == 2) return msg + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) msg += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) msg += ", ";
    msg += "`" + std::string(names[i]) + "`";
  }
  return msg;
}

// Resolves a variant identifier to a position, or fails as the rules say.
template <class S, class Names>
json::Expected<std::size_t> variant_position(S& src, const json::Key& id, const Names& names) {
  if (id.is_index) {
    if (id.index < names.size()) return static_cast<std::size_t>(id.index);
    return std::unexpected(src.error("invalid value: integer `" + std::to_string(id.index) +
                                     "`, expected variant index 0 <= i < " + std::to_string(names.size())));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == id.text) return i;
  return std::unexpected(src.error(unknown_variant(id.text, names)));
}

inline SchemaEntry entry(std::string_view name, const Doc& doc, std::optional<SchemaNode> node) {
  SchemaEntry e;
  e.name = std::string(name);
  if (!doc.display_name.empty()) e.strings["display_name"] = std::string(doc.display_name);
  if (!doc.help.empty()) e.strings["help"] = std::string(doc.help);
  if (!doc.notice.empty()) e.strings["notice"] = std::string(doc.notice);
  if (doc.flags & steamvr_restart) e.flags.insert("steamvr-restart");
  if (doc.flags & hidden) e.flags.insert("hidden");
  if (doc.flags & real_time) e.flags.insert("real-time");
  if (node) e.content.emplace(std::move(*node));
  return e;
}

template <class T>
json::Value to_value(const T& v);

}  // namespace detail

// ---- scalars ----------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, bool& out) {
    return src.read_bool(out);
  }
};

template <>
struct Form<bool> {
  using stored = bool;
  static SchemaNode schema(bool d, const Doc&) { return {SchemaNode::Boolean{d}}; }
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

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

// Integers take a JSON integer within the kind's range; a float (3.0 included) is the wrong type,
// an integer out of range the wrong value.
template <Integer T>
struct Codec<T> {
  template <class W>
  static void write(W& w, T v) {
    if constexpr (std::is_unsigned_v<T>)
      w.u64(v);
    else
      w.i64(v);
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, T& out) {
    constexpr auto expect = integer_name<T>();
    json::Number n;
    ORVO_JSON_TRY(src.read_number(n, expect));
    bool fits = false;
    switch (n.type) {
      case json::Number::Type::Unsigned:
        fits = n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        if (fits) out = static_cast<T>(n.u);
        break;
      case json::Number::Type::Signed:
        fits = std::is_signed_v<T> && n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min());
        if (fits) out = static_cast<T>(n.i);
        break;
      case json::Number::Type::Float:
        return std::unexpected(
            src.error("invalid type: " + json::describe(n) + ", expected " + std::string(expect)));
    }
    if (!fits)
      return std::unexpected(
          src.error("invalid value: " + json::describe(n) + ", expected " + std::string(expect)));
    return {};
  }
};

// Floats take any number; an integer converts to the nearest float. A 32-bit float refuses a
// number whose nearest 32-bit float is infinite: it would be written as null and make the file
// unreadable.
template <std::floating_point F>
struct Codec<F> {
  static constexpr std::string_view expect = sizeof(F) == 4 ? "f32" : "f64";

  template <class W>
  static void write(W& w, F v) {
    if constexpr (sizeof(F) == 4)
      w.f32(v);
    else
      w.f64(v);
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, F& out) {
    json::Number n;
    ORVO_JSON_TRY(src.read_number(n, expect));
    switch (n.type) {
      case json::Number::Type::Unsigned:
        out = static_cast<F>(n.u);
        return {};
      case json::Number::Type::Signed:
        out = static_cast<F>(n.i);
        return {};
      case json::Number::Type::Float:
        break;
    }
    if constexpr (sizeof(F) == 4) {
      // Halfway between FLT_MAX and the next power of two: from there on rounding gives infinity.
      constexpr double limit = (2.0 - 0x1p-24) * 0x1p127;
      double m = std::fabs(n.f);
      if (m >= limit)
        return std::unexpected(src.error("invalid value: " + json::describe(n) + ", expected f32"));
      out = m > FLT_MAX ? (std::signbit(n.f) ? -FLT_MAX : FLT_MAX)  // what rounding to nearest gives
                        : static_cast<float>(n.f);
    } else {
      out = n.f;
    }
    return {};
  }
};

template <class T>
requires Integer<T> || std::floating_point<T>
struct Form<T> {
  using stored = T;
  static SchemaNode schema(T d, const Doc& doc) {
    SchemaNode::Number node;
    node.default_value = static_cast<double>(d);
    node.number_type = std::floating_point<T>  ? NumberType::Float
                       : std::is_unsigned_v<T> ? NumberType::Unsigned
                                               : NumberType::Signed;
    if (doc.slider) node.gui = *doc.slider;
    if (!doc.suffix.empty()) node.suffix = std::string(doc.suffix);
    return {std::move(node)};
  }
};

template <>
struct Codec<std::string> {
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::string& out) {
    return src.read_string(out, "a string");
  }
};

template <>
struct Form<std::string> {
  using stored = std::string;
  static SchemaNode schema(const std::string& d, const Doc&) { return {SchemaNode::Text{d}}; }
};

// ---- reading a field whose key is absent ------------------------------------------------------

template <class T>
inline constexpr bool is_plain_optional = false;
template <class T>
inline constexpr bool is_plain_optional<std::optional<T>> = true;

// Every value but a plain optional one is required: an absent key fails naming it.
template <class T, class S>
Status read_absent(S& src, std::string_view key, T& out) {
  if constexpr (is_plain_optional<T>) {
    out = std::nullopt;
    return {};
  } else {
    return std::unexpected(src.error("missing field `" + std::string(key) + "`"));
  }
}

// ---- optional, lists, keyed lists, switches --------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::optional<T>& out) {
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Null) {
      out.reset();
      return src.read_null("unit");
    }
    T value{};
    ORVO_JSON_TRY(Codec<T>::read(src, value));
    out = std::move(value);
    return {};
  }
};

template <class T>
struct Form<std::optional<T>> {
  using stored = OptionalDefault<stored_t<T>>;
  static SchemaNode schema(const stored& d, const Doc& doc) {
    return {SchemaNode::Optional{d.set, Form<T>::schema(d.content, doc)}};
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class W>
  static void write(W& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::vector<T>& out) {
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(src.invalid_type("a sequence"));
    ORVO_JSON_TRY(src.begin_array());
    out.clear();
    for (;;) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      ORVO_JSON_TRY(Codec<T>::read(src, out.emplace_back()));
    }
    return src.end_array();
  }
};

template <class T>
requires(!KeyedList<std::vector<T>>) struct Form<std::vector<T>> {
  using stored = VectorDefault<stored_t<T>>;
  static SchemaNode schema(const stored& d, const Doc& doc) {
    SchemaNode::Vector node{Form<T>::schema(d.element, doc), {}};
    for (const auto& e : d.content) node.default_content.push_back(detail::to_value(e));
    return {std::move(node)};
  }
};

// A map keyed by text: a JSON object; a key given twice keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <class W>
  static void write(W& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<T>::write(w, value);
    }
    w.end_object();
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::map<std::string, T>& out) {
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Object) return std::unexpected(src.invalid_type("a map"));
    ORVO_JSON_TRY(src.begin_object());
    out.clear();
    for (;;) {
      auto key = src.next_key("a string");
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if ((*key)->is_index)
        return std::unexpected(
            src.error("invalid type: integer `" + std::to_string((*key)->index) + "`, expected a string"));
      T value{};
      ORVO_JSON_TRY(Codec<T>::read(src, value));
      out.insert_or_assign(std::move((*key)->text), std::move(value));
    }
    return src.end_object();
  }
};

// A pair of a keyed list: [name, value].
template <class T>
struct Codec<std::pair<std::string, T>> {
  template <class W>
  static void write(W& w, const std::pair<std::string, T>& v) {
    w.begin_array();
    w.string(v.first);
    Codec<T>::write(w, v.second);
    w.end_array();
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::pair<std::string, T>& out) {
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(src.invalid_type("a tuple of size 2"));
    ORVO_JSON_TRY(src.begin_array());
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ORVO_JSON_TRY(src.end_array());
        return std::unexpected(
            src.error("invalid length " + std::to_string(i) + ", expected a tuple of size 2"));
      }
      ORVO_JSON_TRY(i == 0 ? Codec<std::string>::read(src, out.first) : Codec<T>::read(src, out.second));
    }
    return src.end_array_exact(2);
  }
};

template <class T>
struct Form<Dictionary<T>> {
  using stored = DictionaryDefault<stored_t<T>>;
  static SchemaNode schema(const stored& d, const Doc& doc) {
    SchemaNode::Dictionary node{d.key, Form<T>::schema(d.value, doc), {}};
    for (const auto& [k, v] : d.content) node.default_content.emplace_back(k, detail::to_value(v));
    return {std::move(node)};
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class W>
  static void write(W& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, std::array<T, N>& out) {
    const std::string expect = "an array of length " + std::to_string(N);
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(src.invalid_type(expect));
    ORVO_JSON_TRY(src.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ORVO_JSON_TRY(src.end_array());
        return std::unexpected(src.error("invalid length " + std::to_string(i) + ", expected " + expect));
      }
      ORVO_JSON_TRY(Codec<T>::read(src, out[i]));
    }
    return src.end_array_exact(N);
  }
};

template <class T, std::size_t N>
struct Form<std::array<T, N>> {
  using stored = ArrayDefault<stored_t<T>, N>;
  static SchemaNode schema(const stored& d, const Doc& doc) {
    SchemaNode::Array node;
    for (const auto& e : d.content) node.elements.push_back(Form<T>::schema(e, doc));
    return {std::move(node)};
  }
};

template <class T>
struct Codec<Switch<T>> {
  static constexpr std::array<std::string_view, 2> names{"Enabled", "Disabled"};

  template <class W>
  static void write(W& w, const Switch<T>& v) {
    if (v) {
      w.begin_object();
      w.key("Enabled");
      Codec<T>::write(w, *v);
      w.end_object();
    } else {
      w.string("Disabled");
    }
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, Switch<T>& out) {
    auto start = src.begin_enum();
    if (!start) return std::unexpected(start.error());
    auto pos = detail::variant_position(src, start->id, names);
    if (!pos) return std::unexpected(pos.error());
    if (*pos == 1) {
      out.reset();
      if (!start->has_data) return {};
      ORVO_JSON_TRY(src.read_null("unit"));
      return src.end_enum();
    }
    if (!start->has_data)
      return std::unexpected(src.error("invalid type: unit variant, expected newtype variant"));
    T value{};
    ORVO_JSON_TRY(Codec<T>::read(src, value));
    out.emplace(std::move(value));
    return src.end_enum();
  }
};

template <class T>
struct Form<Switch<T>> {
  using stored = SwitchDefault<stored_t<T>>;
  static SchemaNode schema(const stored& d, const Doc& doc) {
    return {SchemaNode::Switch{d.enabled, Form<T>::schema(d.content, doc)}};
  }
};

// ---- records ----------------------------------------------------------------------------------

namespace detail {

template <class D, class T, class S>
Status read_record(S& src, T& out, const D& d) {
  constexpr std::size_t n = std::tuple_size_v<decltype(d.fields)>;
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());

  if (*kind == Kind::Object) {
    ORVO_JSON_TRY(src.begin_object());
    std::array<bool, n> seen{};
    for (;;) {
      auto key = src.next_key("field identifier");
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      // Keys are walked in the source's own order and matched byte for byte; the error order
      // depends on it.
      std::size_t index = n;
      if ((*key)->is_index) {
        index = (*key)->index < n ? static_cast<std::size_t>((*key)->index) : n;
      } else {
        std::size_t i = 0;
        for_each(d.fields, [&](const auto& f) {
          if (index == n && f.name == (*key)->text) index = i;
          ++i;
        });
      }
      if (index == n) {
        ORVO_JSON_TRY(src.skip_value());
        continue;
      }
      Status status;
      visit_at(d.fields, index, [&](const auto& f) {
        if (seen[index]) {
          status = std::unexpected(src.error("duplicate field `" + std::string(f.name) + "`"));
          return;
        }
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        status = Codec<M>::read(src, out.*f.member);
      });
      ORVO_JSON_TRY(status);
      seen[index] = true;
    }
    ORVO_JSON_TRY(src.end_object());
    Status status;
    std::size_t i = 0;
    for_each(d.fields, [&](const auto& f) {
      if (status && !seen[i]) status = read_absent(src, f.name, out.*f.member);
      ++i;
    });
    return status;
  }

  if (*kind == Kind::Array && !d.struct_variant) {
    ORVO_JSON_TRY(src.begin_array());
    Status status;
    std::size_t i = 0;
    for_each(d.fields, [&](const auto& f) {
      if (!status) return;
      auto more = src.next_element();
      if (!more) {
        status = std::unexpected(more.error());
        return;
      }
      if (!*more) {
        if (auto end = src.end_array(); !end) {
          status = end;
          return;
        }
        status = std::unexpected(src.error("invalid length " + std::to_string(i) + ", expected struct " +
                                           std::string(d.name) + " with " + plural(n, "element")));
        return;
      }
      using M = typename std::remove_cvref_t<decltype(f)>::type;
      status = Codec<M>::read(src, out.*f.member);
      ++i;
    });
    ORVO_JSON_TRY(status);
    return src.end_array_exact(n);
  }

  return std::unexpected(
      src.invalid_type(d.struct_variant ? std::string("struct variant") : "struct " + std::string(d.name)));
}

template <class D, class T, class W>
void write_record(W& w, const T& v, const D& d) {
  w.begin_object();
  for_each(d.fields, [&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::type;
    w.key(f.name);
    Codec<M>::write(w, v.*f.member);
  });
  w.end_object();
}

template <class D, class T, class W>
void write_enum(W& w, T v, const D& d) {
  if constexpr (D::kind == DescKind::VariantEnum) {
    auto pos = static_cast<std::size_t>(v);
    if (pos < d.names.size()) return w.string(d.names[pos]);
  } else {
    for (const auto& variant : d.variants)
      if (variant.value == v) return w.string(variant.name);
  }
  w.null();  // not a declared variant: only a cast could make one
}

template <class D>
auto variant_names(const D& d) {
  if constexpr (D::kind == DescKind::VariantEnum) {
    return d.names;
  } else {
    std::array<std::string_view, std::tuple_size_v<decltype(d.variants)>> names{};
    if constexpr (D::kind == DescKind::EnumChoice) {
      for (std::size_t i = 0; i < names.size(); ++i) names[i] = d.variants[i].name;
    } else {
      std::size_t i = 0;
      for_each(d.variants, [&](const auto& v) { names[i++] = v.name; });
    }
    return names;
  }
}

template <class D, class T, class S>
Status read_enum(S& src, T& out, const D& d) {
  auto start = src.begin_enum();
  if (!start) return std::unexpected(start.error());
  auto pos = variant_position(src, start->id, variant_names(d));
  if (!pos) return std::unexpected(pos.error());
  if constexpr (D::kind == DescKind::VariantEnum)
    out = static_cast<T>(*pos);
  else
    out = d.variants[*pos].value;
  if (!start->has_data) return {};
  ORVO_JSON_TRY(src.read_null("unit"));
  return src.end_enum();
}

template <class D, class T, class W>
void write_data_choice(W& w, const T& v, const D& d) {
  for_each(d.variants, [&](const auto& variant) {
    using V = std::remove_cvref_t<decltype(variant)>;
    using Alt = typename V::alternative;
    using Data = typename V::data;
    if (const Alt* alt = std::get_if<Alt>(&v.value)) {
      if constexpr (std::is_void_v<Data>) {
        w.string(variant.name);
      } else {
        w.begin_object();
        w.key(variant.name);
        Codec<Data>::write(w, alt->value);
        w.end_object();
      }
    }
  });
}

template <class D, class T, class S>
Status read_data_choice(S& src, T& out, const D& d) {
  auto start = src.begin_enum();
  if (!start) return std::unexpected(start.error());
  auto pos = variant_position(src, start->id, variant_names(d));
  if (!pos) return std::unexpected(pos.error());
  Status status;
  visit_at(d.variants, *pos, [&](const auto& variant) {
    using V = std::remove_cvref_t<decltype(variant)>;
    using Alt = typename V::alternative;
    using Data = typename V::data;
    if constexpr (std::is_void_v<Data>) {
      out.value = Alt{};
      if (start->has_data) status = src.read_null("unit");
    } else {
      constexpr bool record_variant = [] {
        if constexpr (Described<Data>)
          if constexpr (desc_t<Data>::kind == DescKind::Record) return true;
        return false;
      }();
      if (!start->has_data) {
        status = std::unexpected(src.error(record_variant
                                               ? "invalid type: unit variant, expected struct variant"
                                               : "invalid type: unit variant, expected newtype variant"));
        return;
      }
      Alt alt{};
      status = Codec<Data>::read(src, alt.value);
      if (status) out.value = std::move(alt);
    }
  });
  ORVO_JSON_TRY(status);
  if (!start->has_data) return {};
  return src.end_enum();
}

}  // namespace detail

// Every declared type: records and their twins, choices, their twins and variant enums. Each
// type's reader and writer stay functions of their own (not inlined into the enclosing type's), so
// that code size and compile time grow with the number of types, not with their nesting.
template <Described T>
struct Codec<T> {
  template <class W>
  [[gnu::noinline]] static void write(W& w, const T& v) {
    const auto& d = description<T>();
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (D::kind == DescKind::Record)
      detail::write_record(w, v, d);
    else if constexpr (D::kind == DescKind::DataChoice)
      detail::write_data_choice(w, v, d);
    else
      detail::write_enum(w, v, d);
  }
  template <class S>
  [[gnu::noinline]] static Status read(S& src, T& out) {
    const auto& d = description<T>();
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (D::kind == DescKind::Record)
      return detail::read_record(src, out, d);
    else if constexpr (D::kind == DescKind::DataChoice)
      return detail::read_data_choice(src, out, d);
    else
      return detail::read_enum(src, out, d);
  }
};

template <Described T>
struct Form<T> {
  using stored = typename desc_t<T>::stored;

  static SchemaNode schema(const stored& s, const Doc& = {}) {
    const auto& d = description<T>();
    using D = std::remove_cvref_t<decltype(d)>;
    if constexpr (D::kind == DescKind::Record) {
      SchemaNode::Section node;
      node.collapsible = d.collapsible;
      for_each(d.fields, [&](const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        node.entries.push_back(detail::entry(f.name, f.doc, Form<M>::schema(s.*f.stored, f.doc)));
      });
      return {std::move(node)};
    } else if constexpr (D::kind == DescKind::EnumChoice) {
      SchemaNode::Choice node;
      node.default_variant = std::string(d.variants[static_cast<std::size_t>(s.variant)].name);
      for (const auto& v : d.variants) node.variants.push_back(detail::entry(v.name, v.doc, std::nullopt));
      node.gui = d.doc.gui;
      return {std::move(node)};
    } else {
      SchemaNode::Choice node;
      node.default_variant = std::string(detail::variant_names(d)[static_cast<std::size_t>(s.variant)]);
      for_each(d.variants, [&](const auto& v) {
        using Data = typename std::remove_cvref_t<decltype(v)>::data;
        if constexpr (std::is_void_v<Data>)
          node.variants.push_back(detail::entry(v.name, v.doc, std::nullopt));
        else
          node.variants.push_back(detail::entry(v.name, v.doc, Form<Data>::schema(s.*v.stored, v.doc)));
      });
      node.gui = d.doc.gui;
      return {std::move(node)};
    }
  }
};

template <>
struct Form<void> {
  using stored = NoData;
};

// The value a runtime field starts with: zero, empty, or for a choice without data its first
// variant (zero need not be one of its numbers).
template <class T>
T initial_value() {
  if constexpr (Described<T>) {
    if constexpr (desc_t<T>::kind == DescKind::EnumChoice) return description<T>().variants[0].value;
  }
  return T{};
}

namespace detail {

template <class T>
json::Value to_value(const T& v) {
  json::ValueWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace detail

}  // namespace orvo::record
