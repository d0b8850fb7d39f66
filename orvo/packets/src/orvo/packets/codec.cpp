/*
 * Holds the packet codec's text checks and error translation. check_utf8 reports the first invalid
 * UTF-8 index of a text. packet_error turns a record-layer BinaryError into the packet layer's
 * message. check_decoded walks a decoded value by its TypeInfo description and checks every text
 * in it, map keys included, stopping at the first invalid one.
 */
#include "orvo/packets/codec.hpp"

#include <string>

#include "orvo/text/utf8.hpp"
#include "orvo/net/ip_address.hpp"

namespace orvo_packets {

orvo::Result<void> check_utf8(std::string_view text) {
  if (auto at = orvo::invalid_utf8_at(text))
    return orvo::fail("invalid utf-8 sequence from index " + std::to_string(*at));
  return {};
}

}  // namespace orvo_packets

namespace orvo_packets::detail {

namespace rec = orvo::record;

orvo::Error packet_error(const rec::BinaryError& e) {
  const std::string found = std::to_string(e.found);
  switch (e.kind) {
    case rec::BinaryErrorKind::EndOfData:
      return orvo::Error("io error: " + e.text());
    case rec::BinaryErrorKind::InvalidTag:
      if (e.what == "bool")
        return orvo::Error("invalid u8 while decoding bool, expected 0 or 1, found " + found);
      return orvo::Error("tag for enum is not valid, found " + found);
    // IpAddr gets wording that names its two variants. Other choices state the allowed range, so
    // allowed 2 gives "variant index 0 <= i < 2".
    case rec::BinaryErrorKind::InvalidVariantIndex: {
      const std::string expected = e.what == orvo_net::IP_ADDRESS_KIND
                                       ? std::string("`V4` or `V6`")
                                       : "variant index 0 <= i < " + std::to_string(e.allowed);
      return orvo::Error("invalid value: integer `" + found + "`, expected " + expected);
    }
    case rec::BinaryErrorKind::InvalidValue:  // worded by the kind that refused it
      break;
  }
  // InvalidValue uses the error's own text.
  return orvo::Error(e.text());
}

namespace {

// Walks the value by its description; only texts have anything to check.
orvo::Result<void> check(const void* v, const rec::TypeInfo& t) {
  void* mut = const_cast<void*>(v);  // the item accessors take a mutable pointer; nothing is changed
  switch (t.shape) {
    case rec::Shape::Text:
      if (auto r = check_utf8(*static_cast<const std::string*>(v)); !r)
        return orvo::fail("string is not valid utf8: " + r.error().message());
      return {};
    case rec::Shape::Optional:
    case rec::Shape::Switch:
      return t.has(v) ? check(t.get(v), t.element()) : orvo::Result<void>{};
    case rec::Shape::Vector:
    case rec::Shape::Set:
    case rec::Shape::Dictionary: {
      const rec::TypeInfo& element = t.element();
      // Integer and float elements hold no text, so their items are not visited.
      if (element.shape == rec::Shape::Integer || element.shape == rec::Shape::Float) return {};
      for (std::size_t i = 0, n = t.size(v); i < n; ++i)
        if (auto r = check(t.item(mut, i), element); !r) return r;
      return {};
    }
    case rec::Shape::Array:
      for (std::size_t i = 0; i < t.length; ++i)
        if (auto r = check(t.item(mut, i), t.element()); !r) return r;
      return {};
    case rec::Shape::Pair:
      // The first item of a pair is checked as a std::string and the second by the element
      // description.
      if (auto r = check(t.item(mut, 0), rec::type_info<std::string>()); !r) return r;
      return check(t.item(mut, 1), t.element());
    case rec::Shape::Map: {
      struct Ctx {
        const rec::TypeInfo& value;
        orvo::Result<void> result;
      } ctx{t.element(), {}};
      // The callback cannot return a failure, so the first failure is kept in ctx and the
      // remaining members are skipped.
      t.each(v, &ctx, [](void* c, const std::string& key, const void* value) {
        auto& x = *static_cast<Ctx*>(c);
        if (!x.result) return;
        if (auto r = check_utf8(key); !r)
          x.result = orvo::fail("string is not valid utf8: " + r.error().message());
        if (x.result) x.result = check(value, x.value);
      });
      return ctx.result;
    }
    case rec::Shape::Record:
      for (const rec::FieldInfo& f : t.fields)
        if (auto r = check(f.at(mut), f.type()); !r) return r;
      return {};
    case rec::Shape::Choice: {
      // Only the active variant is checked, and only when it carries data.
      const rec::VariantInfo& variant = t.variants[t.index(v)];
      return variant.data ? check(t.current(v), variant.data()) : orvo::Result<void>{};
    }
    // Shapes not listed above, such as integers and floats, pass unchecked.
    default:
      return {};
  }
}

}  // namespace

orvo::Result<void> check_decoded(const void* value, const rec::TypeInfo& type) {
  return check(value, type);
}

}  // namespace orvo_packets::detail
