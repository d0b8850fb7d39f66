/*
 * Builds the function that runs a script with administrator rights: the elevation program is
 * started inside a contained process with the shell and the script path as two separate arguments,
 * then waited on until it ends, the time limit passes or `stop` is requested. run_elevated is that
 * function built with the default program.
 */
#include "orvo/server_io/elevation.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace orvo_server_io {

ElevatedRunner elevated_runner(std::filesystem::path elevation_program) {
  // The lambda owns the program path, so the returned runner stays usable after the argument is
  // gone.
  return [program = std::move(elevation_program)](const std::filesystem::path& script,
                                                  std::stop_token stop) -> orvo::Result<orvo::ExitStatus> {
    const std::vector<std::string> arguments{std::string(SCRIPT_SHELL), script.string()};
    // Under a keeper, so that ending it reaches whatever it started too.
    auto run = orvo::ContainedProcess::start(program, arguments);
    if (!run) return std::unexpected(std::move(run.error()));
    auto ended = run->wait(ELEVATED_RUN_TIMEOUT, stop);
    if (!ended) return std::unexpected(std::move(ended.error()));
    // The wait gives an empty optional when it gave up rather than saw the process end; a present
    // value is how the program ended.
    if (*ended) return **ended;
    // Dropping the handle ends all of it.
    const std::string name = program.filename().string();
    // Stop is checked first to tell the two give-up cases apart; anything else is the time limit,
    // reported in whole seconds (600000 ms prints as 600 s).
    if (stop.stop_requested()) return orvo::fail(fmt::format("{} was stopped before it finished", name));
    return orvo::fail(
        fmt::format("{} did not finish within {} s", name,
                    std::chrono::duration_cast<std::chrono::seconds>(ELEVATED_RUN_TIMEOUT).count()));
  };
}

orvo::Result<orvo::ExitStatus> run_elevated(const std::filesystem::path& script, std::stop_token stop) {
  // A fresh runner with the default elevation program is built on every call.
  return elevated_runner()(script, std::move(stop));
}

}  // namespace orvo_server_io
