/*
 * Tests how ConnectionError sorts errors: try_again builds a TryAgain error with the text "Try
 * again", handle_try_again turns would-block and time-out I/O errors and channel time-outs into
 * TryAgain with their own text, and to_con passes values through and wraps every other error as
 * Other, keeping its message and context.
 */
#include "orvo/common/connection_result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using orvo::ConnectionError;
using Kind = ConnectionError::Kind;

// Builds a failed result from an errno value in the generic category.
std::expected<int, std::error_code> io_error(int errno_value) {
  return std::unexpected(std::error_code(errno_value, std::generic_category()));
}

TEST(ConnectionResult, TryAgainCarriesItsOwnText) {
  auto r = orvo::try_again<int>();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::TryAgain);
  EXPECT_EQ(r.error().error().message(), "Try again");
  EXPECT_TRUE(r.error().to_string().starts_with("Try again"));
  EXPECT_TRUE(orvo::try_again().error().is_try_again());
}

TEST(ConnectionResult, SocketErrorsSplitIntoTimeoutsAndFailures) {
  struct Case {
    int errno_value;
    Kind kind;
  };
  // Only EAGAIN, EWOULDBLOCK and ETIMEDOUT count as try-again; EINTR is an Other failure like a
  // reset or refused connection.
  const Case cases[] = {
      {EAGAIN, Kind::TryAgain},  {EWOULDBLOCK, Kind::TryAgain}, {ETIMEDOUT, Kind::TryAgain},
      {ECONNRESET, Kind::Other}, {EPIPE, Kind::Other},          {ECONNREFUSED, Kind::Other},
      {EINTR, Kind::Other},
  };
  for (const auto& c : cases) {
    auto r = orvo::handle_try_again(io_error(c.errno_value));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << c.errno_value;
    // The I/O error's own message, never "Try again".
    EXPECT_EQ(r.error().to_string(), std::generic_category().message(c.errno_value));
  }
  // The system category (what sockets report) is recognised too.
  EXPECT_TRUE(orvo::handle_try_again(std::expected<void, std::error_code>(
                                         std::unexpected(std::error_code(EAGAIN, std::system_category()))))
                  .error()
                  .is_try_again());
}

TEST(ConnectionResult, ChannelReceiveErrors) {
  using R = std::expected<int, orvo::RecvTimeoutError>;
  auto timed_out = orvo::handle_try_again(R(std::unexpected(orvo::RecvTimeoutError::Timeout)));
  EXPECT_EQ(timed_out.error().kind(), Kind::TryAgain);
  // A channel time-out is TryAgain but keeps its own text instead of "Try again".
  EXPECT_NE(timed_out.error().to_string(), "Try again");
  auto gone = orvo::handle_try_again(R(std::unexpected(orvo::RecvTimeoutError::Disconnected)));
  EXPECT_EQ(gone.error().kind(), Kind::Other);
  EXPECT_EQ(orvo::handle_try_again(R(7)).value(), 7);
}

TEST(ConnectionResult, ValuesPassUntouchedAndErrorsKeepTheirChain) {
  // A move-only value comes through to_con unchanged.
  auto owned = orvo::to_con(std::expected<std::unique_ptr<int>, std::error_code>(std::make_unique<int>(4)));
  ASSERT_TRUE(owned);
  EXPECT_EQ(**owned, 4);
  EXPECT_EQ(orvo::handle_try_again(std::expected<int, std::error_code>(9)).value(), 9);
  EXPECT_TRUE(orvo::to_con(orvo::Result<void>()));

  orvo::Error error("handshake failed");
  // The context shows up in the text as an indented "context:" line after the message.
  error.context("client 192.168.1.5");
  auto other = orvo::to_con(orvo::Result<int>(std::unexpected(error)));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Kind::Other);
  EXPECT_EQ(other.error().error(), error);
  EXPECT_EQ(other.error().to_string(), "handshake failed\n  context: client 192.168.1.5");
  // Formatting with fmt gives the same text as to_string.
  EXPECT_EQ(fmt::format("{}", other.error()), other.error().to_string());
  EXPECT_EQ(fmt::format("{}", orvo::try_again().error()), "Try again");

  struct DecodeError {
    std::string message;
  };
  // An error type with a message member becomes Other, with that message as its text.
  auto decode =
      orvo::to_con(std::expected<int, DecodeError>(std::unexpected(DecodeError{"expected `,` at 1:4"})));
  EXPECT_EQ(decode.error().kind(), Kind::Other);
  EXPECT_EQ(decode.error().to_string(), "expected `,` at 1:4");

  auto io = orvo::to_con(io_error(ETIMEDOUT));
  EXPECT_EQ(io.error().kind(), Kind::Other);  // only handle_try_again knows about time-outs
}

}  // namespace
