#pragma once

// How the setup runner turns a command's log into text for the user.

#include <string>
#include <string_view>
#include <vector>

namespace kyv::launcher {

// Drops the graphics layer's "[mvk-" reports with their indented continuation lines, "VK_" lines
// and Wine's keyboard-layout fixme lines; keeps every other line as it was; trims the ends.
std::string userFacingCommandOutput(std::string_view text);

// The program's file name, and with arguments the file name of the first one:
// "softwareupdate --install-rosetta", "wine arial32.exe".
std::string commandLabel(std::string_view path, const std::vector<std::string>& arguments);

// How a signal ended a program, for the user: "ended by SIGKILL, signal 9".
std::string endedBySignal(int signal);

// The last `count` characters (code points) of UTF-8 text; all of it when shorter.
std::string lastCharacters(std::string_view text, std::size_t count);

}  // namespace kyv::launcher
