/*
 * Checks the JSON layer: number formatting at 32- and 64-bit width, the two text layouts, value
 * trees built by parsing and by ValueWriter, quoting and escaping of message text, the parser's
 * decoding and error texts with positions, the nesting limit, number kinds, and the document-order
 * Content form. Each test compares the produced text or value kind with literal expectations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "orvo/json/number.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/value_writer.hpp"
#include "orvo/json/writer.hpp"

namespace orvo::json {
namespace {

using Layout = TextWriter::Layout;

// Integral values keep a trailing .0, exponents have no plus sign and no leading zeros, and
// non-finite values print as null. The switch between plain and exponent form shows at 1e12 and
// 1e13 and at 1e-6 and 1e-7 for f32, and at 1e15 and 1e16 and at 1e-5 and 1e-6 for f64.
TEST(NumberLayout, ShortestFormsAtEachWidth) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {format_f32(0.9f), "0.9"},
      {format_f32(1.0f), "1.0"},
      {format_f32(1e20f), "1e20"},
      {format_f32(1e-7f), "1e-7"},
      {format_f32(123456789.0f), "123456790.0"},
      {format_f32(2.2f), "2.2"},
      {format_f32(-0.5f), "-0.5"},
      {format_f32(0.0f), "0.0"},
      {format_f32(1e-6f), "0.000001"},
      {format_f32(1e12f), "1000000000000.0"},
      {format_f32(1e13f), "1e13"},
      {format_f32(3.4028235e38f), "3.4028235e38"},
      {format_f32(inf), "null"},
      {format_f32(std::nanf("")), "null"},
      // A 32-bit float widened into a value tree prints all digits of its 64-bit value.
      {format_f64(static_cast<double>(0.9f)), "0.8999999761581421"},
      {format_f64(static_cast<double>(0.1f)), "0.10000000149011612"},
      {format_f64(1.0), "1.0"},
      {format_f64(1e15), "1000000000000000.0"},
      {format_f64(1e16), "1e16"},
      {format_f64(1e-5), "0.00001"},
      {format_f64(1e-6), "1e-6"},
      {format_f64(1.5e300), "1.5e300"},
      {format_f64(-1.8446744073709552e19), "-1.8446744073709552e19"},
      {format_f64(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// Writes one object that covers each nesting case: a scalar member; an array of a negative
// integer, a float, an empty object and an empty array; a string with each escape and a two-byte
// UTF-8 character; and a null member.
void write_sample(TextWriter& w) {
  w.begin_object();
  w.key("a");
  w.u64(1);
  w.key("b");
  w.begin_array();
  w.i64(-2);
  w.f32(0.5f);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("c");
  w.string("q\"\\/\b\t\n\f\r\x01\x1f\xc3\xa9");
  w.key("d");
  w.null();
  w.end_object();
}

TEST(TextWriter, IndentedAndCompactLayouts) {
  TextWriter indented(Layout::Indented);
  write_sample(indented);
  EXPECT_EQ(indented.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    -2,\n"
            "    0.5,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": \"q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\",\n"
            "  \"d\": null\n"
            "}");
  TextWriter compact(Layout::Compact);
  write_sample(compact);
  EXPECT_EQ(
      compact.text(),
      "{\"a\":1,\"b\":[-2,0.5,{},[]],\"c\":\"q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\",\"d\":null}");
}

// Parsing into a tree sorts object keys ("_x" comes before "a") and keeps the last of repeated
// keys. A value one above the largest u64 becomes a float.
TEST(ValueTree, SortedKeysLastDuplicateWinsAndThreeNumberKinds) {
  auto v = parse(R"({"b": 1, "_x": -3, "a": 2.5, "b": 18446744073709551615, "big": 18446744073709551616})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(print(*v, Layout::Compact),
            R"({"_x":-3,"a":2.5,"b":18446744073709551615,"big":1.8446744073709552e19})");
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_TRUE((*v)["_x"].is_number_integer());
  EXPECT_TRUE((*v)["big"].is_number_float());

  ValueWriter w;
  w.begin_object();
  w.key("z");
  w.f32(0.9f);
  w.key("n");
  w.f32(std::numeric_limits<float>::infinity());
  w.key("i");
  w.i64(5);
  w.end_object();
  Value built = w.take();
  // The infinite float was stored as null, and i64(5) was stored as unsigned.
  EXPECT_TRUE(built["i"].is_number_unsigned());
  // Keys print sorted, and the widened 0.9f prints every digit of its 64-bit value.
  EXPECT_EQ(print(built, Layout::Indented), "{\n  \"i\": 5,\n  \"n\": null,\n  \"z\": 0.8999999761581421\n}");
}

TEST(QuotedText, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string text, quoted, escaped;
  };
  const Case cases[] = {
      {"2G0YC1", R"("2G0YC1")", "2G0YC1"},
      {"a\"b\\c\nd\te\x01", R"("a\"b\\c\nd\te\u{1}")", R"(a"b\\c\nd\te\u{1})"},
      {std::string("\0\x1f\x7f\r", 4), R"("\u{0}\u{1f}\u{7f}\r")", R"(\u{0}\u{1f}\u{7f}\r)"},
      {"\u00fcber", "\"\u00fcber\"", "\u00fcber"},  // UTF-8 passes through unchanged
      // A forged line stays on the line of the text it came with.
      {"ok\n00:00:00.000 [ERROR] forged", R"("ok\n00:00:00.000 [ERROR] forged")",
       R"(ok\n00:00:00.000 [ERROR] forged)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.quoted);
    EXPECT_EQ(escaped_text(c.text), c.escaped);
  }
  // describe_string keeps only quoted_prefix characters of a long string and adds its byte count.
  EXPECT_EQ(describe_string(std::string(100, 'x')),
            "string \"" + std::string(quoted_prefix, 'x') + "\"... (100 bytes)");
}

TEST(Parser, StringEscapesDecode) {
  // A surrogate-pair escape decodes to one four-byte UTF-8 sequence.
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é"])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*v)[2], "\xc3\xa9");
}

TEST(Parser, SyntaxErrorsCarryPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each message ends with the line and column where the parser stopped. Columns count from 1
  // within a line, and are 0 on empty input or right after a newline. The stream overload must
  // give the same text.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto from_string = parse(c.text);
    ASSERT_FALSE(from_string) << c.text;
    EXPECT_EQ(from_string.error().text(), c.error) << c.text;
    std::istringstream in(c.text);
    auto from_stream = parse(in);
    ASSERT_FALSE(from_stream) << c.text;
    EXPECT_EQ(from_stream.error().text(), c.error) << "stream: " << c.text;
  }
}

TEST(Parser, NestingLimitIs127Levels) {
  // nested(d) is d opening brackets followed by d closing ones. 127 levels parse, the 128th
  // bracket is refused at column 128, and parse_content has the same limit.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto too_deep = parse(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse_content(nested(128)));
}

TEST(Parser, NumbersKeepTheirKind) {
  // -0 stays unsigned, and a fraction or exponent makes a float even when the value is integral.
  // The smallest i64 fits, one below it becomes a float, and 1e-400 underflows to 0.0 rather than
  // failing the way 1e400 does.
  auto v = parse("[0, -0, -1, 3.0, 1e2, -9223372036854775808, -9223372036854775809, 1e-400]");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_unsigned());
  EXPECT_EQ((*v)[2].get<std::int64_t>(), -1);
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
  EXPECT_EQ((*v)[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE((*v)[6].is_number_float());
  EXPECT_EQ((*v)[7].get<double>(), 0.0);
}

TEST(Content, KeepsDocumentOrderAndRepeatedKeys) {
  // Unlike a Value tree, Content keeps members in document order and keeps both "b" entries.
  auto c = parse_content(R"({"b": 1, "a": [true, null], "b": "x"})");
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_EQ(c->kind(), Content::Kind::Map);
  ASSERT_EQ(c->map().size(), 3u);
  EXPECT_EQ(c->map()[0].key.text(), "b");
  EXPECT_EQ(c->map()[1].key.text(), "a");
  EXPECT_EQ(c->map()[1].value.seq().size(), 2u);
  EXPECT_EQ(c->map()[2].value.text(), "x");
}

}  // namespace
}  // namespace orvo::json
