#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::json {

// A failed read or write. The parts are kept apart so that callers and tests look at each one:
// `message` ("missing field `size`"), the position of the fault in the text (line 0 when the
// source has none: value trees, content built in memory), and the key path of the value that
// failed ("bitrate.mode.Adaptive.saturation_multiplier", "options[2][1]"; empty at the top).
// `text()` is what callers pass on or log: the message with " at line L column C" when there is a
// position. The path is not part of the text.
struct Error {
  Error() = default;
  Error(std::string message, std::size_t line = 0, std::size_t column = 0, std::string path = {})
      : message(std::move(message)), line(line), column(column), path(std::move(path)) {}

  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string path;

  std::string text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  // Puts a member key (or an "[i]" index) in front of the path, as the error leaves a nested value.
  Error& under(std::string_view segment) {
    if (path.empty())
      path = std::string(segment);
    else if (path.front() == '[')
      path = std::string(segment) + path;
    else
      path = std::string(segment) + "." + path;
    return *this;
  }

  bool operator==(const Error&) const = default;
};

using Status = std::expected<void, Error>;

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace orvo::json

// Propagates a failed Status or Expected from the current function.
#define ORVO_JSON_TRY(...)                                                \
  do {                                                                    \
    if (auto orvo_json_try_result = (__VA_ARGS__); !orvo_json_try_result) \
      return std::unexpected(std::move(orvo_json_try_result.error()));    \
  } while (false)
