#pragma once

// Golden files: a test's output compared with a reviewed file kept beside the test. The file holds
// the output followed by one newline. With KYV_UPDATE_GOLDEN=1 in the environment the file is
// rewritten with the output instead, after a deliberate change, and its diff is then reviewed.

#include <filesystem>
#include <string>
#include <string_view>

namespace kyv::test {

// Fails the test when `actual` differs from the golden file (or the file is missing).
void expect_golden(const std::filesystem::path& file, std::string_view actual);

// The golden file's text without its final newline, for a test that compares it piece by piece
// (first rewritten with `actual` under KYV_UPDATE_GOLDEN). A missing file fails the test and reads "".
std::string golden_text(const std::filesystem::path& file, std::string_view actual);

}  // namespace kyv::test
