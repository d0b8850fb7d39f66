/*
 * Checks the error and result helpers. A failing parser result collects context labels as it is
 * passed up, and `to_any` turns an empty optional into an error. `catch_errors` turns a thrown
 * exception into a failed Result, and passes through a callable that already returns a Result.
 */
#include "orvo/common/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using orvo::Error;
using orvo::Result;

// Fails with a plain message when ok is false, otherwise yields 9943 through the implicit
// conversion from int to Result.
Result<int> parse_port(bool ok) {
  if (!ok) return orvo::fail("invalid port");
  return 9943;
}

TEST(Error, ContextChainTravelsUpAndShowsInTheDetailedFormOnly) {
  // The inner with_context runs first, so "reading settings" is listed before "starting server" in
  // detailed(), while to_string() keeps only the root message.
  auto r = orvo::with_context(orvo::with_context(parse_port(false), "reading settings"), "starting server");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid port");
  EXPECT_EQ(r.error().detailed(), "invalid port\n  context: reading settings\n  context: starting server");
  EXPECT_EQ(r.error().contexts().size(), 2u);

  // A successful result passes through with_context untouched, so the label is not recorded
  // anywhere.
  auto ok = orvo::with_context(parse_port(true), "unused");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 9943);
  EXPECT_EQ(Error(std::make_error_code(std::errc::connection_reset)).message(),
            std::make_error_code(std::errc::connection_reset).message());
}

TEST(Error, ToAnyTurnsAbsenceIntoAnError) {
  EXPECT_EQ(orvo::to_any(std::optional<int>(3)).value(), 3);
  auto none = orvo::to_any(std::optional<int>());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Unexpected None");
}

TEST(Error, CatchErrorsStopsExceptionsAtTheEdge) {
  auto thrown = orvo::catch_errors([]() -> int { throw std::runtime_error("boom"); });
  static_assert(std::is_same_v<decltype(thrown), Result<int>>);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "boom");

  // A thrown value that is not a std::exception carries no message, so the error gets the fixed
  // text "unknown exception".
  auto odd = orvo::catch_errors([] { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "unknown exception");

  // A function that already returns a result keeps its own error.
  auto passed = orvo::catch_errors([] { return parse_port(false); });
  static_assert(std::is_same_v<decltype(passed), Result<int>>);
  EXPECT_EQ(passed.error().message(), "invalid port");
  EXPECT_EQ(orvo::catch_errors([] { return 5; }).value(), 5);
}

}  // namespace
