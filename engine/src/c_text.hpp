#pragma once

// Texts across the C interfaces: arguments read as UTF-8 text, results copied out with their NUL.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kyv_mac_orvo {

// A C string argument as text: null, or bytes up to the NUL that are not UTF-8, give nothing.
std::optional<std::string> c_text(const char* text);

// A log-file argument: null, or text that is not UTF-8, names no file.
std::optional<std::filesystem::path> log_file_argument(const char* text);

// The text's length plus one for its NUL; with a buffer, the text and the NUL copied into it.
std::uint64_t string_to_c_str(char* buffer, std::string_view text);

}  // namespace kyv_mac_orvo
