/*
 * Finds the user's configuration folder from the environment: an absolute XDG_CONFIG_HOME first,
 * then a non-empty HOME plus ".config", otherwise nothing.
 */
#include "orvo/server_io/user_folders.hpp"

#include <cstdlib>

namespace orvo_server_io {

std::optional<std::filesystem::path> user_config_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    std::filesystem::path folder(config);
    if (folder.is_absolute()) return folder;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

}  // namespace orvo_server_io
