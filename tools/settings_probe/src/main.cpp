// settings_probe TYPE READER [--indented | --compact | --tree]
//
// Reads one value of a declared settings type from standard input with one of the four readers
// (text, stream, buffered, value) and prints it with a writer: indented text (default), compact
// text, or the value tree printed compact. On a failed read it prints the reader's exact error on
// standard error and exits with 1; a usage error exits with 2.

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/settings/all.hpp"

namespace {

namespace rec = orvo::record;
namespace settings = orvo_session::settings;

enum class Output { Indented, Compact, Tree };

using Probe = std::function<int(rec::Reader, Output)>;

template <class T>
int probe(rec::Reader reader, Output output) {
  auto value = rec::read_document<T>(reader, std::cin);
  if (!value) {
    std::cerr << value.error().message << "\n";
    return 1;
  }
  switch (output) {
    case Output::Indented:
      std::cout << rec::to_indented_text(*value);
      break;
    case Output::Compact:
      std::cout << rec::to_compact_text(*value);
      break;
    case Output::Tree:
      std::cout << orvo::json::print(rec::to_value(*value), orvo::json::TextWriter::Layout::Compact);
      break;
  }
  std::cout << "\n";
  return 0;
}

std::map<std::string, Probe, std::less<>> all_types() {
  std::map<std::string, Probe, std::less<>> types;
#define ORVO_SETTINGS_RECORD(T)   \
  types[#T] = probe<settings::T>; \
  types[#T "Default"] = probe<settings::T##Default>;
#define ORVO_SETTINGS_CHOICE(T) \
  ORVO_SETTINGS_RECORD(T)       \
  types[#T "DefaultVariant"] = probe<settings::T##DefaultVariant>;
#include "orvo/settings/types.def"
#undef ORVO_SETTINGS_RECORD
#undef ORVO_SETTINGS_CHOICE
  return types;
}

int usage(const std::map<std::string, Probe, std::less<>>& types) {
  std::cerr << "usage: settings_probe TYPE text|stream|buffered|value [--indented|--compact|--tree]\ntypes:";
  for (const auto& [name, probe] : types) std::cerr << " " << name;
  std::cerr << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto types = all_types();
  if (argc < 3 || argc > 4) return usage(types);
  auto type = types.find(std::string_view(argv[1]));
  if (type == types.end()) return usage(types);

  const std::map<std::string_view, rec::Reader> readers{{"text", rec::Reader::Text},
                                                        {"stream", rec::Reader::Stream},
                                                        {"buffered", rec::Reader::Content},
                                                        {"value", rec::Reader::Value}};
  auto reader = readers.find(argv[2]);
  if (reader == readers.end()) return usage(types);

  Output output = Output::Indented;
  if (argc == 4) {
    std::string_view flag = argv[3];
    if (flag == "--compact")
      output = Output::Compact;
    else if (flag == "--tree")
      output = Output::Tree;
    else if (flag != "--indented")
      return usage(types);
  }
  return type->second(reader->second, output);
}
