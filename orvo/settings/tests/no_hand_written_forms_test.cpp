#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Settings types get their JSON forms and schema only from their declarations. A section file
// that reaches for the writers, sources or codec directly has hand-written a form.
TEST(SettingsSources, NoHandWrittenReadersOrWriters) {
  const char* forbidden[] = {"begin_object", "begin_array", "next_key", "read_number", "read_string",
                             "TextWriter",   "ValueWriter", "Codec<",   "SchemaNode{", "SchemaEntry{"};
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SETTINGS_SOURCES)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ostringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    for (const char* word : forbidden)
      EXPECT_EQ(text.str().find(word), std::string::npos) << entry.path() << " uses " << word;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
