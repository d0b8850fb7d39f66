#include "core/environment/wine_server.hpp"

#include <signal.h>

#include <chrono>

#include "core/base/files.hpp"
#include "orvo/common/process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollPeriod = 100ms;
// How long the server may take to end its programs, and then to end itself.
constexpr auto kServerCommandLimit = 10s;
// A Wine program that was still starting when its server went starts a new one: up to this many
// rounds end that one too.
constexpr int kRounds = 3;

}  // namespace

std::optional<fs::path> wineServerFor(const std::map<std::string, std::string>& environment,
                                      const std::vector<fs::path>& wines) {
  if (const auto it = environment.find("WINESERVER"); it != environment.end() && isExecutableFile(it->second))
    return fs::path(it->second);
  for (const fs::path& wine : wines) {
    if (const fs::path beside = wine.parent_path() / "wineserver"; isExecutableFile(beside)) return beside;
  }
  return std::nullopt;
}

Task<Result<void>> endWineServer(std::map<std::string, std::string> environment,
                                 std::vector<fs::path> wines) {
  const auto server = wineServerFor(environment, wines);
  if (!server) co_return fail(QStringLiteral("No wineserver was found beside Wine."));
  orvo::StartOptions options;
  options.environment.set = environment;
  const QString name = QString::fromStdString(server->string());
  // Runs one server command to its end, within the limit: its exit status, or why there is none.
  auto run = [&](const char* step) -> Task<Result<orvo::ExitStatus>> {
    const std::vector<std::string> arguments{step};
    auto child = orvo::ChildProcess::start(*server, arguments, options);
    if (!child) co_return fail(QString::fromStdString(child.error().to_string()));
    const auto deadline = std::chrono::steady_clock::now() + kServerCommandLimit;
    for (;;) {
      auto polled = child->poll();
      if (!polled) co_return fail(QString::fromStdString(polled.error().to_string()));
      if (*polled) co_return **polled;
      if (std::chrono::steady_clock::now() >= deadline) {
        (void)child->signal(SIGKILL);
        (void)child->wait();
        co_return fail(QStringLiteral("%1 %2 did not end within %3 s.")
                           .arg(name, QString::fromLatin1(step))
                           .arg(std::chrono::seconds(kServerCommandLimit).count()));
      }
      co_await sleepFor(kPollPeriod, Sleep::Kind::uncancellable);
    }
  };
  // End every program of the prefix, then wait for the server itself to go, until no server answers
  // (-k then fails).
  for (int round = 0; round < kRounds; ++round) {
    const auto killed = co_await run("-k");
    if (!killed) co_return fail(killed.error());
    if (killed->code() != 0) co_return Result<void>{};
    if (auto waited = co_await run("-w"); !waited) co_return fail(waited.error());
  }
  co_return Result<void>{};
}

}  // namespace kyv::launcher
