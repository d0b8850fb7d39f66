/*
 * Reads and edits the VR runtime's registry file. Reading parses the whole file into a value tree
 * after removing its byte order mark; the getters take one array member from it and turn its
 * strings into paths. driver_registration edits without rebuilding the file: locate_member finds
 * the byte ranges of the "external_drivers" value and its elements in the decoded text,
 * edited_list writes new text for that value alone, and only that range is spliced before the text
 * is encoded back with the original mark and written atomically through replace_content.
 */
#include "orvo/server_io/openvr_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "atomic_write.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/text_source.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/server_io/user_folders.hpp"
#include "orvo/text/utf8.hpp"
#include "read_file.hpp"

namespace orvo_server_io {

namespace fs = std::filesystem;
using orvo::Error;
using orvo::Result;
using orvo::json::Value;

namespace {

// Reduces the file reader's error to the common error type.
Result<std::string> read_bytes(const fs::path& path) {
  auto bytes = orvo::read_file(path);
  if (!bytes) return std::unexpected(Error(bytes.error()));
  return std::move(*bytes);
}

Result<const Value*> member(const Value& root, std::string_view key) {
  // A root that is not an object and a missing key give the same error.
  if (!root.is_object()) return orvo::fail("Unexpected None");
  const auto found = root.find(key);
  if (found == root.end()) return orvo::fail("Unexpected None");
  return &*found;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacements are never scanned again: four
  // backslashes become two, three become two.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Replaces the file's content, atomically, through any link to it, keeping its permissions: other
// programs read and write this file too, and a failed write leaves the previous content.
Result<void> replace_content(std::string_view bytes) {
  auto path = openvr_source_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  // canonical follows links, so the file they point to is replaced rather than a link being turned
  // into a plain file; it also fails when the file does not exist.
  const fs::path target = fs::canonical(*path, ec);
  if (ec) return std::unexpected(Error(ec));
  const fs::perms mode = fs::status(target, ec).permissions();
  if (ec) return std::unexpected(Error(ec));
  // The mode read from the current file is passed on, so the new file keeps its permission bits.
  if (const auto written = orvo::write_file_atomically(target, bytes, mode & fs::perms::mask)) {
    return std::unexpected(Error(written));
  }
  return {};
}

// Where the value of a top-level member stands in the text: its bytes and, for an array, the bytes
// of each element. The last of repeated members counts, as in the value tree.
struct MemberInText {
  // Byte offsets in the decoded text, begin at the value's first byte and end just past its last,
  // so for an array begin is its "[" and end - 1 its "]".
  std::size_t begin = 0, end = 0;
  bool is_array = false;
  // For each element, its first byte and the byte just past it.
  std::vector<std::pair<std::size_t, std::size_t>> elements;
};

// Walks the top-level object once, skipping the values of other keys; each match overwrites
// `found`, so a repeated key leaves the last one. Text that is not one well-formed object gives an
// error; a missing key gives an empty optional.
orvo::json::Expected<std::optional<MemberInText>> locate_member(std::string_view text, std::string_view key) {
  orvo::json::TextSource source(text);
  std::optional<MemberInText> found;
  ORVO_JSON_TRY(source.begin_object());
  for (;;) {
    auto name = source.next_key("field identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) break;
    if ((*name)->text != key) {
      ORVO_JSON_TRY(source.skip_value());
      continue;
    }
    auto kind = source.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    MemberInText member{
        .begin = source.offset(), .end = 0, .is_array = *kind == orvo::json::Kind::Array, .elements = {}};
    if (member.is_array) {
      ORVO_JSON_TRY(source.begin_array());
      for (;;) {
        auto more = source.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        const std::size_t start = source.offset();
        ORVO_JSON_TRY(source.skip_value());
        member.elements.emplace_back(start, source.offset());
      }
      ORVO_JSON_TRY(source.end_array());
    } else {
      ORVO_JSON_TRY(source.skip_value());
    }
    member.end = source.offset();
    found = std::move(member);
  }
  ORVO_JSON_TRY(source.end_object());
  return found;
}

// Whether a listed element names the folder: its text as it is, or with doubled backslashes made
// single (as reading the list does).
bool names_folder(std::string_view element_json, const std::string& folder) {
  // Elements are parsed as JSON, so escapes are decoded before comparing; anything that is not a
  // string never matches.
  auto element = orvo::json::parse(element_json);
  if (!element || !element->is_string()) return false;
  const std::string& listed = element->get_ref<const std::string&>();
  // For example, the element "C:\\\\d" decodes to C:\\d, which collapses to C:\d and matches the
  // folder C:\d.
  return listed == folder || replace_all(listed, "\\\\", "\\") == folder;
}

// The new text of the member's value: its elements that stay, byte for byte and in their order,
// then the added ones, laid out as the list was. None when nothing changes.
std::optional<std::string> edited_list(std::string_view text, const MemberInText& member,
                                       std::span<const fs::path> paths, bool add) {
  std::vector<std::string> folders;
  // Folders are turned into UTF-8 text and duplicates dropped, so a folder given twice is added
  // once.
  for (const fs::path& path : paths) {
    std::string folder = orvo::utf8_lossy(path.native());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  const auto element_text = [&](const std::pair<std::size_t, std::size_t>& at) {
    return text.substr(at.first, at.second - at.first);
  };
  std::vector<std::string_view> kept;
  std::vector<std::string> added;
  bool changed = false;
  if (add) {
    for (const auto& at : member.elements) kept.push_back(element_text(at));
    for (const std::string& folder : folders) {
      const bool listed = std::any_of(member.elements.begin(), member.elements.end(),
                                      [&](const auto& at) { return names_folder(element_text(at), folder); });
      if (!listed) added.push_back(orvo::json::print(Value(folder), orvo::json::TextWriter::Layout::Compact));
    }
    // A value that is not an array counts as changed even with nothing to add: it is replaced by a
    // list, "[]" when no folders are given.
    changed = !added.empty() || !member.is_array;
  } else {
    for (const auto& at : member.elements) {
      const bool removed = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return names_folder(element_text(at), folder);
      });
      if (removed) {
        changed = true;
      } else {
        kept.push_back(element_text(at));
      }
    }
  }
  if (!changed) return std::nullopt;

  std::vector<std::string_view> items = kept;
  for (const std::string& item : added) items.push_back(item);
  // An emptied list is written as "[]", whatever its layout was.
  if (items.empty()) return std::string("[]");
  // The list's own layout: what stood before its first element, between two, and after its last.
  std::string_view before, between = ", ", after;
  if (member.is_array && !member.elements.empty()) {
    const auto& first = member.elements.front();
    const auto& last = member.elements.back();
    // For the text [\n    "a",\n    "b"\n  ] this takes before as "\n    ", between as ",\n    "
    // and after as "\n  ".
    before = text.substr(member.begin + 1, first.first - member.begin - 1);
    after = text.substr(last.second, member.end - 1 - last.second);
    if (member.elements.size() > 1) {
      between = text.substr(first.second, member.elements[1].first - first.second);
    }
  }
  std::string separator(between);
  // One element shows no separator: on lines of their own when it stood on one, else ", ".
  if (member.elements.size() == 1 && before.find('\n') != std::string_view::npos)
    separator = "," + std::string(before);
  std::string out = "[" + std::string(before);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out + std::string(after) + "]";
}

}  // namespace

Result<fs::path> openvr_source_file_path() {
  // The folder lookup's error is turned into the common error type.
  auto folder = orvo::to_any(user_config_dir());
  if (!folder) return std::unexpected(std::move(folder.error()));
  fs::path path = *folder / "openvr" / "openvrpaths.vrpath";
  std::error_code ec;
  // An error while checking existence also counts as a missing file.
  if (!fs::exists(path, ec)) return orvo::fail(path.string() + " does not exist");
  return path;
}

Result<Value> load_openvr_paths_json() {
  auto path = openvr_source_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = read_bytes(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The byte order mark is handled before parsing, so files with and without one read the same.
  auto value = orvo::json::parse(orvo::decode_bom_text(*bytes));
  if (!value) return std::unexpected(orvo::to_error(value.error()));
  return std::move(*value);
}

Result<void> save_openvr_paths_json(const Value& value) {
  return replace_content(orvo::json::print(value, orvo::json::TextWriter::Layout::Indented));
}

std::vector<fs::path> from_openvr_paths(const Value& value) {
  std::vector<fs::path> paths;
  if (!value.is_array()) return paths;
  for (const Value& item : value) {
    // Strings only; other elements are skipped, and doubled backslashes in each are made single.
    if (item.is_string()) paths.emplace_back(replace_all(item.get<std::string>(), "\\\\", "\\"));
  }
  return paths;
}

Value to_openvr_paths(std::span<const fs::path> paths) {
  Value array = Value::array();
  // Paths go in as UTF-8 text, with no backslash doubling.
  for (const fs::path& path : paths) array.push_back(orvo::utf8_lossy(path.native()));
  return array;
}

Result<fs::path> get_single_openvr_path(std::string_view key) {
  auto root = load_openvr_paths_json();
  if (!root) return std::unexpected(std::move(root.error()));
  auto list = member(*root, key);
  if (!list) return std::unexpected(std::move(list.error()));
  auto paths = from_openvr_paths(**list);
  // An empty list, or one with no strings, is an error like a missing key.
  if (paths.empty()) return orvo::fail("Unexpected None");
  return std::move(paths.front());
}

Result<fs::path> steamvr_root_dir() {
  return get_single_openvr_path("runtime");
}

Result<std::vector<fs::path>> get_registered_drivers() {
  auto root = load_openvr_paths_json();
  if (!root) return std::unexpected(std::move(root.error()));
  auto list = member(*root, "external_drivers");
  if (!list) return std::unexpected(std::move(list.error()));
  return from_openvr_paths(**list);
}

Result<void> driver_registration(std::span<const fs::path> paths, bool add) {
  if (add) {
    for (const fs::path& path : paths) {
      std::error_code ec;
      // Every path is checked before anything is read, so one bad folder leaves the file
      // untouched.
      if (path.empty()) return orvo::fail("Cannot register a driver folder without a path");
      if (!fs::is_directory(path, ec))
        return orvo::fail(fmt::format("Cannot register {}: there is no such folder",
                                      orvo::json::quoted_text(path.string())));
    }
  }
  auto path = openvr_source_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = read_bytes(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view mark = orvo::byte_order_mark(*bytes);
  const std::string text = orvo::decode_bom_text(*bytes);
  auto root = orvo::json::parse(text);
  if (!root) return std::unexpected(orvo::to_error(root.error()));
  // The value tree is parsed only to check that the root is an object holding the key; the edit
  // itself works on offsets.
  if (auto list = member(*root, "external_drivers"); !list) return std::unexpected(std::move(list.error()));

  auto located = locate_member(text, "external_drivers");
  if (!located) return std::unexpected(orvo::to_error(located.error()));
  // The tree check above already found the key; a failed search still gives this error.
  if (!*located) return orvo::fail("Unexpected None");
  const MemberInText& drivers = **located;
  const auto edited = edited_list(text, drivers, paths, add);
  if (!edited) return {};  // nothing to change: nothing is written
  // Everything but the list goes back as it was read, so it must come back from its decoding.
  if (orvo::encode_bom_text(mark, text) != *bytes)
    return orvo::fail(path->string() + " is not well-formed UTF-16; it is left as it is");
  // The prefix and suffix come from the decoded text unchanged, so other keys keep their exact
  // bytes.
  const std::string result = text.substr(0, drivers.begin) + *edited + text.substr(drivers.end);
  return replace_content(orvo::encode_bom_text(mark, result));
}

}  // namespace orvo_server_io
