// settings_probe TYPE READER [--indented | --compact | --tree]
// settings_probe TYPE default [--indented | --compact | --tree]
//
// Reads one value of a declared settings type from standard input with one of the four readers
// (text, stream, buffered, value) and prints it with a writer: indented text (default), compact
// text, or the value tree printed compact. On a failed read it prints the reader's exact error on
// standard error and exits with 1; a usage error exits with 2. Types are looked up in the
// sections' own registries: this unit compiles no type's reader or writer.
//
// "default" reads nothing and prints the type's default: for a stored form, the value that the
// defaults builder gives its first place in the settings tree (depth first, in declaration order;
// the root itself for SettingsDefault); for a runtime type, that stored value converted to the
// runtime form as the session conversion does. A type that has no place in the settings tree has
// no default (exit 1).

#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvo/json/value_source.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/all.hpp"
#include "orvo/settings/defaults.hpp"

namespace {

namespace rec = orvo::record;

enum class Output { Indented, Compact, Tree };

using Value = std::unique_ptr<void, void (*)(void*)>;

// The first value of the stored type `wanted` inside `value` (of type `type`), depth first in
// declaration order, or null. Stored forms hold every alternative a user could pick (the data of
// every variant, the content of switches that are off, the templates of lists), so every stored
// type of the tree has a place in it.
const void* find_stored(const void* value, const rec::TypeInfo& type, const rec::TypeInfo& wanted) {
  if (&type == &wanted) return value;
  void* at = const_cast<void*>(value);  // the accessors take mutable pointers; nothing is changed
  switch (type.shape) {
    case rec::Shape::Record:
      for (const auto& field : type.fields)
        if (auto found = find_stored(field.at(at), field.type(), wanted)) return found;
      return nullptr;
    case rec::Shape::Vector:
    case rec::Shape::Dictionary:
      for (std::size_t i = 0; i < type.size(value); ++i)
        if (auto found = find_stored(type.item(at, i), type.element(), wanted)) return found;
      return nullptr;
    case rec::Shape::Pair:
      return find_stored(type.item(at, 1), type.element(), wanted);
    case rec::Shape::Array:
      for (std::size_t i = 0; i < type.length; ++i)
        if (auto found = find_stored(type.item(at, i), type.element(), wanted)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

// The default of a declared type, written into `out` (a value of that type).
bool default_of(const rec::NamedType& type, void* out) {
  const rec::TypeInfo& info = type.info();
  const orvo_session::settings::SettingsDefault root = orvo_session::settings::session_settings_default();
  // A runtime type is found through its stored form; a stored form (or a type stored as itself)
  // directly.
  const rec::TypeInfo& stored_info = info.stored ? info.stored() : info;
  const void* stored =
      find_stored(&root, rec::type_info<orvo_session::settings::SettingsDefault>(), stored_info);
  if (!stored) {
    std::cerr << type.name << " has no place in the settings tree, so no default\n";
    return false;
  }
  orvo::json::Value tree = rec::to_value(stored, stored_info);
  if (info.stored) {
    auto runtime = rec::stored_to_runtime(tree, rec::schema_of(info, stored, orvo::record::Doc{}));
    if (!runtime) {
      std::cerr << runtime.error().text() << "\n";
      return false;
    }
    tree = std::move(*runtime);
  }
  orvo::json::ValueSource source(tree);
  if (auto status = rec::read_value(source, out, info); !status) {
    std::cerr << status.error().text() << "\n";
    return false;
  }
  return true;
}

int probe(const rec::NamedType& type, std::optional<rec::Reader> reader, Output output) {
  const Value value(type.make(), type.drop);
  const rec::TypeInfo& info = type.info();
  if (!reader) {
    if (!default_of(type, value.get())) return 1;
  } else if (auto status = rec::read_document(*reader, std::cin, value.get(), info); !status) {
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
  std::cerr << "usage: settings_probe TYPE text|stream|buffered|value|default [--indented|--compact|--tree]\n"
               "types:";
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

  // No reader: the type's default.
  const std::map<std::string_view, std::optional<rec::Reader>> readers{{"text", rec::Reader::Text},
                                                                       {"stream", rec::Reader::Stream},
                                                                       {"buffered", rec::Reader::Content},
                                                                       {"value", rec::Reader::Value},
                                                                       {"default", std::nullopt}};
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
