#include "orvo/server_io/elevation.hpp"

#include <string>
#include <vector>

namespace orvo_server_io {

ElevatedRunner elevated_runner(std::filesystem::path elevation_program) {
  return [program = std::move(elevation_program)](const std::filesystem::path& script) {
    const std::vector<std::string> arguments{std::string(SCRIPT_SHELL), script.string()};
    return orvo::run_process(program, arguments, ELEVATED_RUN_TIMEOUT);
  };
}

orvo::Result<orvo::ProcessOutput> run_elevated(const std::filesystem::path& script) {
  return elevated_runner()(script);
}

}  // namespace orvo_server_io
