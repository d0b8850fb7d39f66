/*
 * Compares a test's output, plus one newline, with a golden file, or under KYV_UPDATE_GOLDEN
 * writes it there; a missing file adds a nonfatal failure.
 */
#include "kyv/test_support/golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kyv/test_support/temp_folder.hpp"

namespace kyv::test {

namespace {

bool updating() {
  const char* update = std::getenv("KYV_UPDATE_GOLDEN");
  // Any non-empty value counts, "0" included; an unset or empty variable leaves the files
  // untouched.
  return update != nullptr && *update != '\0';
}

}  // namespace

std::string golden_text(const std::filesystem::path& file, std::string_view actual) {
  if (updating()) write_file(file, std::string(actual) + "\n");
  if (!std::filesystem::exists(file)) {
    ADD_FAILURE() << "missing golden file " << file.string() << " (KYV_UPDATE_GOLDEN=1 writes it)";
    return "";
  }
  std::string text = read_file(file);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

void expect_golden(const std::filesystem::path& file, std::string_view actual) {
  if (updating()) {
    write_file(file, std::string(actual) + "\n");
    return;
  }
  if (!std::filesystem::exists(file)) {
    ADD_FAILURE() << "missing golden file " << file.string() << " (KYV_UPDATE_GOLDEN=1 writes it)";
    return;
  }
  // The whole file is compared, so a file lacking its final newline, or holding two, differs.
  EXPECT_EQ(std::string(actual) + "\n", read_file(file)) << "golden file " << file.string();
}

}  // namespace kyv::test
