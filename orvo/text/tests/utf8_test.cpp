/*
 * Tests the UTF-8 helpers against fixed byte strings: validity and lossy repair, the offset of the
 * first bad sequence, decoding behind each byte-order mark, and re-encoding back to the same
 * bytes. The s-suffixed literals keep the embedded zero bytes that the UTF-16 cases need.
 */
#include "orvo/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

using namespace std::string_literals;

TEST(Utf8, WellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // Each lossy result has one U+FFFD per byte of a rejected sequence, because utf8_lossy restarts
  // one byte later each time.
  const Case cases[] = {
      {"", true, ""},
      {"/user/head", true, "/user/head"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x8e\xae",
       true,
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x8e\xae"},
      {"a\xff"
       "b",
       false,
       "a\xef\xbf\xbd"
       "b"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong "/"
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"ab\xe2\x82", false, "ab\xef\xbf\xbd\xef\xbf\xbd"},                              // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, WhereTheFirstIllFormedSequenceStarts) {
  EXPECT_EQ(invalid_utf8_at("Gr\xc3\xbc\xc3\x9f"), std::nullopt);
  // Only the first offset is reported: 1, not the second bad byte at 3.
  EXPECT_EQ(invalid_utf8_at("a\xff"
                            "b\xff"),
            1u);
  // The lead byte 0xC3 needs a continuation byte, and 0x28 is not one, so the sequence fails at
  // its start.
  EXPECT_EQ(invalid_utf8_at("\xc3\x28"), 0u);
  // A sequence cut short is reported where its lead byte sits.
  EXPECT_EQ(invalid_utf8_at("ab\xe2\x82"), 2u);
}

TEST(Utf8, ByteOrderMarksChooseTheDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"no mark", "{\"a\":1}", "{\"a\":1}"},
      {"UTF-8 mark", "\xef\xbb\xbf{}", "{}"},
      {"UTF-16 little endian", "\xff\xfe{\0\xe9\0}\0"s, "{\xc3\xa9}"},
      {"UTF-16 big endian", "\xfe\xff\0{\0\xe9\0}"s, "{\xc3\xa9}"},
      {"surrogate pair", "\xff\xfe\x3c\xd8\xae\xdf"s, "\xf0\x9f\x8e\xae"},
      {"unpaired surrogate", "\xff\xfe\x3c\xd8\x41\0"s,
       "\xef\xbf\xbd"
       "A"},
      {"odd byte at the end", "\xff\xfe\x41\0\x42"s, "A\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_bom_text(c.bytes), c.text) << c.name;
}

// Text edited after decoding goes back in the file's own encoding, byte for byte where it was
// decoded without loss.
TEST(Utf8, EncodingBackTheWayTheFileCame) {
  struct Case {
    const char* name;
    std::string bytes;
    bool lossless;
  };
  // The lossy cases decode to U+FFFD, which encodes as FD FF and not as the bytes that came in.
  const Case cases[] = {
      {"no mark", "{\"a\":\"\xc3\xa9\"}", true},
      {"no mark, not UTF-8", "{\"\xff\"}", true},
      {"UTF-8 mark", "\xef\xbb\xbf{\"\xf0\x9f\x8e\xae\"}", true},
      {"UTF-16 little endian", "\xff\xfe{\0\xe9\0}\0"s, true},
      {"UTF-16 big endian", "\xfe\xff\0{\0\xe9\0}"s, true},
      {"surrogate pair", "\xff\xfe\x3c\xd8\xae\xdf"s, true},
      {"unpaired surrogate", "\xff\xfe\x3c\xd8\x41\0"s, false},
      {"odd byte at the end", "\xff\xfe\x41\0\x42"s, false},
  };
  for (const auto& c : cases) {
    const std::string_view mark = byte_order_mark(c.bytes);
    // Round-trip rule: the mark that was found plus the decoded text must give the input back
    // exactly when nothing was lost.
    EXPECT_EQ(encode_bom_text(mark, decode_bom_text(c.bytes)) == c.bytes, c.lossless) << c.name;
  }
  EXPECT_EQ(byte_order_mark("\xef\xbb\xbfx"), "\xef\xbb\xbf");
  // A mark with nothing after it is still recognized.
  EXPECT_EQ(byte_order_mark("\xfe\xff"), "\xfe\xff");
  EXPECT_EQ(byte_order_mark("{}"), "");
  // The ill-formed byte 0xFF becomes U+FFFD, written little endian as FD FF.
  EXPECT_EQ(encode_bom_text("\xff\xfe", "A\xff"),
            "\xff\xfe"
            "A\0\xfd\xff"s);
}

}  // namespace
}  // namespace orvo
