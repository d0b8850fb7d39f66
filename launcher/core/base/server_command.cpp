#include "core/base/server_command.hpp"

#include <signal.h>

#include <QStringList>

#include "orvo/common/process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollPeriod = 50ms;

}  // namespace

Task<Result<int>> runServerCommand(fs::path program, std::vector<std::string> arguments,
                                   std::map<std::string, std::string> environment,
                                   std::chrono::milliseconds limit, Sleep::Kind waits) {
  orvo::StartOptions options;
  options.environment.set = std::move(environment);
  // A launcher that ends meanwhile (its quit's limit passed, or it was killed) takes the command
  // with it: a "wineserver -k" left waiting would meet the next session in its prefix. A server the
  // command started is none of this (the task runs on the main thread, which lasts as long as the
  // launcher).
  options.end_with_caller = true;
  auto child = orvo::ChildProcess::start(program, arguments, options);
  if (!child) co_return fail(QString::fromStdString(child.error().to_string()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto polled = child->poll();
    if (!polled) co_return fail(QString::fromStdString(polled.error().to_string()));
    if (*polled) co_return (*polled)->code();
    const bool waited = std::chrono::steady_clock::now() < deadline && co_await sleepFor(kPollPeriod, waits);
    if (!waited) {
      (void)child->signal(SIGKILL);
      (void)child->wait();
      if (std::chrono::steady_clock::now() < deadline) co_return fail(LauncherError::cancelled());
      QStringList command{QString::fromStdString(program.string())};
      for (const std::string& argument : arguments) command << QString::fromStdString(argument);
      co_return fail(QStringLiteral("%1 did not end within %2 s.")
                         .arg(command.join(QLatin1Char(' ')))
                         .arg(std::chrono::ceil<std::chrono::seconds>(limit).count()));
    }
  }
}

}  // namespace kyv::launcher
