#pragma once

#include <optional>
#include <string>

namespace kyv_mac_orvo {

// A C string argument as text: null, or bytes up to the NUL that are not UTF-8, give nothing.
std::optional<std::string> c_text(const char* text);

}  // namespace kyv_mac_orvo
