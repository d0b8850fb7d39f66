/*
 * Checks the driver configuration record's JSON forms. It covers the indented text, compact text
 * and value tree of a default record, and round trips of edge values through every writer and
 * reader. It also covers field-by-field equality, the exact error texts for malformed input, and
 * the positional array form. Each test builds a record or value tree, converts it with the record
 * library, and compares exact strings or fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/driver_config.hpp"

namespace {

namespace rec = orvo::record;
using orvo::json::Value;
using orvo_session::OpenvrConfig;

// Splits text at newlines, dropping the newline itself. A last line with no trailing newline is
// still kept, and the line counts below depend on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OpenvrConfig, DefaultAsWritten) {
  const std::vector<std::string> lines = lines_of(rec::to_indented_text(OpenvrConfig{}));
  // 82 lines: the opening brace, one line for each of the 80 members, and the closing brace.
  ASSERT_EQ(lines.size(), 82u);
  EXPECT_EQ(lines.front(), "{");
  EXPECT_EQ(lines[1], R"(  "eye_resolution_width": 0,)");
  EXPECT_EQ(lines[14], R"(  "encoding_gamma": 0.0,)");
  EXPECT_EQ(lines[67], R"(  "capture_frame_dir": "",)");
  // Index 80 is the last member, so its line has no trailing comma. The indented writer keeps
  // declaration order, unlike the tree checked below.
  EXPECT_EQ(lines[80], R"(  "_decoder_debug": false)");
  EXPECT_EQ(lines.back(), "}");

  const std::string compact = rec::to_compact_text(OpenvrConfig{});
  // The compact form has no spaces after colons or commas, and ends with the last two declared
  // flags.
  EXPECT_TRUE(compact.starts_with(R"({"eye_resolution_width":0,"eye_resolution_height":0,)")) << compact;
  EXPECT_TRUE(compact.ends_with(R"("_encoder_debug":false,"_decoder_debug":false})")) << compact;

  // A value tree holds the members in key order: the underscored keys first.
  const Value tree = rec::to_value(OpenvrConfig{});
  // 80 members, the same count as the member lines of the indented text.
  ASSERT_EQ(tree.size(), 80u);
  std::vector<std::string> keys;
  for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
  // Keys sort bytewise, and '_' (0x5F) comes before 'a' (0x61). That puts all eleven underscored
  // keys ahead of adapter_index.
  const std::vector<std::string> first(keys.begin(), keys.begin() + 12);
  EXPECT_EQ(first, (std::vector<std::string>{"_client_core_debug", "_client_gfx_debug", "_client_impl_debug",
                                             "_connection_debug", "_controller_profile", "_decoder_debug",
                                             "_encoder_debug", "_server_core_debug", "_server_gfx_debug",
                                             "_server_impl_debug", "_sockets_debug", "adapter_index"}));
  EXPECT_EQ(keys.back(), "use_separate_hand_trackers");
}

// Every pairing of three writers with four readers must return the record unchanged. The values
// sit at edges: the largest u8 codec, a float with no exact decimal form, negative zero, the
// smallest i64, the largest u64, a negative profile, and a path with quotes and spaces that must
// be escaped.
TEST(OpenvrConfig, EveryWriterThroughEveryReader) {
  OpenvrConfig config;
  config.eye_resolution_width = 1440;
  config.codec = 255;
  config.encoding_gamma = 0.1f;
  config.brightness = -0.0f;
  // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit a
  // signed 64-bit integer before negation.
  config.nvenc_refresh_rate = -9223372036854775807 - 1;
  config.minimum_idr_interval_ms = 18446744073709551615u;
  config._controller_profile = -500;
  config.capture_frame_dir = "/tmp/frames \"q\"/";
  config._decoder_debug = true;

  // Three texts: the two record writers, and the value tree printed by the generic JSON writer.
  const std::string texts[] = {
      rec::to_indented_text(config), rec::to_compact_text(config),
      orvo::json::print(rec::to_value(config), orvo::json::TextWriter::Layout::Indented)};
  for (const std::string& text : texts) {
    for (auto reader : {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value}) {
      std::istringstream in(text);
      auto back = rec::read_document<OpenvrConfig>(reader, in);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, config);
      EXPECT_EQ(std::signbit(back->brightness), true);  // bit for bit, the sign of zero included
    }
  }
}

// Each case changes one field of a default record and states whether it still compares equal. Both
// == and != are checked so the two cannot disagree.
TEST(OpenvrConfig, EqualityIsFieldByField) {
  const OpenvrConfig base;
  struct Case {
    const char* name;
    void (*change)(OpenvrConfig&);
    bool equal;
  };
  const Case cases[] = {
      {"copy", [](OpenvrConfig&) {}, true},
      {"last flag", [](OpenvrConfig& c) { c._decoder_debug = true; }, false},
      {"trailing slash", [](OpenvrConfig& c) { c.capture_frame_dir = "/"; }, false},
      {"negative zero", [](OpenvrConfig& c) { c.gamma = -0.0f; }, true},
      {"code", [](OpenvrConfig& c) { c.entropy_coding = 1; }, false},
  };
  for (const Case& c : cases) {
    OpenvrConfig changed = base;
    c.change(changed);
    EXPECT_EQ(changed == base, c.equal) << c.name;
    EXPECT_EQ(changed != base, !c.equal) << c.name;
  }
  OpenvrConfig nan;
  nan.brightness = std::nanf("");
  const OpenvrConfig copy = nan;
  EXPECT_NE(copy, nan);  // a NaN equals nothing, its own copy included
}

// The reading rules as this record meets them, through the value-tree reader and a text reader.
TEST(OpenvrConfig, ReadingErrors) {
  // Each case edits the value tree of a default record and compares the reader's error text, or
  // "ok", with the expected text.
  const Value defaults = rec::to_value(OpenvrConfig{});
  struct Case {
    const char* name;
    void (*change)(Value&);
    const char* error;  // "ok" when it reads
  };
  const Case cases[] = {
      {"extra member",
       [](Value& v) {
         // Keys match exactly, so "Codec" is an unknown member and is ignored whatever its value.
         v["Codec"] = Value::array({1, "x"});
       },
       "ok"},
      {"only the capitalised key",
       [](Value& v) {
         // With "codec" gone, the capitalised key does not stand in for it.
         v.erase("codec");
         v["Codec"] = 0;
       },
       "missing field `codec`"},
      {"two missing: the first in declaration order",
       [](Value& v) {
         // Both members are removed, but only brightness is named. This shows the reader reports
         // the first missing field in declaration order.
         v.erase("gop_length");
         v.erase("brightness");
       },
       "missing field `brightness`"},
      {"a wrong value before a missing key",
       [](Value& v) {
         // The wrong sharpening is reported, not the missing width. A type error is met before the
         // check for missing fields.
         v.erase("eye_resolution_width");
         v["sharpening"] = "x";
       },
       "invalid type: string \"x\", expected f32"},
      {"float for an integer", [](Value& v) { v["refresh_rate"] = 60.0; },
       "invalid type: floating point `60.0`, expected u32"},
      {"negative for an unsigned", [](Value& v) { v["refresh_rate"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"u8 range", [](Value& v) { v["codec"] = 256; }, "invalid value: integer `256`, expected u8"},
      {"integer for a float", [](Value& v) { v["encoding_gamma"] = 1; }, "ok"},
      {"integer for a flag", [](Value& v) { v["tracking_ref_only"] = 0; },
       "invalid type: integer `0`, expected a boolean"},
      {"code naming no choice", [](Value& v) { v["nvenc_quality_preset"] = 4000000000u; }, "ok"},
      {"negative profile", [](Value& v) { v["_controller_profile"] = -1; }, "ok"},
      {"the key sorting first is reported by a tree",
       [](Value& v) {
         // A tree iterates in key order, so _encoder_debug is met before brightness and its error
         // is the one reported. The text reader below meets brightness first.
         v["brightness"] = "x";
         v["_encoder_debug"] = "y";
       },
       "invalid type: string \"y\", expected a boolean"},
      {"empty object", [](Value& v) { v = Value::object(); }, "missing field `eye_resolution_width`"},
      {"a string", [](Value& v) { v = "x"; }, "invalid type: string \"x\", expected struct OpenvrConfig"},
  };
  for (const Case& c : cases) {
    Value tree = defaults;
    c.change(tree);
    auto read = rec::from_value<OpenvrConfig>(tree);
    EXPECT_EQ(read ? std::string("ok") : read.error().text(), c.error) << c.name;
  }
  // An integer 1 is accepted for the f32 encoding_gamma and reads as exactly 1.0f.
  auto gamma = rec::from_value<OpenvrConfig>([&] {
    Value v = defaults;
    v["encoding_gamma"] = 1;
    return v;
  }());
  EXPECT_EQ(gamma.value().encoding_gamma, 1.0f);

  // A text reader meets the members in document order: the wrong brightness first.
  std::string text = rec::to_compact_text(OpenvrConfig{});
  // 16 and 22 are the lengths of "brightness":0.0 and "_encoder_debug":false, so each replace
  // swaps exactly that member.
  text.replace(text.find(R"("brightness":0.0)"), 16, R"("brightness":"x")");
  text.replace(text.find(R"("_encoder_debug":false)"), 22, R"("_encoder_debug":"y")");
  auto from_text = rec::from_text<OpenvrConfig>(text);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message, "invalid type: string \"x\", expected f32");
  EXPECT_EQ(from_text.error().line, 1u);

  // The same key twice: a text reader refuses it, a tree keeps the later value.
  const std::string twice = R"({"eye_resolution_width": 1, )" + text.substr(1);
  std::istringstream stream(twice);
  auto duplicate = rec::read_document<OpenvrConfig>(rec::Reader::Stream, stream);
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(
      duplicate.error().text().starts_with("duplicate field `eye_resolution_width` at line 1 column "))
      << duplicate.error().text();
}

// The array form lists member values in the order of type_info's field list. It reads back the
// same record both from a tree and from compact text.
TEST(OpenvrConfig, ArrayForm) {
  OpenvrConfig config;
  config.refresh_rate = 72;
  config._decoder_debug = true;
  const Value tree = rec::to_value(config);
  Value array = Value::array();
  for (const auto& field : rec::type_info<OpenvrConfig>().fields)
    array.push_back(tree[std::string(field.name)]);
  ASSERT_EQ(array.size(), 80u);
  EXPECT_EQ(rec::from_value<OpenvrConfig>(array).value(), config);
  EXPECT_EQ(
      rec::from_text<OpenvrConfig>(orvo::json::print(array, orvo::json::TextWriter::Layout::Compact)).value(),
      config);

  Value short_array = array;
  // erase(79) drops the last element, leaving 79 of the 80. The too-long array gets a different
  // message, naming its length 81.
  short_array.erase(79);
  EXPECT_EQ(rec::from_value<OpenvrConfig>(short_array).error().text(),
            "invalid length 79, expected struct OpenvrConfig with 80 elements");
  Value long_array = array;
  long_array.push_back(false);
  EXPECT_EQ(rec::from_value<OpenvrConfig>(long_array).error().text(),
            "invalid length 81, expected fewer elements in array");
}

}  // namespace
