#include "orvo/common/error.hpp"

namespace orvo {

// Out of line: reading an error code held in a std::expected inline draws false
// "maybe uninitialized" warnings from GCC 12.
Error::Error(const std::error_code& code) : message_(code.message()) {}

Error to_error(const std::error_code& e) {
  return Error(e);
}

std::string Error::detailed() const {
  std::string out = message_;
  for (const auto& text : contexts_) {
    out += "\n  context: ";
    out += text;
  }
  return out;
}

}  // namespace orvo
