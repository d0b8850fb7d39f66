/*
 * Checks how the registry file "openvrpaths.vrpath" is read and edited, with XDG_CONFIG_HOME
 * pointed at a temporary folder so that file() is the file the code under test uses. Each test
 * writes the file's exact bytes, then calls a lookup or driver_registration. It then checks the
 * result or error text and the bytes left on disk. A failing call must leave the file byte for
 * byte as written, and a successful edit may change only the driver list.
 */
#include "orvo/server_io/openvr_paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/text/utf8.hpp"

namespace orvo_server_io {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode keeps every byte, so byte order marks, zero bytes and line endings are compared
// exactly as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A configuration folder of our own ($XDG_CONFIG_HOME) holding the registry file.
class OpenvrPaths : public ::testing::Test {
 protected:
  // Setting XDG_CONFIG_HOME first makes root_ the configuration folder, as the first test's error
  // text built from file() confirms; the "openvr" folder exists, but the file does not until a
  // test writes it.
  OpenvrPaths() {
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    fs::create_directories(root_ / "openvr");
  }
  ~OpenvrPaths() override { ::unsetenv("XDG_CONFIG_HOME"); }
  fs::path file() const { return root_ / "openvr" / "openvrpaths.vrpath"; }
  void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  // The parse result is dereferenced unchecked, so this is only called when the file holds valid
  // JSON.
  orvo::json::Value stored() const { return *orvo::json::parse(read_file(file())); }
  // A driver folder that exists.
  fs::path driver(const std::string& name) const {
    fs::create_directories(root_ / "drivers" / name);
    return root_ / "drivers" / name;
  }

  const kyv::test::TempFolder temp_{"openvr-paths"};
  const fs::path root_ = temp_.path();
};

TEST_F(OpenvrPaths, AMissingFileOrFolderIsAnError) {
  auto missing = get_registered_drivers();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), file().string() + " does not exist");
  EXPECT_FALSE(fs::exists(file())) << "never created";

  // With XDG_CONFIG_HOME and HOME both unset there is no configuration folder at all, which shows
  // as the error "Unexpected None".
  const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto no_folder = openvr_source_file_path();
  // HOME is restored before the assertions, so a failing ASSERT cannot leave it unset for the
  // tests that follow.
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().to_string(), "Unexpected None");
}

TEST_F(OpenvrPaths, PathListsKeepStringsWithSingleBackslashes) {
  write(R"({"runtime": ["C:\\\\Program Files\\\\VR", "/second"], "external_drivers": [7, "/drivers/a"],
            "config": ["/cfg"], "version": 1})");
  // The file holds four backslashes, JSON decoding leaves two and the reader halves them to one;
  // only the first runtime entry is used.
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("C:\\Program Files\\VR"));
  EXPECT_EQ(get_registered_drivers().value(), std::vector<fs::path>{"/drivers/a"});
  EXPECT_TRUE(from_openvr_paths(orvo::json::Value("not a list")).empty());
}

TEST_F(OpenvrPaths, MissingKeysAndEmptyListsAreUnexpectedNone) {
  struct Case {
    const char* content;
    bool root_fails, drivers_fail;
  };
  // An empty driver list is a valid answer, but an empty runtime list is not; a missing key, or a
  // top level that is not an object, fails the lookup too.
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
    // When the driver list cannot be read, registering fails before it writes anything, even for a
    // folder that exists.
    if (c.drivers_fail) {
      const fs::path one[] = {driver("x")};
      EXPECT_FALSE(driver_registration(one, true).has_value());
      EXPECT_EQ(read_file(file()), c.content) << "the file is not touched";
    }
  }
}

// The file belongs to the VR runtime as well: an edit changes the bytes of the driver list alone,
// keeps every entry it does not remove as it was written (a network path's two leading backslashes,
// a number), adds at the end in the list's own layout, and writes nothing when nothing changes.
TEST_F(OpenvrPaths, RegistrationChangesOnlyWhatItMustAndWritesNothingElse) {
  // As the VR runtime writes it: tabs, " : ", a number in its own form, an escaped character.
  const std::string runtime_file =
      "{\n\t\"config\" : [ \"/cfg\" ],\n\t\"external_drivers\" : [\n"
      "\t\t\"\\\\\\\\fileserver\\\\share\\\\drv\",\n\t\t7,\n\t\t\"/drv/a\"\n\t],\n"
      "\t\"jsonid\" : \"vrpath\\u0072eg\",\n\t\"version\" : 1.50\n}\n";
  // The file has four leading backslashes here, which JSON decodes to the two of a network path.
  const std::string network = "\"\\\\\\\\fileserver\\\\share\\\\drv\"";  // as the file holds it
  const std::string d = driver("d").string();
  // Builds a file that differs from runtime_file only in its driver list, so each expected result
  // also proves that no other byte changed.
  const auto list = [&](const std::string& items) {
    return "{\n\t\"config\" : [ \"/cfg\" ],\n\t\"external_drivers\" : " + items +
           ",\n\t\"jsonid\" : \"vrpath\\u0072eg\",\n\t\"version\" : 1.50\n}\n";
  };
  struct Case {
    std::string name;
    std::string before;
    std::vector<fs::path> paths;
    bool add;
    std::optional<std::string> after;  // none: the file is not written
  };
  // Duplicates are removed together and added once; an added entry follows the list's own layout,
  // multi-line or inline, and an object in the list's place becomes a fresh list.
  const Case cases[] = {
      {"removing what is not listed", runtime_file, {"/not/listed", "/drv"}, false, std::nullopt},
      {"removing one", runtime_file, {"/drv/a"}, false, list("[\n\t\t" + network + ",\n\t\t7\n\t]")},
      {"removing the network path",
       runtime_file,
       {"\\\\fileserver\\share\\drv"},
       false,
       list("[\n\t\t7,\n\t\t\"/drv/a\"\n\t]")},
      {"removing all", list("[ \"/drv/a\", \"/drv/a\" ]"), {"/drv/a"}, false, list("[]")},
      {"adding",
       runtime_file,
       {d, d},
       true,
       list("[\n\t\t" + network + ",\n\t\t7,\n\t\t\"/drv/a\",\n\t\t\"" + d + "\"\n\t]")},
      {"adding what is listed", list("[\n\t\t\"" + d + "\"\n\t]"), {d}, true, std::nullopt},
      {"adding to one entry", list("[ 7 ]"), {d}, true, list("[ 7, \"" + d + "\" ]")},
      {"adding to an empty list", list("[]"), {d}, true, list("[\"" + d + "\"]")},
      {"adding where no list is", list("{\"a\": 1}"), {d}, true, list("[\"" + d + "\"]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    // A write replaces the file with a new one, so an unchanged inode shows that nothing was
    // written.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    ASSERT_TRUE(driver_registration(c.paths, c.add).has_value());
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(read_file(file()), c.after.value_or(c.before));
    EXPECT_EQ(after.st_ino == before.st_ino, !c.after) << "written only when something changed";
  }
  // Reading the list still makes doubled backslashes single.
  write(runtime_file);
  // Removal above matched the network path with both its leading backslashes, while reading
  // reports it with one.
  EXPECT_EQ(get_registered_drivers().value(), (std::vector<fs::path>{"\\fileserver\\share\\drv", "/drv/a"}));
}

TEST_F(OpenvrPaths, RegisteringRefusesAFolderThatIsNotThere) {
  const std::string content = R"({"external_drivers": []})";
  write(content);
  struct Case {
    fs::path path;
    std::string error;
  };
  // An empty path, a missing folder and a path naming a regular file are all refused before the
  // registry file is touched.
  const Case cases[] = {
      {"", "Cannot register a driver folder without a path"},
      {root_ / "missing",
       "Cannot register \"" + (root_ / "missing").string() + "\": there is no such folder"},
      {file(), "Cannot register \"" + file().string() + "\": there is no such folder"},
  };
  for (const Case& c : cases) {
    const fs::path one[] = {c.path};
    const auto result = driver_registration(one, true);
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(read_file(file()), content);
  }
}

// A file in UTF-16 goes back in UTF-16, its other bytes as they were; one that does not decode
// without loss is not edited.
TEST_F(OpenvrPaths, AnEditKeepsTheFilesEncoding) {
  const std::string d = driver("d").string();
  // Produces the UTF-16 form of the text behind the byte order mark "\xff\xfe", which is the form
  // the edited file must keep.
  const auto utf16 = [](std::string_view text) { return orvo::encode_bom_text("\xff\xfe", text); };
  write(utf16("{\"external_drivers\": [\"/\xc3\xa9\"], \"other\": \"\xf0\x9f\x8e\xae\"}"));
  const fs::path add[] = {d};
  // The four-byte UTF-8 character needs a surrogate pair in UTF-16 and must come back unchanged
  // after the rewrite.
  ASSERT_TRUE(driver_registration(add, true).has_value());
  EXPECT_EQ(read_file(file()),
            utf16("{\"external_drivers\": [\"/\xc3\xa9\", \"" + d + "\"], \"other\": \"\xf0\x9f\x8e\xae\"}"));

  // The s suffix keeps the zero bytes; this text is not well-formed UTF-16, so the edit is refused
  // and the file kept.
  const std::string broken =
      "\xff\xfe{\0\"\0o\0\"\0:\0\"\0\x3c\xd8\"\0,\0\"\0e\0x\0t\0e\0r\0n\0a\0l\0_\0d\0r\0i\0v\0e\0r\0s\0\"\0:\0[\0]\0}\0"s;
  write(broken);
  const auto refused = driver_registration(add, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), file().string() + " is not well-formed UTF-16; it is left as it is");
  EXPECT_EQ(read_file(file()), broken);
}

TEST_F(OpenvrPaths, FilesWithAByteOrderMarkAreRead) {
  // UTF-16 text comes out as UTF-8 paths, and a UTF-8 byte order mark is skipped before parsing.
  const std::string utf16 = "\xff\xfe{\0\"\0r\0u\0n\0t\0i\0m\0e\0\"\0:\0[\0\"\0/\0\xe9\0\"\0]\0}\0"s;
  write(utf16);
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("/\xc3\xa9"));
  write("\xef\xbb\xbf{\"runtime\": [\"/rt\"]}");
  EXPECT_EQ(steamvr_root_dir().value(), fs::path("/rt"));
}

TEST_F(OpenvrPaths, TextThatIsNotJsonIsReportedAndLeftAlone) {
  write("{\"external_drivers\": [");
  const fs::path one[] = {driver("x")};
  const auto result = driver_registration(one, true);
  ASSERT_FALSE(result.has_value());
  // Only the presence of a line number in the parse error is checked, not its full text.
  EXPECT_NE(result.error().to_string().find("line 1"), std::string::npos) << result.error().to_string();
  EXPECT_EQ(read_file(file()), "{\"external_drivers\": [");
}

// The file belongs to other programs as well: a save replaces it whole, keeps its mode and goes
// through a link to the real file.
TEST_F(OpenvrPaths, SavingKeepsModeAndLinkAndLeavesNoTemporaryFile) {
  const fs::path real = root_ / "elsewhere.vrpath";
  std::ofstream(real) << R"({"external_drivers": []})";
  ::chmod(real.c_str(), 0644);
  // The registry path is a link to real, so the save must write through it and keep real's mode
  // 0644.
  fs::create_symlink(real, file());
  const fs::path add[] = {driver("a")};
  ASSERT_TRUE(driver_registration(add, true).has_value());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(stored()["external_drivers"], orvo::json::Value{add[0].string()});
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Only the link remains in the openvr folder, so no temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "openvr")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(OpenvrPaths, PathsThatAreNotUtf8AreWrittenLossily) {
  const fs::path paths[] = {"/ok", "/bad\xff"};
  // The byte that is not UTF-8 becomes the three bytes of the replacement character, and the valid
  // path stays as it was.
  EXPECT_EQ(to_openvr_paths(paths), (orvo::json::Value{"/ok", "/bad\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace orvo_server_io
