#pragma once

#include <filesystem>
#include <optional>

namespace orvo_server_io {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// $HOME/.config; nothing without either.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace orvo_server_io
