/*
 * Starts the connect or disconnect hook script as a child process and returns without waiting for
 * it, logging a warning whenever the script cannot be found or started.
 */
#include "orvo/server_core/connection_hooks.hpp"

#include <string>
#include <string_view>
#include <thread>

#include "orvo/common/log.hpp"
#include "orvo/common/process.hpp"
#include "orvo/server_core/environment.hpp"

namespace orvo_server_core {

namespace {
constexpr std::string_view TARGET = "orvo_server_core::connection";
}  // namespace

void run_connection_hook(HookAction action, bool enabled) {
  // When disabled it returns before any logging.
  if (!enabled) return;
  const std::string name = action == HookAction::Connect ? "connect" : "disconnect";
  const orvo::Layout* layout = FILESYSTEM_LAYOUT.get();
  // Without the engine's folder layout there is no script path, so it warns and gives up.
  if (!layout) {
    orvo::log::warn(TARGET, "Failed to run {} script: the engine's folders are not set", name);
    return;
  }
  const auto script = action == HookAction::Connect ? layout->connect_script() : layout->disconnect_script();
  orvo::log::info(TARGET, "Running on {} script ({}): {}", name, name, script.string());
  orvo::StartOptions options;
  // ACTION carries the same word that names the script in the log lines.
  options.environment.set["ACTION"] = name;
  auto child = orvo::ChildProcess::start(script, {}, options);
  // A script that fails to start is only logged; the caller never learns of it.
  if (!child) {
    orvo::log::warn(TARGET, "Failed to run {} script: {}", name, child.error().to_string());
    return;
  }
  // Left to run; this thread only collects its end, so that it leaves no zombie.
  std::thread([hook = std::move(*child)]() mutable { (void)hook.wait(); }).detach();
}

}  // namespace orvo_server_core
