#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kyv::test {

// A private folder (0700) under the system's temporary folder, removed with everything in it when
// the object goes, read-only folders a test made inside included. A folder that cannot be made throws: the
// test fails at once rather than writing somewhere else.
class TempFolder {
 public:
  // `prefix` names the folder ("<prefix>-XXXXXX"), so that a leftover shows which test made it.
  explicit TempFolder(std::string_view prefix = "kyv-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `text` as the whole content of a file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kyv::test
