#pragma once

// The folders the engine works in. Here the engine fills in only `config_dir` and `log_dir`.

#include <filesystem>
#include <optional>

#include "kyv/contract.hpp"

namespace orvo {

struct Layout {
  std::filesystem::path executables_dir;
  std::filesystem::path libraries_dir;
  std::filesystem::path static_resources_dir;
  std::filesystem::path config_dir;  // session file and hook scripts
  std::filesystem::path log_dir;     // video recordings
  std::filesystem::path openvr_driver_root_dir;
  std::filesystem::path vrcompositor_wrapper_dir;
  std::filesystem::path firewall_script_dir;
  std::filesystem::path firewalld_config_dir;
  std::filesystem::path ufw_config_dir;
  std::filesystem::path vulkan_layer_manifest_dir;
  std::optional<std::filesystem::path> launcher_root;

  // Each joins a file name to `config_dir`; an empty `config_dir` gives the bare file name.
  std::filesystem::path session() const { return config_dir / kyv::contract::kSessionFile; }
  std::filesystem::path connect_script() const { return config_dir / "on_connect.sh"; }
  std::filesystem::path disconnect_script() const { return config_dir / "on_disconnect.sh"; }

  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace orvo
