#include "core/environment/adb_server.hpp"

#include <signal.h>

#include <QtGlobal>

#include <chrono>
#include <string>
#include <vector>

#include "orvo/common/process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollPeriod = 50ms;
constexpr auto kLimit = 30s;

}  // namespace

Task<void> startAdbServer(fs::path adb) {
  // Not under a keeper: the server this starts is left running, as adb leaves it.
  const std::vector<std::string> arguments{"start-server"};
  auto client = orvo::ChildProcess::start(adb, arguments);
  if (!client) {
    qWarning("adb's server was not started: %s", client.error().to_string().c_str());
    co_return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    auto polled = client->poll();
    if (!polled) {
      qWarning("adb's server was not started: %s", polled.error().to_string().c_str());
      co_return;
    }
    if (*polled) {
      if (!(*polled)->success())
        qWarning("adb start-server ended with %d: the next adb command starts its server", (*polled)->code());
      co_return;
    }
    const bool waited = std::chrono::steady_clock::now() < deadline && co_await sleepFor(kPollPeriod);
    if (!waited) {
      // Its server, if it has one by now, stays.
      (void)client->signal(SIGKILL);
      (void)client->wait();
      co_return;
    }
  }
}

}  // namespace kyv::launcher
