#include "core/environment/adb_server.hpp"

#include <QtGlobal>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/base/server_command.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Task<void> startAdbServer(fs::path adb) {
  // Not under a keeper: the server this starts is left running, as adb leaves it (also when the
  // command is killed at the limit or on a cancellation, if it has one by then).
  // Named values, moved, and a named task: GCC 12 mishandles a coroutine's temporary arguments and
  // temporaries inside a co_await expression.
  std::vector<std::string> arguments{"start-server"};
  std::map<std::string, std::string> environment;
  auto command = runServerCommand(std::move(adb), std::move(arguments), std::move(environment), 30s,
                                  Sleep::Kind::cancellable);
  const auto ended = co_await std::move(command);
  if (!ended) {
    if (!ended.error().isCancellation())
      qWarning("adb's server was not started: %s", qUtf8Printable(ended.error().description()));
  } else if (*ended != 0) {
    qWarning("adb start-server ended with %d: the next adb command starts its server", *ended);
  }
}

}  // namespace kyv::launcher
