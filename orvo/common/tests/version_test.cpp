/*
 * Checks four things. First, hash_string against fixed ids, both at compile time and at run time.
 * Second, the engine's own version and its protocol id. Third, how pre-release and build metadata
 * decide the protocol id and the nightly and stable flags. Fourth, which texts Version::parse
 * refuses, including where the number range ends.
 */
#include "orvo/common/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvo::hash_string;
using orvo::Version;

// A static_assert needs constant evaluation, so this line fails the build if hash_string stops
// being usable in constant expressions.
static_assert(hash_string("/user/head") == 0x5b90853dc9202538, "the hash is usable at compile time");

TEST(HashString, MatchesTheSharedIds) {
  struct Case {
    std::string_view text;
    std::uint64_t id;
  };
  const Case cases[] = {
      {"/user/head", 0x5b90853dc9202538},
      {"20", 0x17667eafcf6d5d67},
      {"/user/hand/left/input/trigger/value", 0x0b66bbe3dc2dc49f},
      {"", 0x30406ea523c53def},
      // With the trailing 0xFF the message fills exactly one block, then two blocks and a byte.
      {"/user/h", 0x15cc5c4cab8ca08c},
      {"/user/hand/left/", 0x7ee71fcd8c0c3962},
  };
  // Each case is hashed once from a string_view and once from a std::string, and both must give
  // the same id.
  for (const auto& c : cases) {
    EXPECT_EQ(hash_string(c.text), c.id) << '"' << c.text << '"';
    EXPECT_EQ(hash_string(std::string(c.text)), c.id) << "at run time: \"" << c.text << '"';
  }
  // The hash does no normalising: letter case and a doubled slash each change the id.
  EXPECT_NE(hash_string("/User/head"), hash_string("/user/head"));
  EXPECT_NE(hash_string("/user//head"), hash_string("/user/head"));
}

TEST(Version, EngineVersionAndProtocolId) {
  const Version& v = *orvo::ORVO_VERSION;
  EXPECT_EQ(v, (Version{20, 14, 0, "", ""}));
  EXPECT_EQ(v.to_string(), "20.14.0");
  EXPECT_FALSE(orvo::is_nightly());
  EXPECT_TRUE(orvo::is_stable());
  // For a release without pre-release, the protocol id is the major number alone. Its 64-bit form
  // is the hash of that text, which is the "20" entry in the HashString table.
  EXPECT_EQ(orvo::protocol_id(), "20");
  EXPECT_EQ(orvo::protocol_id_u64(), 0x17667eafcf6d5d67u);
  EXPECT_EQ(orvo::protocol_id_u64(), hash_string(orvo::protocol_id()));
}

// From the cases: a pre-release is appended to the major number ("20.14.0-beta.2" gives
// "20-beta.2") and makes a version unstable. Build metadata such as "nightly.1" or
// "build.nightly-x" marks a version nightly, which is also not stable. Other metadata ("build.5")
// leaves it stable.
TEST(Version, PreReleaseAndBuildMetadataDecideProtocolAndStability) {
  struct Case {
    std::string_view text;
    std::string protocol;
    bool nightly;
    bool stable;
  };
  const Case cases[] = {
      {"20.14.0-beta.2", "20-beta.2", false, false}, {"21.0.0-dev03", "21-dev03", false, false},
      {"20.14.0+nightly.1", "20", true, false},      {"20.14.0+build.nightly-x", "20", true, false},
      {"20.99.7+build.5", "20", false, true},        {"0.0.0-rc.1+nightly", "0-rc.1", true, false},
  };
  for (const auto& c : cases) {
    auto v = Version::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    // Parsing must lose nothing, so printing gives back the exact input text.
    EXPECT_EQ(v->to_string(), c.text);
    EXPECT_EQ(orvo::protocol_id(*v), c.protocol) << c.text;
    EXPECT_EQ(orvo::is_nightly(*v), c.nightly) << c.text;
    EXPECT_EQ(orvo::is_stable(*v), c.stable) << c.text;
  }
}

// The refused texts cover missing or extra parts, non-digits, and leading zeros in numbers,
// including a numeric pre-release part "01". They also cover an empty pre-release, build or
// identifier, an underscore, a sign, a trailing space, and a major number one past the 64-bit
// maximum.
TEST(Version, RejectsTextsThatAreNoSemanticVersion) {
  for (std::string_view text :
       {"", "20", "20.14", "20.14.0.1", "20.14.x", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01",
        "1.2.3-a..b", "1.2.3+a_b", "-1.2.3", "1.2.3 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
  }
  // The 64-bit maximum itself is accepted. "0a" is alphanumeric, so its leading zero is allowed,
  // and build identifiers such as "007" may keep leading zeros.
  auto largest = Version::parse("18446744073709551615.0.0-0a.0+007");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->major, 18446744073709551615u);
}

}  // namespace
