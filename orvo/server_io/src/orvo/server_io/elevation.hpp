#pragma once

// Running a shell script file with administrator rights, the system asking the user for them in
// its own graphical prompt. Here the polkit agent asks (pkexec), and the script runs under /bin/sh;
// the path goes to the tool as an argument of its own, never through a command line. Whoever
// writes the script quotes what it holds for that shell.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "orvo/common/error.hpp"
#include "orvo/common/process.hpp"

namespace orvo_server_io {

// How long the user may take to answer the prompt and the script to run.
inline constexpr std::chrono::milliseconds ELEVATED_RUN_TIMEOUT{10 * 60 * 1000};

// Runs the script and waits for it to end: how it ended, or an error when it cannot be started,
// does not end in time or `stop` is requested first. In the last two cases the program is ended
// with everything it started (the prompt closes with it) before the call returns, as far as this
// user may end them: a script already running with administrator rights finishes on its own.
using ElevatedRunner =
    std::function<orvo::Result<orvo::ExitStatus>(const std::filesystem::path& script, std::stop_token stop)>;

// The program that asks for the rights and runs the script with them.
inline constexpr std::string_view ELEVATION_PROGRAM = "/usr/bin/pkexec";
// The shell the script runs under.
inline constexpr std::string_view SCRIPT_SHELL = "/bin/sh";

// Runs `elevation_program SCRIPT_SHELL script`; tests name a stand-in for the elevation program.
ElevatedRunner elevated_runner(
    std::filesystem::path elevation_program = std::filesystem::path(ELEVATION_PROGRAM));

orvo::Result<orvo::ExitStatus> run_elevated(const std::filesystem::path& script, std::stop_token stop);

}  // namespace orvo_server_io
