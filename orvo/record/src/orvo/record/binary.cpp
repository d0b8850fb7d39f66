/*
 * Implements the single walk that encodes and decodes every declared type for packets, driven by
 * its TypeInfo. encode_value switches on the shape and writes through BinaryOut, which either
 * counts or appends bytes. decode_value mirrors each case, reading from a BinaryReader. Small
 * helpers read and check the tags, variant positions, fixed-width integers and length-prefixed
 * texts that the cases share. Decoding writes straight into the caller's object, so a value that
 * fails partway is left partly filled, and the caller must rewind and discard it.
 */
#include "orvo/record/binary.hpp"

#include <bit>
#include <string>

namespace orvo::record {
namespace {

// A tag is the byte 1 for set and 0 for not. Any other byte, such as 2, is refused as InvalidTag
// with the byte found and 2 allowed values, and set is left unchanged.
BinaryStatus read_tag(BinaryReader& in, bool& set, std::string_view what) {
  std::uint8_t byte = 0;
  if (auto status = in.u8(byte); !status) return status;
  if (byte > 1)
    return std::unexpected(BinaryError{
        .kind = BinaryErrorKind::InvalidTag,
        .message = "invalid " + std::string(what) + " tag " + std::to_string(byte) + ", expected 0 or 1",
        .what = std::string(what),
        .found = byte,
        .allowed = 2});
  set = byte == 1;
  return {};
}

std::unexpected<BinaryError> invalid_variant(std::uint32_t position, std::size_t count,
                                             std::string_view choice) {
  return std::unexpected(BinaryError{.kind = BinaryErrorKind::InvalidVariantIndex,
                                     .message = "invalid variant index " + std::to_string(position) +
                                                " of enum " + std::string(choice) + ", expected below " +
                                                std::to_string(count),
                                     .what = std::string(choice),
                                     .found = position,
                                     .allowed = count});
}

// The position is always a u32, however many variants there are: with 3 variants, positions 0 to 2
// are accepted and 3 fails.
BinaryStatus read_position(BinaryReader& in, std::size_t count, std::string_view choice, std::size_t& out) {
  std::uint32_t position = 0;
  if (auto status = in.u32(position); !status) return status;
  if (position >= count) return invalid_variant(position, count, choice);
  out = position;
  return {};
}

// Each width is read as an unsigned integer of that size into the caller's storage, so signed
// values come back through their bit pattern. Any width other than 1, 2 or 4 is read as 8 bytes.
BinaryStatus read_integer(BinaryReader& in, void* out, std::size_t width) {
  switch (width) {
    case 1:
      return in.fixed(*static_cast<std::uint8_t*>(out));
    case 2:
      return in.fixed(*static_cast<std::uint16_t*>(out));
    case 4:
      return in.fixed(*static_cast<std::uint32_t*>(out));
    default:
      return in.fixed(*static_cast<std::uint64_t*>(out));
  }
}

void write_integer(BinaryOut& o, const void* v, std::size_t width) {
  switch (width) {
    case 1:
      return o.fixed(*static_cast<const std::uint8_t*>(v));
    case 2:
      return o.fixed(*static_cast<const std::uint16_t*>(v));
    case 4:
      return o.fixed(*static_cast<const std::uint32_t*>(v));
    default:
      return o.fixed(*static_cast<const std::uint64_t*>(v));
  }
}

// require runs before resize, so a length larger than the data left fails instead of allocating
// that many bytes.
BinaryStatus read_text(BinaryReader& in, std::string& out) {
  std::uint64_t size = 0;
  if (auto status = in.u64(size); !status) return status;
  if (auto status = in.require(size); !status) return status;
  out.resize(static_cast<std::size_t>(size));
  return in.raw(out.data(), out.size());
}

void write_text(BinaryOut& o, const std::string& v) {
  o.u64(v.size());
  o.raw(v.data(), v.size());
}

// Integers and floats are their own bytes on a little-endian machine: copied in one go.
constexpr bool native_layout = std::endian::native == std::endian::little;

bool is_number(const TypeInfo& t) {
  return t.shape == Shape::Integer || t.shape == Shape::Float;
}

}  // namespace

// binary_size runs this with a counting BinaryOut and encode_binary with a buffer, so the size and
// the written bytes come from the same steps.
void encode_value(BinaryOut& o, const void* v, const TypeInfo& t) {
  void* mut = const_cast<void*>(v);  // the item accessors take a mutable pointer; nothing is changed
  switch (t.shape) {
    case Shape::Bool:
      return o.u8(*static_cast<const bool*>(v) ? 1 : 0);
    case Shape::Integer:
      return write_integer(o, v, t.width);
    case Shape::Float:
      if (t.width == 4) return o.fixed(*static_cast<const float*>(v));
      return o.fixed(*static_cast<const double*>(v));
    case Shape::Text:
      return write_text(o, *static_cast<const std::string*>(v));
    case Shape::Optional:
      o.u8(t.has(v) ? 1 : 0);
      if (t.has(v)) encode_value(o, t.get(v), t.element());
      return;
    case Shape::Switch:
      // A switch is written as a choice position: 0 when it holds a value, followed by that value,
      // and 1 when it is off.
      o.u32(t.has(v) ? 0 : 1);
      if (t.has(v)) encode_value(o, t.get(v), t.element());
      return;
    case Shape::Vector:
    case Shape::Set:
    case Shape::Dictionary: {
      const std::size_t n = t.size(v);
      o.u64(n);
      const TypeInfo& element = t.element();
      // A list of one-byte integers is copied as one block starting at its first item. The n > 0
      // test keeps item(mut, 0) from being requested on an empty list.
      if (element.shape == Shape::Integer && element.width == 1 && n > 0) return o.raw(t.item(mut, 0), n);
      for (std::size_t i = 0; i < n; ++i) encode_value(o, t.item(mut, i), element);
      return;
    }
    case Shape::Array: {
      const TypeInfo& element = t.element();
      for (std::size_t i = 0; i < t.length; ++i) encode_value(o, t.item(mut, i), element);
      return;
    }
    case Shape::Map: {
      struct Ctx {
        BinaryOut& o;
        const TypeInfo& value;
      } ctx{o, t.element()};
      // The pair count comes first, then each key as a length-prefixed text followed by its value,
      // in the order each visits them.
      o.u64(t.size(v));
      t.each(v, &ctx, [](void* c, const std::string& key, const void* value) {
        auto& x = *static_cast<Ctx*>(c);
        write_text(x.o, key);
        encode_value(x.o, value, x.value);
      });
      return;
    }
    case Shape::Pair:
      write_text(o, *static_cast<const std::string*>(t.item(mut, 0)));
      return encode_value(o, t.item(mut, 1), t.element());
    case Shape::Record:
      for (const FieldInfo& f : t.fields) {
        const TypeInfo& type = f.type();
        // On a little-endian machine a numeric field's memory already is its wire form, so its
        // width in bytes is copied without going through encode_value.
        if (native_layout && is_number(type))
          o.raw(f.at(mut), type.width);
        else
          encode_value(o, f.at(mut), type);
      }
      return;
    case Shape::Enum: {
      // An enum is sent as the position of its value among the declared variants, not as the
      // number. With variants numbered 5 and 9, the value 9 goes out as the u32 1.
      const std::int64_t value = t.load(v);
      for (std::size_t i = 0; i < t.variants.size(); ++i)
        if (t.variants[i].number == value) return o.u32(static_cast<std::uint32_t>(i));
      return;  // not a declared variant: only a cast could make one
    }
    case Shape::VariantEnum:
      return o.u32(static_cast<std::uint32_t>(t.load(v)));
    case Shape::Choice: {
      const std::size_t position = t.index(v);
      o.u32(static_cast<std::uint32_t>(position));
      if (t.variants[position].data) encode_value(o, t.current(v), t.variants[position].data());
      return;
    }
    case Shape::Custom:
      return t.custom->encode(o, v);
    case Shape::Box:
      // A box writes its contents with no tag of its own, so it takes exactly as many bytes as the
      // value it holds.
      return encode_value(o, t.get(v), t.element());
  }
}

// Fills out in place and returns at the first failure, leaving whatever was read so far;
// decode_binary rewinds the reader and drops the value.
BinaryStatus decode_value(BinaryReader& in, void* out, const TypeInfo& t) {
  switch (t.shape) {
    case Shape::Bool:
      return read_tag(in, *static_cast<bool*>(out), "bool");
    case Shape::Integer:
      return read_integer(in, out, t.width);
    case Shape::Float:
      if (t.width == 4) return in.fixed(*static_cast<float*>(out));
      return in.fixed(*static_cast<double*>(out));
    case Shape::Text:
      return read_text(in, *static_cast<std::string*>(out));
    case Shape::Optional: {
      bool set = false;
      if (auto status = read_tag(in, set, "option"); !status) return status;
      if (!set) {
        t.reset(out);
        return {};
      }
      return decode_value(in, t.emplace(out), t.element());
    }
    case Shape::Switch: {
      std::size_t position = 0;
      // Position 0 is the switch turned on and 1 turned off, matching what encode_value writes; 2
      // or more is refused.
      if (auto status = read_position(in, 2, "Switch", position); !status) return status;
      if (position == 1) {
        t.reset(out);
        return {};
      }
      return decode_value(in, t.emplace(out), t.element());
    }
    case Shape::Vector:
    case Shape::Set:
    case Shape::Dictionary: {
      std::uint64_t size = 0;
      if (auto status = in.u64(size); !status) return status;
      const TypeInfo& element = t.element();
      // The block copy applies only to byte lists without a finish step. A list with a finish step
      // is read element by element so that finish runs on the complete list.
      if (element.shape == Shape::Integer && element.width == 1 && !t.finish) {
        if (auto status = in.require(size); !status) return status;
        t.resize(out, static_cast<std::size_t>(size));
        return size == 0 ? BinaryStatus{} : in.raw(t.item(out, 0), static_cast<std::size_t>(size));
      }
      // Elements are read one by one, so a corrupt length runs out of data instead of memory.
      t.resize(out, 0);
      for (std::uint64_t i = 0; i < size; ++i)
        if (auto status = decode_value(in, t.append(out), element); !status) return status;
      if (t.finish) t.finish(out);
      return {};
    }
    case Shape::Array: {
      const TypeInfo& element = t.element();
      for (std::size_t i = 0; i < t.length; ++i)
        if (auto status = decode_value(in, t.item(out, i), element); !status) return status;
      return {};
    }
    case Shape::Map: {
      std::uint64_t size = 0;
      if (auto status = in.u64(size); !status) return status;
      // The map is cleared before pairs are inserted, so it ends up holding only the pairs that
      // were read.
      t.reset(out);
      const TypeInfo& value = t.element();
      for (std::uint64_t i = 0; i < size; ++i) {
        std::string key;
        if (auto status = read_text(in, key); !status) return status;
        if (auto status = decode_value(in, t.insert(out, std::move(key)), value); !status) return status;
      }
      return {};
    }
    case Shape::Pair:
      if (auto status = read_text(in, *static_cast<std::string*>(t.item(out, 0))); !status) return status;
      return decode_value(in, t.item(out, 1), t.element());
    case Shape::Record: {
      // read counts fully decoded fields, so a failure in the second field of a record reports 1.
      std::size_t read = 0;
      for (const FieldInfo& f : t.fields) {
        const TypeInfo& type = f.type();
        auto status = native_layout && is_number(type) ? in.raw(f.at(out), type.width)
                                                       : decode_value(in, f.at(out), type);
        if (!status) {
          // The innermost record that ran short names itself; the records around it keep that.
          // A tuple record is a fixed array on the wire and names nothing.
          BinaryError& e = status.error();
          if (e.kind == BinaryErrorKind::EndOfData && e.record.empty() && !t.tuple) {
            e.record = std::string(t.name);
            e.fields = t.fields.size();
            e.fields_read = read;
          }
          return status;
        }
        ++read;
      }
      return {};
    }
    case Shape::Enum:
    case Shape::VariantEnum: {
      std::size_t position = 0;
      if (auto status = read_position(in, t.variants.size(), t.name, position); !status) return status;
      // An enum stores the declared number of the variant at that position, and a variant enum
      // stores the position itself, mirroring the two ways encode_value writes them.
      t.store(out,
              t.shape == Shape::Enum ? t.variants[position].number : static_cast<std::int64_t>(position));
      return {};
    }
    case Shape::Choice: {
      std::size_t position = 0;
      if (auto status = read_position(in, t.variants.size(), t.name, position); !status) return status;
      // select switches out to that variant before its data is read, and a variant without data is
      // complete once selected.
      void* data = t.select(out, position);
      if (!t.variants[position].data) return {};
      return decode_value(in, data, t.variants[position].data());
    }
    case Shape::Custom:
      return t.custom->decode(in, out);
    case Shape::Box:
      return decode_value(in, t.emplace(out), t.element());
  }
  return {};
}

}  // namespace orvo::record
