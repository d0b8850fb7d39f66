/*
 * Checks, repairs and converts UTF-8, and reads and writes text behind a byte-order mark.
 * sequence_length is the one check behind valid_utf8, invalid_utf8_at, utf8_lossy and
 * encode_bom_text: it accepts a single well-formed sequence or returns 0. decode_bom_text picks
 * the decoding from the mark that byte_order_mark finds, and decode_utf16 builds its output with
 * append_utf8. encode_bom_text goes the other way, turning UTF-8 back into UTF-16 units when the
 * mark asks for it.
 */
#include "orvo/text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace orvo {
namespace {

constexpr char32_t kReplacement = 0xfffd;
constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr std::string_view kUtf16LittleMark = "\xff\xfe";
constexpr std::string_view kUtf16BigMark = "\xfe\xff";

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t at) {
  // Callers keep at below s.size(); the lead byte alone decides how many continuation bytes
  // follow.
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return 1;
  std::size_t extra;
  char32_t cp;
  if ((lead & 0xe0) == 0xc0) {
    extra = 1;
    cp = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    extra = 2;
    cp = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up can't start a sequence.
    return 0;
  }
  // A sequence that runs past the end is rejected: for "ab\xe2\x82", at is 2 and extra is 2, and 4
  // is not below the size 4.
  if (at + extra >= s.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(s[at + k]);
    if ((next & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3f);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // kSmallest is indexed by extra to refuse overlong forms. "\xc0\xaf" decodes to 0x2F, which is
  // below 0x80. "\xed\xa0\x80" decodes to 0xD800, a surrogate.
  if (cp < kSmallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return extra + 1;
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8) | a : (a << 8) | b);
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const char16_t u = unit(at);
    // A high surrogate pairs only when a whole unit follows; otherwise it drops through to the
    // replacement below.
    if (u >= 0xd800 && u <= 0xdbff && at + 3 < bytes.size()) {
      const char16_t low = unit(at + 2);
      if (low >= 0xdc00 && low <= 0xdfff) {
        // For the units D83C DFAE: 0x10000 + (0x3C << 10) + 0x3AE = 0x1F3AE.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xd800) << 10) + (low - 0xdc00));
        at += 2;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD and the unit after it is still read on its own, so D83C 0041
    // gives U+FFFD then "A".
    append_utf8(out, u >= 0xd800 && u <= 0xdfff ? kReplacement : u);
  }
  // The loop stops with one byte left when the length is odd; that byte becomes one U+FFFD.
  if (at < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

// Nothing is checked here: values above 0x10FFFF or surrogates are encoded as given.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

bool valid_utf8(std::string_view bytes) {
  return !invalid_utf8_at(bytes);
}

std::optional<std::size_t> invalid_utf8_at(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at);
    // Only one byte is skipped, so each byte of a rejected sequence gets its own U+FFFD:
    // "\xf4\x90\x80\x80" becomes four.
    if (length == 0) {
      append_utf8(out, kReplacement);
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string_view byte_order_mark(std::string_view bytes) {
  for (const std::string_view mark : {kUtf8Mark, kUtf16LittleMark, kUtf16BigMark})
    if (bytes.starts_with(mark)) return bytes.substr(0, mark.size());
  return {};
}

std::string decode_bom_text(std::string_view bytes) {
  const std::string_view mark = byte_order_mark(bytes);
  if (mark == kUtf8Mark) return std::string(bytes.substr(mark.size()));
  if (mark == kUtf16LittleMark) return decode_utf16(bytes.substr(mark.size()), true);
  if (mark == kUtf16BigMark) return decode_utf16(bytes.substr(mark.size()), false);
  // Without a mark, the bytes are returned untouched even when they are not UTF-8.
  return std::string(bytes);
}

std::string encode_bom_text(std::string_view mark, std::string_view text) {
  std::string out(mark);
  // With a UTF-8 mark or no mark, the text is copied unchanged, ill-formed bytes included, which
  // keeps such files byte for byte.
  if (mark != kUtf16LittleMark && mark != kUtf16BigMark) return out.append(text);
  const bool little_endian = mark == kUtf16LittleMark;
  const auto unit = [&](char32_t u) {
    const auto high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xff);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    char32_t cp = kReplacement;
    if (length > 0) {
      // Indexed by sequence length to strip the lead byte's marker bits; a two-byte sequence keeps
      // lead & 0x1f.
      static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
      cp = static_cast<unsigned char>(text[at]) & kLeadMask[length];
      for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3f);
    }
    // A rejected byte moves on by one and turns into one U+FFFD unit: "A\xff" little endian gives
    // 41 00 FD FF.
    at += length > 0 ? length : 1;
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // Splits as the decoder joins: 0x1F3AE gives 0xD83C and 0xDFAE.
      unit(0xd800 + ((cp - 0x10000) >> 10));
      unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
    }
  }
  return out;
}

}  // namespace orvo
