// settings_probe TYPE READER [--indented | --compact | --tree]
//
// Reads one value of a declared settings type from standard input with one of the four readers
// (text, stream, buffered, value) and prints it with a writer: indented text (default), compact
// text, or the value tree printed compact. On a failed read it prints the reader's exact error on
// standard error and exits with 1; a usage error exits with 2. Types are looked up in the
// sections' own registries: this unit compiles no type's reader or writer.

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/settings/all.hpp"

namespace {

namespace rec = orvo::record;

enum class Output { Indented, Compact, Tree };

int probe(const rec::NamedType& type, rec::Reader reader, Output output) {
  const std::unique_ptr<void, void (*)(void*)> value(type.make(), type.drop);
  const rec::TypeInfo& info = type.info();
  if (auto status = rec::read_document(reader, std::cin, value.get(), info); !status) {
    std::cerr << status.error().text() << "\n";
    return 1;
  }
  switch (output) {
    case Output::Indented:
      std::cout << rec::to_text(value.get(), info, orvo::json::TextWriter::Layout::Indented);
      break;
    case Output::Compact:
      std::cout << rec::to_text(value.get(), info, orvo::json::TextWriter::Layout::Compact);
      break;
    case Output::Tree:
      std::cout << orvo::json::print(rec::to_value(value.get(), info),
                                     orvo::json::TextWriter::Layout::Compact);
      break;
  }
  std::cout << "\n";
  return 0;
}

int usage(const std::map<std::string_view, rec::NamedType>& types) {
  std::cerr << "usage: settings_probe TYPE text|stream|buffered|value [--indented|--compact|--tree]\ntypes:";
  for (const auto& [name, type] : types) std::cerr << " " << name;
  std::cerr << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string_view, rec::NamedType> types;
  for (const auto& type : orvo_session::settings::all_types()) types.emplace(type.name, type);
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
  return probe(type->second, reader->second, output);
}
