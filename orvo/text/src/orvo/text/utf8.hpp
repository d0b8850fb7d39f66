#pragma once

// UTF-8 checks and conversions for text that comes from outside: C strings handed to the engine,
// paths, files that may start with a byte-order mark.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);
// Where the first ill-formed sequence starts; nothing for well-formed UTF-8.
std::optional<std::size_t> invalid_utf8_at(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF; surrogates are the caller's to refuse).
void append_utf8(std::string& out, char32_t cp);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Text that may start with a byte-order mark: a UTF-8 mark is dropped, a UTF-16 mark (either byte
// order) makes the rest read as UTF-16 (unpaired surrogates and a trailing odd byte become U+FFFD);
// without a mark the bytes are returned as they are.
std::string decode_bom_text(std::string_view bytes);

// The byte-order mark that `bytes` starts with, as decode_bom_text reads it; empty without one.
std::string_view byte_order_mark(std::string_view bytes);

// The other way, for text to be written back in the encoding of the file it came from: the mark
// followed by the text as UTF-16 in the mark's byte order or as UTF-8; without a mark the text as
// it is. Ill-formed UTF-8 becomes U+FFFD in UTF-16. For a file whose decoding lost nothing,
// `encode_bom_text(byte_order_mark(bytes), decode_bom_text(bytes)) == bytes`.
std::string encode_bom_text(std::string_view mark, std::string_view text);

}  // namespace orvo
