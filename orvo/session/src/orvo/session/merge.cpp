#include "orvo/session/merge.hpp"
#include "orvo/json/value.hpp"

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvo_session::detail {

namespace {

using orvo::json::Value;
using Segment = std::variant<std::string, std::size_t>;  // a key, or an index

// "a.b[2][1].c" -> a, b, 2, 1, c. Settings keys are identifiers, so "." and "[" only separate.
std::optional<std::vector<Segment>> parse_path(std::string_view path) {
  std::vector<Segment> segments;
  while (!path.empty()) {
    if (path.front() == '.') {
      path.remove_prefix(1);
    } else if (path.front() == '[') {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(path.data() + 1, path.data() + path.size(), index);
      if (ec != std::errc() || end == path.data() + path.size() || *end != ']') return std::nullopt;
      segments.emplace_back(index);
      path.remove_prefix(static_cast<std::size_t>(end - path.data()) + 1);
    } else {
      const std::size_t stop = path.find_first_of(".[");
      segments.emplace_back(std::string(path.substr(0, stop)));
      path.remove_prefix(stop == std::string_view::npos ? path.size() : stop);
    }
  }
  return segments;
}

// Base's value at the first `n` segments. Past the end of a list in "content", the enclosing
// vector's template "element" stands in for the element, or a dictionary's "key" and "value" for
// the two parts of a pair.
const Value* base_at(const Value& base, const std::vector<Segment>& path, std::size_t n) {
  const Value* at = &base;
  const Value* holder = nullptr;  // the object whose "content" `at` is
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      if (!at->is_object() || !at->contains(*key)) return nullptr;
      holder = *key == "content" ? at : nullptr;
      at = &(*at)[*key];
      continue;
    }
    const std::size_t index = std::get<std::size_t>(path[i]);
    if (at->is_array() && index < at->size()) {
      at = &(*at)[index];
    } else if (holder && holder->contains("element")) {
      at = &(*holder)["element"];
    } else if (holder && holder->contains("value") && i + 1 < n &&
               std::holds_alternative<std::size_t>(path[i + 1])) {
      const std::size_t part = std::get<std::size_t>(path[i + 1]);
      if (part > 1) return nullptr;
      at = &(*holder)[part == 0 ? "key" : "value"];
      ++i;
    } else {
      return nullptr;
    }
    holder = nullptr;
  }
  return at;
}

// The value at the first `n` segments of `tree`, or null when it has none.
const Value* value_at(const Value& tree, const std::vector<Segment>& path, std::size_t n) {
  const Value* at = &tree;
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      if (!at->is_object() || !at->contains(*key)) return nullptr;
      at = &(*at)[*key];
    } else {
      const std::size_t index = std::get<std::size_t>(path[i]);
      if (!at->is_array() || index >= at->size()) return nullptr;
      at = &(*at)[index];
    }
  }
  return at;
}

// Puts `value` at the first `n` segments of `tree`; the value's container must be there.
bool put(Value& tree, const std::vector<Segment>& path, std::size_t n, const Value& value) {
  if (n == 0) {
    tree = value;
    return true;
  }
  Value* at = const_cast<Value*>(value_at(tree, path, n - 1));
  if (!at) return false;
  if (const auto* key = std::get_if<std::string>(&path[n - 1])) {
    if (!at->is_object()) return false;
    (*at)[*key] = value;
    return true;
  }
  const std::size_t index = std::get<std::size_t>(path[n - 1]);
  if (!at->is_array() || index >= at->size()) return false;
  (*at)[index] = value;
  return true;
}

}  // namespace

bool replace_with_base(Value& carried, const Value& base, std::string_view path) {
  const auto parsed = parse_path(path);
  if (!parsed) return false;
  const std::vector<Segment>& segments = *parsed;
  // The longest part of the path where base's value differs from the carried one: putting the same
  // value again would not change what the reader says.
  for (std::size_t n = segments.size() + 1; n-- > 0;) {
    const Value* from_base = base_at(base, segments, n);
    const Value* now = value_at(carried, segments, n);
    if (from_base && !(now && *now == *from_base) && put(carried, segments, n, *from_base)) return true;
  }
  return false;
}

}  // namespace orvo_session::detail
