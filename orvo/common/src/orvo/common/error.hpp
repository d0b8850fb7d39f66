#pragma once

// The engine's one error type. Fallible operations return `orvo::Result<T>`; the error keeps the
// message of what went wrong and, as it travels up, the context texts that callers add. Errors end
// as log records; no exception leaves an exported C function or a thread (see `catch_errors`).

#include <fmt/format.h>

#include <concepts>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // Keeps the standard error's own message.
  explicit Error(const std::error_code& code);
  explicit Error(const std::exception& e) : message_(e.what()) {}

  const std::string& message() const { return message_; }
  // Innermost first: the first entry was added closest to where the error happened.
  const std::vector<std::string>& contexts() const { return contexts_; }

  Error& context(std::string text) & {
    contexts_.push_back(std::move(text));
    return *this;
  }
  Error&& context(std::string text) && {
    contexts_.push_back(std::move(text));
    return std::move(*this);
  }

  // Plain form: the message alone, as dialogs show it.
  const std::string& to_string() const { return message_; }
  // Detailed form: the message followed by the context chain, outermost context last.
  std::string detailed() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> contexts_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// A standard error value (an I/O error code, a decoding error with a message) as an engine error
// that keeps its message.
Error to_error(const std::error_code& e);
// A JSON or packet error gives its whole text, the position of the fault included.
template <class E>
requires requires(const E& e) {
  { e.message } -> std::convertible_to<std::string>;
}
Error to_error(const E& e) {
  if constexpr (requires { e.text(); })
    return Error(std::string(e.text()));
  else
    return Error(std::string(e.message));
}

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Adds a context text to the error side of a result; a value passes unchanged.
template <class T>
Result<T> with_context(Result<T> result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return result;
}

// An absent optional becomes the error "Unexpected None".
template <class T>
Result<T> to_any(std::optional<T> value) {
  if (value) return std::move(*value);
  return fail("Unexpected None");
}

// Runs `f` and turns any exception into an error, for the edges that no exception may cross
// (exported C functions, thread bodies). `f` returns a plain value or a Result.
template <class F>
auto catch_errors(F&& f) noexcept {
  using R = std::invoke_result_t<F>;
  using Out = std::conditional_t < requires {
    typename R::error_type;
  }
  , R, Result < R >> ;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)();
      return Out{};
    } else {
      return Out(std::forward<F>(f)());
    }
  } catch (const std::exception& e) {
    return Out(std::unexpected(Error(e)));
  } catch (...) {
    return Out(std::unexpected(Error("unknown exception")));
  }
}

}  // namespace orvo

// Log lines show the detailed form: `log::error(target, "{}", error)`.
template <>
struct fmt::formatter<orvo::Error> : fmt::formatter<std::string_view> {
  auto format(const orvo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.detailed(), ctx);
  }
};
