#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvo {

// The whole content of a file, or the system's reason why it cannot be read. A missing file is
// `std::errc::no_such_file_or_directory`, so callers can tell "not there" from "there but unreadable".
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace orvo
