#include "orvo/common/error.hpp"

namespace orvo {

std::string Error::detailed() const {
  std::string out = message_;
  for (const auto& text : contexts_) {
    out += "\n  context: ";
    out += text;
  }
  return out;
}

}  // namespace orvo
