#include "orvo/server_io/elevation.hpp"

#include <string>
#include <vector>

namespace orvo_server_io {

orvo::Result<orvo::ProcessOutput> run_elevated(const std::filesystem::path& script) {
  const std::vector<std::string> arguments{"/bin/sh", script.string()};
  return orvo::run_process("/usr/bin/pkexec", arguments, ELEVATED_RUN_TIMEOUT);
}

}  // namespace orvo_server_io
