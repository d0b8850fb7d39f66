#pragma once

// Results of the steps of a headset connection. `TryAgain` asks the caller to repeat the step
// (a time-out); `Other` ends the attempt or the connection. Every conversion keeps the first
// error whole, message and context chain.

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "orvo/common/error.hpp"

namespace orvo {

class ConnectionError {
 public:
  enum class Kind : std::uint8_t { TryAgain = 0, Other = 1 };

  // Out of line, which also spares GCC 12 false "maybe uninitialized" warnings when an error is
  // moved out of a std::expected.
  static ConnectionError TryAgain(Error&& error);
  static ConnectionError Other(Error&& error);
  static ConnectionError TryAgain(const Error& error);
  static ConnectionError Other(const Error& error);

  Kind kind() const { return kind_; }
  bool is_try_again() const { return kind_ == Kind::TryAgain; }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

  // The carried error's detailed form, whichever the kind.
  std::string to_string() const { return error_.detailed(); }

 private:
  ConnectionError(Kind kind, Error error) : kind_(kind), error_(std::move(error)) {}

  Kind kind_;
  Error error_;
};

template <class T = void>
using ConnectionResult = std::expected<T, ConnectionError>;

// The one way to make the standard "Try again" error.
template <class T = void>
ConnectionResult<T> try_again() {
  return std::unexpected(ConnectionError::TryAgain(Error("Try again")));
}

// The failure of a channel receive with a time-out.
enum class RecvTimeoutError : std::uint8_t { Timeout, Disconnected };

inline std::string to_string(RecvTimeoutError e) {
  return e == RecvTimeoutError::Timeout ? "timed out waiting on channel" : "channel disconnected";
}

namespace detail {
// Passes a value through and turns the error side with `make`.
template <class T, class E, class Make>
ConnectionResult<T> convert(std::expected<T, E>&& result, Make&& make) {
  if (!result) return std::unexpected(make(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return ConnectionResult<T>(std::in_place, std::move(*result));
  }
}
}  // namespace detail

// A standard error (an I/O error code, a decoding error) or an engine error becomes `Other`.
// The conversions consume the result: the error moves on whole.
template <class T, class E>
requires requires(const E& e) {
  to_error(e);
}
ConnectionResult<T> to_con(std::expected<T, E>&& result) {
  return detail::convert(std::move(result), [](const E& e) { return ConnectionError::Other(to_error(e)); });
}
template <class T>
ConnectionResult<T> to_con(Result<T>&& result) {
  return detail::convert(std::move(result), [](Error&& e) { return ConnectionError::Other(std::move(e)); });
}

// True for the OS errors that mean a socket operation ran out of time: a read time-out on a
// socket reports EAGAIN (EWOULDBLOCK), a TCP time-out ETIMEDOUT.
inline bool is_timeout(const std::error_code& code) {
  return code == std::errc::timed_out || code == std::errc::resource_unavailable_try_again ||
         code == std::errc::operation_would_block;
}

// A socket operation's failure: a time-out becomes `TryAgain` carrying the I/O error itself,
// anything else `Other`.
template <class T>
ConnectionResult<T> handle_try_again(std::expected<T, std::error_code>&& result) {
  return detail::convert(std::move(result), [](std::error_code e) {
    return is_timeout(e) ? ConnectionError::TryAgain(Error(e)) : ConnectionError::Other(Error(e));
  });
}

// A channel receive: a time-out becomes `TryAgain`, a channel whose senders are gone `Other`.
template <class T>
ConnectionResult<T> handle_try_again(std::expected<T, RecvTimeoutError>&& result) {
  return detail::convert(std::move(result), [](RecvTimeoutError e) {
    Error error(to_string(e));
    return e == RecvTimeoutError::Timeout ? ConnectionError::TryAgain(std::move(error))
                                          : ConnectionError::Other(std::move(error));
  });
}

}  // namespace orvo

// Either kind shows the carried error's detailed form, never the kind's name.
template <>
struct fmt::formatter<orvo::ConnectionError> : fmt::formatter<std::string_view> {
  auto format(const orvo::ConnectionError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
