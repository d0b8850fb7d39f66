#pragma once

// Checks of the game's menu fonts in a Windows environment ("drive_c/windows/Fonts"): the four
// pinned Arial files and Wine's Tahoma. They read files only; the installation is
// SetupController::installGameFonts.

#include <filesystem>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher::GameFonts {

// Each Arial file inside the prefix (links resolved) and matching its pin.
Result<void> verifyArial(const std::filesystem::path& prefix);
// The Arial files, then "Tahoma.ttf": inside the prefix, a regular file and no link, starting with
// the TrueType version 00 01 00 00.
Result<void> verify(const std::filesystem::path& prefix);

// The fonts folder of a prefix.
std::filesystem::path fontsFolder(const std::filesystem::path& prefix);
// Whether a Tahoma file is acceptable: the checks of verify() for Tahoma.
bool acceptableTahoma(const std::filesystem::path& file, const std::filesystem::path& prefix);

}  // namespace kyv::launcher::GameFonts
