#include "orvo/common/states.hpp"

namespace orvo {

std::string_view to_string(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected:
      return "Disconnected";
    case ConnectionState::Connecting:
      return "Connecting";
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Streaming:
      return "Streaming";
    case ConnectionState::Disconnecting:
      return "Disconnecting";
  }
  return "?";
}

}  // namespace orvo
