// A record with a version field, declared here and nowhere else (the block below is this source's
// own section list).
#ifdef ORVO_END_RECORD
// clang-format off
ORVO_RECORD(Stamped)
  ORVO_FIELD(version, orvo::Version)
ORVO_END_RECORD
// clang-format on
#else

#include <gtest/gtest.h>

#include "orvo/common/version_forms.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/define.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"

namespace version_form_test {

// The declaration and definition headers both read the "stamped" section from this file, so
// Stamped and its record code live in the version_form_test namespace.
#define ORVO_SECTION_FILE "version_forms_test.cpp"
#define ORVO_SECTION_NAME stamped
#include "orvo/record/declare_section.hpp"

#define ORVO_SECTION_FILE "version_forms_test.cpp"
#define ORVO_SECTION_NAME stamped
#include "orvo/record/define_section.hpp"

namespace {

namespace rec = orvo::record;

// Each text is parsed, written, and read back. Its compact JSON must hold the version as the same
// string, and the indented JSON must read back equal through each of the four readers. The binary
// form must also round-trip.
TEST(VersionForm, TextRoundTripsThroughEveryReader) {
  for (std::string text : {"20.14.0", "1.2.3-rc.1+build.5", "0.0.1+x-y"}) {
    const Stamped stamped{.version = orvo::Version::parse(text).value()};
    EXPECT_EQ(rec::to_compact_text(stamped), R"({"version":")" + text + R"("})");
    for (auto reader : {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value}) {
      std::istringstream in(rec::to_indented_text(stamped));
      auto back = rec::read_document<Stamped>(reader, in);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, stamped);
    }
    EXPECT_EQ(rec::from_binary<Stamped>(rec::to_binary(stamped)).value(), stamped);
  }
}

// Only the formatted text and the field path of each error are compared. The expected errors carry
// the version parser's messages, or the type error for a number in place of a string.
TEST(VersionForm, RefusedTextsCarryTheParsersMessage) {
  struct Case {
    std::string text;
    orvo::json::Error error;
  };
  const Case cases[] = {
      {R"({"version": "20.14"})", {"version \"20.14\" is not major.minor.patch", 1, 19, "version"}},
      {R"({"version": "1.02.3"})", {"minor number has a leading zero: \"02\"", 1, 20, "version"}},
      {R"({"version": 17})",
       {"invalid type: integer `17`, expected a semantic version string", 1, 14, "version"}},
  };
  for (const Case& c : cases) {
    auto read = rec::from_text<Stamped>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error.text()) << c.text;
    EXPECT_EQ(read.error().path, c.error.path) << c.text;
  }
  // A tree has no positions.
  auto tree = rec::from_value<Stamped>(orvo::json::Value{{"version", "x.y.z"}});
  ASSERT_FALSE(tree);
  // "x.y.z" fails on the major part first, so the message names "x".
  EXPECT_EQ(tree.error().text(), "invalid major number \"x\"");
}

TEST(VersionForm, PacketRunningShortFails) {
  rec::Bytes bytes = rec::to_binary(Stamped{.version = orvo::Version::parse("1.2.3-a").value()});
  // Dropping the last byte of the packet must make reading fail rather than yield a shortened
  // version.
  bytes.pop_back();
  EXPECT_FALSE(rec::from_binary<Stamped>(bytes));
}

}  // namespace
}  // namespace version_form_test

#endif
