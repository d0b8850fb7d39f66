#include "core/environment/wine_server.hpp"

#include <chrono>

#include "core/base/files.hpp"
#include "core/base/server_command.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  // One server command to its end, within the limit: its exit status, or why there is none. Its
  // arguments are named values: GCC 12 destroys a coroutine's temporary argument twice.
  auto run = [&](const char* step) {
    std::vector<std::string> arguments{step};
    return runServerCommand(*server, std::move(arguments), environment, kServerCommandLimit,
                            Sleep::Kind::uncancellable);
  };
  // End every program of the prefix, then wait for the server itself to go, until no server answers
  // (-k then fails).
  for (int round = 0; round < kRounds; ++round) {
    const auto killed = co_await run("-k");
    if (!killed) co_return fail(killed.error());
    if (*killed != 0) co_return Result<void>{};
    if (auto waited = co_await run("-w"); !waited) co_return fail(waited.error());
  }
  co_return Result<void>{};
}

}  // namespace kyv::launcher
