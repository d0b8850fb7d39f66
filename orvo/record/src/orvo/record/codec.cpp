/*
 * Reads and writes values of any declared type as JSON by walking their TypeInfo description
 * instead of using generated code per type. read_value switches on the type's shape and hands off
 * to a helper per form. Each helper pulls tokens from a json::Source and fills raw storage only
 * through the TypeInfo accessors (resize, append, insert, emplace, select, store, reset, finish).
 * write_value walks the same description and emits through a json::Writer, producing forms the
 * readers accept. Failures of nested reads pass through nested(), so each enclosing level puts its
 * key or index in front of the error path.
 */
#include "orvo/record/codec.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvo/json/parse.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/tree_source.hpp"
#include "orvo/json/writer.hpp"

// The JSON rules of every declared type live here: key order, unknown keys skipped, duplicate and
// missing keys, the array form of records, the forms of choices and switches, and the exact error
// texts. Errors leaving a nested value get its key or index in front of their path.

namespace orvo::record {

using json::Error;
using json::Kind;
using json::Status;

namespace {

// Count with a word, pluralised unless n is 1: plural(1, "element") gives "1 element", plural(3,
// "element") gives "3 elements"; used in the array-form length error of records.
std::string plural(std::size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// Path segment for a position, e.g. 2 gives "[2]".
std::string index_segment(std::size_t i) {
  return "[" + std::to_string(i) + "]";
}

// Runs a nested read; a failure leaves with the member's key or index in front of its path.
Status nested(Status status, std::string_view segment) {
  // A success passes through untouched. Because every level wraps its children this way, segments
  // pile up from the inside out: a failure in a list element's field gets "name", then "[3]", then
  // "items" put in front.
  if (!status) status.error().under(segment);
  return status;
}

// "unknown variant `X`, expected `A`", "... `A` or `B`", "... one of `A`, `B`, `C`".
template <class Names>
std::string unknown_variant(std::string_view found, const Names& names) {
  // Traced: one name gives "expected `A`", two give "`A` or `B`", three or more give "one of `A`,
  // `B`, `C`"; the found text goes through json::shorten before quoting.
  std::string msg = "unknown variant `" + json::shorten(found) + "`, expected ";
  // With no variants the message ends in "nothing" rather than an empty list.
  if (names.size() == 0) return msg + "nothing";
  if (names.size() == 2) return msg + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  // One name skips this prefix and falls through to the loop, which quotes it alone.
  if (names.size() > 2) msg += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) msg += ", ";
    msg += "`" + std::string(names[i]) + "`";
  }
  return msg;
}

// Gathers just the variant names, so enums and choices can share variant_position with the fixed
// name table of a switch; built anew on every read.
std::vector<std::string_view> names_of(std::span<const VariantInfo> variants) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const VariantInfo& v : variants) names.push_back(v.name);
  return names;
}

// Resolves a variant identifier to a position, or fails as the rules say.
template <class Names>
json::Expected<std::size_t> variant_position(json::Source& src, const json::Key& id, const Names& names) {
  // A numeric identifier selects by position and must be below the count: with 3 names, 2 is
  // accepted and 3 fails with "... expected variant index 0 <= i < 3".
  if (id.is_index) {
    if (id.index < names.size()) return static_cast<std::size_t>(id.index);
    return std::unexpected(src.error("invalid value: integer `" + std::to_string(id.index) +
                                     "`, expected variant index 0 <= i < " + std::to_string(names.size())));
  }
  // A text identifier is compared exactly against each name in declaration order; the first match
  // wins.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == id.text) return i;
  return std::unexpected(src.error(unknown_variant(id.text, names)));
}

// ---- integers and floats ------------------------------------------------------------------------

std::uint64_t load_unsigned(const void* p, std::size_t width) {
  // Widens a stored integer of 1, 2 or 4 bytes to 64 bits without sign extension; any other width
  // is read as 8 bytes.
  switch (width) {
    case 1:
      return *static_cast<const std::uint8_t*>(p);
    case 2:
      return *static_cast<const std::uint16_t*>(p);
    case 4:
      return *static_cast<const std::uint32_t*>(p);
    default:
      return *static_cast<const std::uint64_t*>(p);
  }
}

// Sign-extending counterpart, so an 8-bit value holding -1 is written as -1 rather than 255.
std::int64_t load_signed(const void* p, std::size_t width) {
  switch (width) {
    case 1:
      return *static_cast<const std::int8_t*>(p);
    case 2:
      return *static_cast<const std::int16_t*>(p);
    case 4:
      return *static_cast<const std::int32_t*>(p);
    default:
      return *static_cast<const std::int64_t*>(p);
  }
}

// Stores the low `width` bytes (the value was checked to fit).
void store_integer(void* p, std::size_t width, std::uint64_t bits) {
  // Truncates to the width. A negative value keeps its two's-complement bits: -1 at width 2 stores
  // 0xFFFF, which load_signed reads back as -1.
  switch (width) {
    case 1:
      *static_cast<std::uint8_t*>(p) = static_cast<std::uint8_t>(bits);
      break;
    case 2:
      *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(bits);
      break;
    case 4:
      *static_cast<std::uint32_t*>(p) = static_cast<std::uint32_t>(bits);
      break;
    default:
      *static_cast<std::uint64_t*>(p) = bits;
  }
}

// Integers take a JSON integer within the kind's range; a float (3.0 included) is the wrong type,
// an integer out of range the wrong value.
Status read_integer(json::Source& src, void* out, const TypeInfo& t) {
  json::Number n;
  ORVO_JSON_TRY(src.read_number(n, t.name));
  const unsigned bits = t.width * 8;
  bool fits = false;
  switch (n.type) {
    case json::Number::Type::Unsigned: {
      // Upper bound per kind: signed 8-bit gives 127, unsigned 8-bit 255. Unsigned 64-bit takes
      // all ones, because shifting 1 by 64 is undefined.
      const std::uint64_t max = t.is_signed
                                    ? (std::uint64_t{1} << (bits - 1)) - 1
                                    : (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
      fits = n.u <= max;
      if (fits) store_integer(out, t.width, n.u);
      break;
    }
    case json::Number::Type::Signed: {
      // Lower bound: 8-bit gives -128. At 64 bits the library minimum is used, because 1 << 63
      // overflows int64.
      const std::int64_t min =
          bits == 64 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t{1} << (bits - 1));
      // A signed-type number is tested against the lower bound only, and an unsigned kind refuses
      // it outright. So -1 for an 8-bit unsigned is an invalid value, not an invalid type.
      fits = t.is_signed && n.i >= min;
      if (fits) store_integer(out, t.width, static_cast<std::uint64_t>(n.i));
      break;
    }
    // Refused as a type mismatch before any range test, with the message naming the kind through
    // t.name.
    case json::Number::Type::Float:
      return std::unexpected(
          src.error("invalid type: " + json::describe(n) + ", expected " + std::string(t.name)));
  }
  // Range failures are reported as "invalid value", kept apart from the "invalid type" text above.
  if (!fits)
    return std::unexpected(
        src.error("invalid value: " + json::describe(n) + ", expected " + std::string(t.name)));
  return {};
}

// Floats take any number; an integer converts to the nearest float. A 32-bit float refuses a
// number whose nearest 32-bit float is infinite: it would be written as null and make the file
// unreadable.
Status read_float(json::Source& src, void* out, const TypeInfo& t) {
  json::Number n;
  ORVO_JSON_TRY(src.read_number(n, t.name));
  double value = 0.0;
  switch (n.type) {
    // Integers convert with the language's rounding and need no range test: the largest 64-bit
    // integer, about 1.8e19, is far below FLT_MAX.
    case json::Number::Type::Unsigned:
      if (t.width == 4)
        *static_cast<float*>(out) = static_cast<float>(n.u);
      else
        *static_cast<double*>(out) = static_cast<double>(n.u);
      return {};
    case json::Number::Type::Signed:
      if (t.width == 4)
        *static_cast<float*>(out) = static_cast<float>(n.i);
      else
        *static_cast<double*>(out) = static_cast<double>(n.i);
      return {};
    case json::Number::Type::Float:
      value = n.f;
      break;
  }
  if (t.width == 4) {
    // Halfway between FLT_MAX and the next power of two: from there on rounding gives infinity.
    constexpr double limit = (2.0 - 0x1p-24) * 0x1p127;
    // Worked: FLT_MAX is (2 - 2^-23)·2^127 and the limit adds half a unit in the last place,
    // giving (2 - 2^-24)·2^127. Any magnitude at or above it rounds to infinity and is refused.
    double m = std::fabs(value);
    if (m >= limit)
      return std::unexpected(src.error("invalid value: " + json::describe(n) + ", expected f32"));
    *static_cast<float*>(out) = m > FLT_MAX
                                    ? (std::signbit(value) ? -FLT_MAX : FLT_MAX)  // rounding to nearest
                                    : static_cast<float>(value);
  } else {
    *static_cast<double*>(out) = value;
  }
  return {};
}

// ---- containers ---------------------------------------------------------------------------------

Status expect_array(json::Source& src, std::string_view expect) {
  // Peeks first so that a non-array is reported as an invalid type naming `expect`; only a real
  // array is opened.
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(src.invalid_type(expect));
  return src.begin_array();
}

// A fixed number of elements (an array, a pair, a tuple record): element i read by `read_item`.
template <class ReadItem>
Status read_fixed(json::Source& src, std::size_t n, const std::string& expect, ReadItem&& read_item) {
  ORVO_JSON_TRY(expect_array(src, expect));
  for (std::size_t i = 0; i < n; ++i) {
    auto more = src.next_element();
    if (!more) return std::unexpected(more.error());
    // Too few elements: the array is closed first, then the count actually read is reported. E.g.
    // [1, 2] for a length-3 array gives "invalid length 2, expected an array of length 3".
    if (!*more) {
      ORVO_JSON_TRY(src.end_array());
      return std::unexpected(src.error("invalid length " + std::to_string(i) + ", expected " + expect));
    }
    ORVO_JSON_TRY(read_item(i));
  }
  // Extra elements past n are left to end_array_exact, which is given the expected count.
  return src.end_array_exact(n);
}

Status read_list(json::Source& src, void* out, const TypeInfo& t) {
  ORVO_JSON_TRY(expect_array(src, "a sequence"));
  // Emptied before reading, so the result holds only the JSON's elements. On a failure the
  // container is left holding the elements read so far.
  t.resize(out, 0);
  const TypeInfo& element = t.element();
  for (std::size_t i = 0;; ++i) {
    auto more = src.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Each element is appended as a fresh slot and read in place; its failure path gets "[i]" in
    // front.
    ORVO_JSON_TRY(nested(read_value(src, t.append(out), element), index_segment(i)));
  }
  return src.end_array();
}

// A map keyed by text: a JSON object; a key given twice keeps its later value.
Status read_map(json::Source& src, void* out, const TypeInfo& t) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(src.invalid_type("a map"));
  ORVO_JSON_TRY(src.begin_object());
  // The map is reset before the first key, so earlier contents of `out` do not survive.
  t.reset(out);
  const TypeInfo& value = t.element();
  for (;;) {
    auto key = src.next_key("a string");
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // A key the source reports as an index is refused: map keys must be text.
    if ((*key)->is_index)
      return std::unexpected(
          src.error("invalid type: integer `" + std::to_string((*key)->index) + "`, expected a string"));
    // The segment is taken before the key text is moved into insert, since the moved-from string
    // can no longer serve as the path.
    std::string segment = json::shorten((*key)->text);
    ORVO_JSON_TRY(nested(read_value(src, t.insert(out, std::move((*key)->text)), value), segment));
  }
  return src.end_object();
}

Status read_switch(json::Source& src, void* out, const TypeInfo& t) {
  // Fixed names for the switch: position 0 is Enabled and 1 is Disabled, so index identifiers
  // resolve too.
  static constexpr std::string_view names[] = {"Enabled", "Disabled"};
  auto start = src.begin_enum();
  if (!start) return std::unexpected(start.error());
  auto pos = variant_position(src, start->id, std::span(names));
  if (!pos) return std::unexpected(pos.error());
  // Disabled: the value is reset. Data, if given, must be null, e.g. {"Disabled": null} is
  // accepted as well as the bare "Disabled".
  if (*pos == 1) {
    t.reset(out);
    if (!start->has_data) return {};
    ORVO_JSON_TRY(src.read_null("unit"));
    return src.end_enum();
  }
  // Enabled must carry data; a bare "Enabled" has no value to hold.
  if (!start->has_data)
    return std::unexpected(src.error("invalid type: unit variant, expected newtype variant"));
  // emplace creates the held value and the read fills it; errors get "Enabled" in front.
  ORVO_JSON_TRY(nested(read_value(src, t.emplace(out), t.element()), "Enabled"));
  return src.end_enum();
}

// ---- records and choices ------------------------------------------------------------------------

// A record from an object, or when `arrays` from the array of its fields; `expected` is what its
// type and length errors name ("struct Name", "struct variant Choice::Variant").
Status read_fields(json::Source& src, void* out, const TypeInfo& t, bool arrays,
                   const std::string& expected) {
  const std::size_t n = t.fields.size();
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());

  if (*kind == Kind::Object) {
    ORVO_JSON_TRY(src.begin_object());
    // seen[i] marks fields already read, for the duplicate check and for the missing-field pass
    // after the object.
    std::vector<bool> seen(n);
    for (;;) {
      auto key = src.next_key("field identifier");
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      // Keys are walked in the source's own order and matched byte for byte; the error order
      // depends on it.
      std::size_t index = n;
      // An integer key names a field by position. One past the end, like an unmatched name, leaves
      // index at n, meaning unknown.
      if ((*key)->is_index) {
        index = (*key)->index < n ? static_cast<std::size_t>((*key)->index) : n;
      } else {
        // Stops at the first matching name, once index is no longer n.
        for (std::size_t i = 0; i < n && index == n; ++i)
          if (t.fields[i].name == (*key)->text) index = i;
      }
      // Unknown keys are skipped whole, nested values included.
      if (index == n) {
        ORVO_JSON_TRY(src.skip_value());
        continue;
      }
      const FieldInfo& f = t.fields[index];
      // A second occurrence fails at once, before its value is read, with the field name also put
      // in front of the path.
      if (seen[index]) {
        Error e = src.error("duplicate field `" + std::string(f.name) + "`");
        return std::unexpected(std::move(e.under(f.name)));
      }
      ORVO_JSON_TRY(nested(read_value(src, f.at(out), f.type()), f.name));
      // Marked only after a successful read; a failed read has already left the function.
      seen[index] = true;
    }
    ORVO_JSON_TRY(src.end_object());
    // After the last key, the first absent field in declaration order; a plain optional becomes
    // absent.
    for (std::size_t i = 0; i < n; ++i) {
      if (seen[i]) continue;
      const FieldInfo& f = t.fields[i];
      const TypeInfo& type = f.type();
      // Absent optional fields are reset to empty, not left holding what `out` had before.
      if (type.shape == Shape::Optional) {
        type.reset(f.at(out));
        continue;
      }
      // Missing fields are reported only after the whole object is consumed, and only the first in
      // declaration order: fields a, b, c with only b given reports `a`.
      Error e = src.error("missing field `" + std::string(f.name) + "`");
      return std::unexpected(std::move(e.under(f.name)));
    }
    return {};
  }

  // Array form, accepted only when `arrays` is set: exactly n elements in field order. For struct
  // Point with x and y, [1] gives "invalid length 1, expected struct Point with 2 elements".
  if (*kind == Kind::Array && arrays) {
    ORVO_JSON_TRY(src.begin_array());
    for (std::size_t i = 0; i < n; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ORVO_JSON_TRY(src.end_array());
        return std::unexpected(src.error("invalid length " + std::to_string(i) + ", expected " + expected +
                                         " with " + plural(n, "element")));
      }
      const FieldInfo& f = t.fields[i];
      ORVO_JSON_TRY(nested(read_value(src, f.at(out), f.type()), f.name));
    }
    return src.end_array_exact(n);
  }

  // Anything else, including an array when `arrays` is false, is an invalid type naming
  // `expected`.
  return std::unexpected(src.invalid_type(expected));
}

// A record variant's data on its own is named without its choice, and read from an object only.
Status read_record(json::Source& src, void* out, const TypeInfo& t) {
  // Plain records accept both the object and the array form.
  if (t.struct_variant) return read_fields(src, out, t, false, "struct variant");
  return read_fields(src, out, t, true, "struct " + std::string(t.name));
}

// A tuple record: only the array of its fields, like a fixed array.
Status read_tuple(json::Source& src, void* out, const TypeInfo& t) {
  // E.g. a 3-field tuple record expects "an array of length 3". Its errors get the index in front,
  // not the field name.
  const std::string expect = "an array of length " + std::to_string(t.fields.size());
  return read_fixed(src, t.fields.size(), expect, [&](std::size_t i) {
    const FieldInfo& f = t.fields[i];
    return nested(read_value(src, f.at(out), f.type()), index_segment(i));
  });
}

Status read_enum(json::Source& src, void* out, const TypeInfo& t) {
  auto start = src.begin_enum();
  if (!start) return std::unexpected(start.error());
  // Names resolve exactly as for choices, by text or by index.
  auto pos = variant_position(src, start->id, names_of(t.variants));
  if (!pos) return std::unexpected(pos.error());
  // A VariantEnum stores the position, a plain Enum the variant's declared number: with A = 10 and
  // B = 20, "B" stores 20.
  t.store(out, t.shape == Shape::VariantEnum ? static_cast<std::int64_t>(*pos) : t.variants[*pos].number);
  // Data after the name, if present, must be null.
  if (!start->has_data) return {};
  ORVO_JSON_TRY(src.read_null("unit"));
  return src.end_enum();
}

Status read_choice(json::Source& src, void* out, const TypeInfo& t) {
  auto start = src.begin_enum();
  if (!start) return std::unexpected(start.error());
  auto pos = variant_position(src, start->id, names_of(t.variants));
  if (!pos) return std::unexpected(pos.error());
  const VariantInfo& variant = t.variants[*pos];
  // A variant without data: select switches `out` to it, and any given data must be null.
  if (!variant.data) {
    t.select(out, *pos);
    if (!start->has_data) return {};
    ORVO_JSON_TRY(src.read_null("unit"));
    return src.end_enum();
  }
  const TypeInfo& data = variant.data();
  // The data is missing for a variant that needs it. The message says struct variant only for a
  // record variant, newtype variant otherwise.
  if (!start->has_data) {
    // Only a record variant has named fields; a variant holding one record is a newtype variant.
    const bool record_variant = data.shape == Shape::Record && data.struct_variant;
    return std::unexpected(src.error(record_variant
                                         ? "invalid type: unit variant, expected struct variant"
                                         : "invalid type: unit variant, expected newtype variant"));
  }
  // When the choice allows it, a record variant also takes the array form, with errors naming
  // "struct variant Choice::Variant". Otherwise read_value reaches read_record, which for a record
  // variant allows only the object.
  if (t.variant_arrays && data.shape == Shape::Record && data.struct_variant) {
    const std::string expected = "struct variant " + std::string(t.name) + "::" + std::string(variant.name);
    // select switches `out` to the variant and returns the storage its data is read into.
    ORVO_JSON_TRY(nested(read_fields(src, t.select(out, *pos), data, true, expected), variant.name));
  } else {
    ORVO_JSON_TRY(nested(read_value(src, t.select(out, *pos), data), variant.name));
  }
  return src.end_enum();
}

// ---- adjacently tagged choices ------------------------------------------------------------------

// The data of a variant of an adjacently tagged choice; a record variant must be an object and is
// named "struct variant Choice::Variant" when it is not.
Status read_tagged_data(json::Source& src, void* out, const TypeInfo& t, std::size_t position) {
  const VariantInfo& variant = t.variants[position];
  // Selected before reading, so the data is read straight into the chosen variant's storage.
  void* data = t.select(out, position);
  // A variant without data takes null as its content.
  if (!variant.data) return src.read_null("unit");
  const TypeInfo& type = variant.data();
  // The object check is made here because the record's own reader would name the type only "struct
  // variant".
  if (type.shape == Shape::Record && type.struct_variant) {
    auto kind = src.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Object)
      return std::unexpected(
          src.invalid_type("struct variant " + std::string(t.name) + "::" + std::string(variant.name)));
  }
  // Failures get the content key in front.
  return nested(read_value(src, data, type), t.content);
}

// The variant's name, a string naming one of the variants.
json::Expected<std::size_t> read_tagged_id(json::Source& src, const TypeInfo& t) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  // Only a string is accepted; an integer variant index is refused in this form.
  if (*kind != Kind::String) return std::unexpected(src.invalid_type("variant identifier"));
  // The text goes into a Key so that the shared lookup and its error texts apply.
  json::Key id;
  ORVO_JSON_TRY(src.read_string(id.text, "variant identifier"));
  return variant_position(src, id, names_of(t.variants));
}

// {"tag": name, "content": data} with the keys in any order (data met first is buffered until the
// variant is known), other keys skipped, each key at most once, the content absent only for a
// variant without data; or the array [name, data].
Status read_tagged_choice(json::Source& src, void* out, const TypeInfo& t) {
  const std::string expect = "adjacently tagged enum " + std::string(t.name);
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(kind.error());

  // Array form: both elements are required, even for a variant without data, which then needs
  // null. ["A"] gives "invalid length 1, expected adjacently tagged enum Choice".
  if (*kind == Kind::Array) {
    ORVO_JSON_TRY(src.begin_array());
    std::size_t position = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ORVO_JSON_TRY(src.end_array());
        return std::unexpected(src.error("invalid length " + std::to_string(i) + ", expected " + expect));
      }
      if (i == 0) {
        auto id = read_tagged_id(src, t);
        // Errors in the tag get the tag key in front, in the array form too.
        if (!id) return std::unexpected(std::move(id.error().under(t.tag)));
        position = *id;
      } else {
        ORVO_JSON_TRY(read_tagged_data(src, out, t, position));
      }
    }
    return src.end_array_exact(2);
  }
  if (*kind != Kind::Object) return std::unexpected(src.invalid_type(expect));

  ORVO_JSON_TRY(src.begin_object());
  // position is set once the tag has been read; has_data once the content key is met, whether its
  // value was read or buffered.
  std::optional<std::size_t> position;
  bool has_data = false;
  std::optional<json::Content> buffered;
  auto duplicate = [&](std::string_view key) {
    Error e = src.error("duplicate field `" + std::string(key) + "`");
    return std::unexpected(std::move(e.under(key)));
  };
  for (;;) {
    auto key = src.next_key("field identifier");
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // Integer keys never match the tag or the content key, so they fall to the skip branch.
    const std::string_view name = (*key)->is_index ? std::string_view{} : std::string_view((*key)->text);
    if (!(*key)->is_index && name == t.tag) {
      if (position) return duplicate(t.tag);
      auto id = read_tagged_id(src, t);
      if (!id) return std::unexpected(std::move(id.error().under(t.tag)));
      position = *id;
      // Content met before the tag was kept as generic JSON. It is now replayed through a
      // ContentSource into the chosen variant, then dropped.
      if (buffered) {
        json::ContentSource data(*buffered);
        ORVO_JSON_TRY(read_tagged_data(data, out, t, *position));
        buffered.reset();
      }
    } else if (!(*key)->is_index && name == t.content) {
      if (has_data) return duplicate(t.content);
      has_data = true;
      // The tag is already known, so the content is read directly.
      if (position) {
        ORVO_JSON_TRY(read_tagged_data(src, out, t, *position));
      } else {
        // The tag is not yet known: the content is captured whole, and errors while capturing it
        // get the content key in front.
        buffered.emplace();
        ORVO_JSON_TRY(nested(json::read_any(src, *buffered), t.content));
      }
    } else {
      ORVO_JSON_TRY(src.skip_value());
    }
  }
  ORVO_JSON_TRY(src.end_object());
  // Checked after the object: a missing tag first, then missing content, but only for variants
  // with data.
  if (!position) {
    Error e = src.error("missing field `" + std::string(t.tag) + "`");
    return std::unexpected(std::move(e.under(t.tag)));
  }
  if (!has_data) {
    if (t.variants[*position].data) {
      Error e = src.error("missing field `" + std::string(t.content) + "`");
      return std::unexpected(std::move(e.under(t.content)));
    }
    // A variant without data and without content is still selected here; with content,
    // read_tagged_data has already selected it.
    t.select(out, *position);
  }
  return {};
}

}  // namespace

Status read_value(json::Source& src, void* out, const TypeInfo& t) {
  switch (t.shape) {
    case Shape::Bool:
      return src.read_bool(*static_cast<bool*>(out));
    case Shape::Integer:
      return read_integer(src, out, t);
    case Shape::Float:
      return read_float(src, out, t);
    case Shape::Text:
      return src.read_string(*static_cast<std::string*>(out), "a string");
    // A null empties the optional and is consumed. Anything else is read into a freshly emplaced
    // value.
    case Shape::Optional: {
      auto kind = src.peek_kind();
      if (!kind) return std::unexpected(kind.error());
      if (*kind == Kind::Null) {
        t.reset(out);
        return src.read_null("unit");
      }
      return read_value(src, t.emplace(out), t.element());
    }
    case Shape::Switch:
      return read_switch(src, out, t);
    // A dictionary shares the list reader, and write_value also writes it as an array of its
    // items.
    case Shape::Vector:
    case Shape::Dictionary:
      return read_list(src, out, t);
    // finish runs only when the whole list read succeeded.
    case Shape::Set: {
      auto read = read_list(src, out, t);
      if (read) t.finish(out);
      return read;
    }
    case Shape::Array: {
      const std::string expect = "an array of length " + std::to_string(t.length);
      const TypeInfo& element = t.element();
      // Elements are read into the array's existing slots by index; nothing is resized.
      return read_fixed(src, t.length, expect, [&](std::size_t i) {
        return nested(read_value(src, t.item(out, i), element), index_segment(i));
      });
    }
    case Shape::Map:
      return read_map(src, out, t);
    case Shape::Pair: {
      const TypeInfo& second = t.element();
      // The first item is always text, e.g. ["key", 1].
      return read_fixed(src, 2, "a tuple of size 2", [&](std::size_t i) {
        if (i == 0)
          return nested(src.read_string(*static_cast<std::string*>(t.item(out, 0)), "a string"), "[0]");
        return nested(read_value(src, t.item(out, 1), second), "[1]");
      });
    }
    case Shape::Record:
      return t.tuple ? read_tuple(src, out, t) : read_record(src, out, t);
    case Shape::Enum:
    case Shape::VariantEnum:
      return read_enum(src, out, t);
    case Shape::Choice:
      // An empty tag means the {name: data} or bare-name form; otherwise the adjacently tagged
      // reader.
      return t.tag.empty() ? read_choice(src, out, t) : read_tagged_choice(src, out, t);
    case Shape::Custom:
      return t.custom->read(src, out);
    case Shape::Box:
      // A box is emplaced and its content read in place, so in JSON it looks like its content.
      return read_value(src, t.emplace(out), t.element());
  }
  // Reached only when shape holds a value outside the listed cases.
  return {};
}

namespace {

void write_enum(json::Writer& w, const void* v, const TypeInfo& t) {
  const std::int64_t value = t.load(v);
  if (t.shape == Shape::VariantEnum) {
    // A stored position outside the variants falls through to null.
    if (value >= 0 && static_cast<std::size_t>(value) < t.variants.size())
      return w.string(t.variants[static_cast<std::size_t>(value)].name);
  } else {
    // The first variant whose declared number equals the value gives the name.
    for (const VariantInfo& variant : t.variants)
      if (variant.number == value) return w.string(variant.name);
  }
  w.null();  // not a declared variant: only a cast could make one
}

}  // namespace

void write_value(json::Writer& w, const void* v, const TypeInfo& t) {
  void* mut = const_cast<void*>(v);  // the item accessors take a mutable pointer; nothing is changed
  switch (t.shape) {
    case Shape::Bool:
      return w.boolean(*static_cast<const bool*>(v));
    case Shape::Integer:
      if (t.is_signed) return w.i64(load_signed(v, t.width));
      return w.u64(load_unsigned(v, t.width));
    case Shape::Float:
      if (t.width == 4) return w.f32(*static_cast<const float*>(v));
      return w.f64(*static_cast<const double*>(v));
    case Shape::Text:
      return w.string(*static_cast<const std::string*>(v));
    case Shape::Optional:
      // An empty optional writes null, which read_value maps back to empty.
      if (t.has(v)) return write_value(w, t.get(v), t.element());
      return w.null();
    case Shape::Switch:
      // Disabled writes as a bare string and Enabled as {"Enabled": value}; read_switch accepts
      // both.
      if (!t.has(v)) return w.string("Disabled");
      w.begin_object();
      w.key("Enabled");
      write_value(w, t.get(v), t.element());
      return w.end_object();
    case Shape::Vector:
    case Shape::Set:
    case Shape::Dictionary: {
      const TypeInfo& element = t.element();
      w.begin_array();
      // Items are written in index order up to size(v).
      for (std::size_t i = 0, n = t.size(v); i < n; ++i) write_value(w, t.item(mut, i), element);
      return w.end_array();
    }
    case Shape::Array: {
      const TypeInfo& element = t.element();
      w.begin_array();
      for (std::size_t i = 0; i < t.length; ++i) write_value(w, t.item(mut, i), element);
      return w.end_array();
    }
    case Shape::Map: {
      // The callback captures nothing: the writer and the value type reach it through Ctx, passed
      // as a void pointer.
      struct Ctx {
        json::Writer& w;
        const TypeInfo& value;
      } ctx{w, t.element()};
      w.begin_object();
      t.each(v, &ctx, [](void* c, const std::string& key, const void* value) {
        auto& x = *static_cast<Ctx*>(c);
        x.w.key(key);
        write_value(x.w, value, x.value);
      });
      return w.end_object();
    }
    case Shape::Pair:
      w.begin_array();
      // Mirrors the pair reader: the first item is text, the second uses the element type.
      w.string(*static_cast<const std::string*>(t.item(mut, 0)));
      write_value(w, t.item(mut, 1), t.element());
      return w.end_array();
    // A record is written as an object with fields in declaration order, or as an array if it is a
    // tuple record. The reader also accepts the array form for records that are not variants.
    case Shape::Record:
      if (t.tuple) {
        w.begin_array();
        for (const FieldInfo& f : t.fields) write_value(w, f.at(mut), f.type());
        return w.end_array();
      }
      w.begin_object();
      for (const FieldInfo& f : t.fields) {
        w.key(f.name);
        write_value(w, f.at(mut), f.type());
      }
      return w.end_object();
    case Shape::Enum:
    case Shape::VariantEnum:
      return write_enum(w, v, t);
    case Shape::Choice: {
      const VariantInfo& variant = t.variants[t.index(v)];
      // Adjacently tagged: {tag: name, content: data}, with the content left out for a variant
      // without data; read_tagged_choice accepts this.
      if (!t.tag.empty()) {
        w.begin_object();
        w.key(t.tag);
        w.string(variant.name);
        if (variant.data) {
          w.key(t.content);
          write_value(w, t.current(v), variant.data());
        }
        return w.end_object();
      }
      // Otherwise a variant without data is its bare name and any other is {name: data}.
      if (!variant.data) return w.string(variant.name);
      w.begin_object();
      w.key(variant.name);
      write_value(w, t.current(v), variant.data());
      return w.end_object();
    }
    case Shape::Custom:
      return t.custom->write(w, v);
    case Shape::Box:
      return write_value(w, t.get(v), t.element());
  }
}

}  // namespace orvo::record
