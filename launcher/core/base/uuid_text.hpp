#pragma once

// UUIDs in names of files and folders: the canonical text, 8-4-4-4-12 hexadecimal digits.

#include <string>
#include <string_view>

namespace kyv::launcher {

// A new random UUID in upper case ("1B4E28BA-2FA1-11D2-883F-0016D3CCA427").
std::string newUuidText();
// Exactly 36 characters in the canonical groups, either letter case, no braces.
bool isUuidText(std::string_view text);

}  // namespace kyv::launcher
