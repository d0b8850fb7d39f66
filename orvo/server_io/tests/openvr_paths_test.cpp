#include "orvo/server_io/openvr_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"

namespace orvo_server_io {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A configuration folder of our own ($XDG_CONFIG_HOME) holding the registry file.
class OpenvrPaths : public ::testing::Test {
 protected:
  OpenvrPaths() {
    std::string pattern = (fs::temp_directory_path() / "openvr-paths-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    fs::create_directories(root_ / "openvr");
  }
  ~OpenvrPaths() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "openvr" / "openvrpaths.vrpath"; }
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  orvo::json::Value stored() const { return *orvo::json::parse(read_file(file())); }

  fs::path root_;
};

TEST_F(OpenvrPaths, AMissingFileOrFolderIsAnError) {
  auto missing = get_registered_drivers();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), file().string() + " does not exist");
  EXPECT_FALSE(fs::exists(file())) << "never created";

  const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto no_folder = openvr_source_file_path();
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().to_string(), "Unexpected None");
}

TEST_F(OpenvrPaths, PathListsKeepStringsWithSingleBackslashes) {
  write(R"({"runtime": ["C:\\\\Program Files\\\\VR", "/second"], "external_drivers": [7, "/drivers/a"],
            "config": ["/cfg"], "version": 1})");
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("C:\\Program Files\\VR"));
  EXPECT_EQ(get_registered_drivers().value(), std::vector<fs::path>{"/drivers/a"});
  EXPECT_TRUE(from_openvr_paths(orvo::json::Value("not a list")).empty());
}

TEST_F(OpenvrPaths, MissingKeysAndEmptyListsAreUnexpectedNone) {
  struct Case {
    const char* content;
    bool root_fails, drivers_fail;
  };
  const Case cases[] = {
      {R"({"runtime": []})", true, true},
      {R"({"external_drivers": []})", true, false},
      {R"([1, 2])", true, true},
  };
  for (const auto& c : cases) {
    write(c.content);
    const auto root = steamvr_root_dir();
    ASSERT_EQ(root.has_value(), !c.root_fails) << c.content;
    if (!root) {
      EXPECT_EQ(root.error().to_string(), "Unexpected None");
    }
    const auto drivers = get_registered_drivers();
    ASSERT_EQ(drivers.has_value(), !c.drivers_fail) << c.content;
    if (!drivers) {
      EXPECT_EQ(drivers.error().to_string(), "Unexpected None");
    }
    if (c.drivers_fail) {
      const fs::path one[] = {"/x"};
      EXPECT_FALSE(driver_registration(one, true).has_value());
      EXPECT_EQ(read_file(file()), c.content) << "the file is not touched";
    }
  }
}

TEST_F(OpenvrPaths, RegistrationEditsOnlyTheDriverListAndKeepsEachFolderOnce) {
  write(
      R"({"external_drivers": [7, "/drivers/a", "/drivers/a"], "runtime": ["/rt"], "other": {"k": [1, null]}})");
  const fs::path add[] = {"/drivers/b", "/drivers/a"};
  ASSERT_TRUE(driver_registration(add, true).has_value());
  auto value = stored();
  EXPECT_EQ(value["external_drivers"], (orvo::json::Value{"/drivers/a", "/drivers/b"}));
  EXPECT_EQ(value["other"], orvo::json::parse(R"({"k": [1, null]})").value());
  EXPECT_EQ(value["runtime"], orvo::json::Value{"/rt"});

  const fs::path remove[] = {"/drivers/a", "/never/listed"};
  ASSERT_TRUE(driver_registration(remove, false).has_value());
  EXPECT_EQ(stored()["external_drivers"], orvo::json::Value{"/drivers/b"});

  // Unregistering what is not listed still writes the file (pretty-printed).
  write(R"({"external_drivers":["/drivers/b"]})");
  const fs::path absent[] = {"/none"};
  ASSERT_TRUE(driver_registration(absent, false).has_value());
  EXPECT_EQ(read_file(file()), "{\n  \"external_drivers\": [\n    \"/drivers/b\"\n  ]\n}");
}

TEST_F(OpenvrPaths, FilesWithAByteOrderMarkAreRead) {
  const std::string utf16 = "\xff\xfe{\0\"\0r\0u\0n\0t\0i\0m\0e\0\"\0:\0[\0\"\0/\0\xe9\0\"\0]\0}\0"s;
  write(utf16);
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("/\xc3\xa9"));
  write("\xef\xbb\xbf{\"runtime\": [\"/rt\"]}");
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("/rt"));
}

TEST_F(OpenvrPaths, TextThatIsNotJsonIsReportedAndLeftAlone) {
  write("{\"external_drivers\": [");
  const fs::path one[] = {"/x"};
  const auto result = driver_registration(one, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().to_string().find("line 1"), std::string::npos) << result.error().to_string();
  EXPECT_EQ(read_file(file()), "{\"external_drivers\": [");
}

// The file belongs to other programs as well: a save replaces it whole, keeps its mode and goes
// through a link to the real file.
TEST_F(OpenvrPaths, SavingKeepsModeAndLinkAndLeavesNoTemporaryFile) {
  const fs::path real = root_ / "elsewhere.vrpath";
  std::ofstream(real) << R"({"external_drivers": []})";
  ::chmod(real.c_str(), 0644);
  fs::create_symlink(real, file());
  const fs::path add[] = {"/drivers/a"};
  ASSERT_TRUE(driver_registration(add, true).has_value());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(stored()["external_drivers"], orvo::json::Value{"/drivers/a"});
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "openvr")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(OpenvrPaths, PathsThatAreNotUtf8AreWrittenLossily) {
  const fs::path paths[] = {"/ok", "/bad\xff"};
  EXPECT_EQ(to_openvr_paths(paths), (orvo::json::Value{"/ok", "/bad\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace orvo_server_io
