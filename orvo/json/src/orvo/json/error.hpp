#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvo::json {

// A failed read or write: one message text, exactly as callers pass it on or log it.
struct Error {
  std::string message;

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
