#include "orvo/server_io/openvr_paths.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "atomic_write.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/server_io/user_folders.hpp"
#include "orvo/text/utf8.hpp"

namespace orvo_server_io {

namespace fs = std::filesystem;
using orvo::Error;
using orvo::Result;
using orvo::json::Value;

namespace {

Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error(std::error_code(errno, std::generic_category())));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(Error(std::error_code(errno, std::generic_category())));
  return std::move(bytes).str();
}

Result<const Value*> member(const Value& root, std::string_view key) {
  if (!root.is_object()) return orvo::fail("Unexpected None");
  const auto found = root.find(key);
  if (found == root.end()) return orvo::fail("Unexpected None");
  return &*found;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Result<fs::path> openvr_source_file_path() {
  auto folder = orvo::to_any(user_config_dir());
  if (!folder) return std::unexpected(std::move(folder.error()));
  fs::path path = *folder / "openvr" / "openvrpaths.vrpath";
  std::error_code ec;
  if (!fs::exists(path, ec)) return orvo::fail(path.string() + " does not exist");
  return path;
}

Result<Value> load_openvr_paths_json() {
  auto path = openvr_source_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = read_bytes(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = orvo::json::parse(orvo::decode_bom_text(*bytes));
  if (!value) return std::unexpected(orvo::to_error(value.error()));
  return std::move(*value);
}

// Other programs read and write this file too: it is replaced atomically (a failed write leaves
// the previous content) through any link to it, and keeps its permissions.
Result<void> save_openvr_paths_json(const Value& value) {
  const std::string text = orvo::json::print(value, orvo::json::TextWriter::Layout::Indented);
  auto path = openvr_source_file_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  const fs::path target = fs::canonical(*path, ec);
  if (ec) return std::unexpected(Error(ec));
  const fs::perms mode = fs::status(target, ec).permissions();
  if (ec) return std::unexpected(Error(ec));
  if (const auto written = orvo::write_file_atomically(target, text, mode & fs::perms::mask)) {
    return std::unexpected(Error(written));
  }
  return {};
}

std::vector<fs::path> from_openvr_paths(const Value& value) {
  std::vector<fs::path> paths;
  if (!value.is_array()) return paths;
  for (const Value& item : value) {
    if (item.is_string()) paths.emplace_back(replace_all(item.get<std::string>(), "\\\\", "\\"));
  }
  return paths;
}

Value to_openvr_paths(std::span<const fs::path> paths) {
  Value array = Value::array();
  for (const fs::path& path : paths) array.push_back(orvo::utf8_lossy(path.native()));
  return array;
}

Result<fs::path> get_single_openvr_path(std::string_view key) {
  auto root = load_openvr_paths_json();
  if (!root) return std::unexpected(std::move(root.error()));
  auto list = member(*root, key);
  if (!list) return std::unexpected(std::move(list.error()));
  auto paths = from_openvr_paths(**list);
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
  auto root = load_openvr_paths_json();
  if (!root) return std::unexpected(std::move(root.error()));
  auto list = member(*root, "external_drivers");
  if (!list) return std::unexpected(std::move(list.error()));
  const auto current = from_openvr_paths(**list);
  std::set<fs::path> drivers(current.begin(), current.end());
  for (const fs::path& path : paths) {
    if (add) {
      drivers.insert(path);
    } else {
      drivers.erase(path);
    }
  }
  const std::vector<fs::path> listed(drivers.begin(), drivers.end());
  (*root)["external_drivers"] = to_openvr_paths(listed);
  return save_openvr_paths_json(*root);
}

}  // namespace orvo_server_io
