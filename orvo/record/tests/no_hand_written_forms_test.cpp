#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ostringstream text;
  text << std::ifstream(p).rdbuf();
  return text.str();
}

// The modules under orvo/ that declare types: those with a section list (.def) expanded by the
// record layer. The record and JSON layers themselves implement the forms.
std::vector<fs::path> declaring_modules() {
  std::vector<fs::path> modules;
  for (const auto& module : fs::directory_iterator(ORVO_MODULES)) {
    const std::string name = module.path().filename().string();
    if (!module.is_directory() || name == "record" || name == "json" || !fs::exists(module.path() / "src"))
      continue;
    for (const auto& entry : fs::recursive_directory_iterator(module.path() / "src"))
      if (entry.is_regular_file() &&
          slurp(entry.path()).find("orvo/record/declare_section.hpp") != std::string::npos) {
        modules.push_back(module.path());
        break;
      }
  }
  return modules;
}

// Declared types get their JSON forms, packet forms and schema only from their declarations. A
// source of a module that declares types and reaches for the writers, sources or the codec
// directly has hand-written a form. The one exception is the custom forms of a value kind with
// forms of its own (a version, an address), kept in files named `*_forms.hpp` / `*_forms.cpp`;
// settings have none.
TEST(DeclaredTypes, NoHandWrittenReadersOrWriters) {
  const std::vector<std::string> forbidden = {"begin_object",  "begin_array",   "next_key",    "read_number",
                                              "read_string",   "TextWriter",    "ValueWriter", "Codec<",
                                              "SchemaNode{",   "SchemaEntry{",  "read_value(", "write_value(",
                                              "encode_value(", "decode_value(", "BinaryOut",   "Custom<"};
  const auto modules = declaring_modules();
  std::vector<std::string> names;
  for (const auto& m : modules) names.push_back(m.filename().string());
  for (const char* expected : {"common", "events", "settings", "system_info"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

  int files = 0;
  for (const auto& module : modules) {
    const bool settings = module.filename() == "settings";
    for (const auto& entry : fs::recursive_directory_iterator(module / "src")) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string stem = entry.path().stem().string();
      const bool custom_forms = stem.size() > 6 && stem.ends_with("_forms");
      if (custom_forms) {
        EXPECT_FALSE(settings) << entry.path() << ": settings types have no custom forms";
        continue;
      }
      const std::string text = slurp(entry.path());
      for (const auto& word : forbidden)
        EXPECT_EQ(text.find(word), std::string::npos) << entry.path() << " uses " << word;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
