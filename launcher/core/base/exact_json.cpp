#include "core/base/exact_json.hpp"

#include <algorithm>
#include <cstdint>

#include "orvo/json/text_source.hpp"

namespace kyv::launcher {

using orvo::json::Status;
using orvo::json::TextSource;

struct ExactJsonReader {
  TextSource& source;
  std::string_view text;

  // Ascending byte order of the keys, each once: of a repeated key the later value stays. A file
  // the launcher wrote is in that order already.
  static void sortMembers(std::vector<ExactJson::Member>& members) {
    const auto notAscending = [](const ExactJson::Member& a, const ExactJson::Member& b) {
      return a.key >= b.key;
    };
    if (std::adjacent_find(members.begin(), members.end(), notAscending) == members.end()) return;
    // Sorted by their places, each member then moved once: a member is large. The first bytes of
    // each key, kept beside its place, decide most comparisons without a look into the member.
    struct Place {
      std::uint64_t head;
      std::size_t place;
    };
    std::vector<Place> order(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::uint64_t head = 0;
      const std::string& key = members[i].key;
      for (std::size_t b = 0; b < 8; ++b)
        head = head << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
      order[i] = {head, i};
    }
    // Places in document order among equal keys, so that the later value is the one kept.
    std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
      if (a.head != b.head) return a.head < b.head;
      const int compared = members[a.place].key.compare(members[b.place].key);
      return compared != 0 ? compared < 0 : a.place < b.place;
    });
    std::vector<ExactJson::Member> sorted;
    sorted.reserve(members.size());
    for (const auto [head, place] : order) {
      if (!sorted.empty() && sorted.back().key == members[place].key) {
        sorted.back() = std::move(members[place]);
      } else {
        sorted.push_back(std::move(members[place]));
      }
    }
    members = std::move(sorted);
  }

  // The text between where the reader stood before a scalar and after it.
  std::string since(std::size_t start) const {
    return std::string(text.substr(start, source.offset() - start));
  }

  Status read(ExactJson& out) {
    auto kind = source.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    // Past the white space before the value: where its text begins.
    const std::size_t start = source.offset();
    switch (*kind) {
      case orvo::json::Kind::Null:
        out.kind_ = ExactJson::Kind::null;
        return source.read_null("null");
      case orvo::json::Kind::Bool:
        out.kind_ = ExactJson::Kind::boolean;
        return source.read_bool(out.boolean_);
      case orvo::json::Kind::Number: {
        orvo::json::Number number;
        if (auto read = source.read_number(number, "a number"); !read) return read;
        out.kind_ = ExactJson::Kind::number;
        out.literal_ = since(start);
        return {};
      }
      case orvo::json::Kind::String:
        if (auto read = source.read_string(out.text_, "a string"); !read) return read;
        out.kind_ = ExactJson::Kind::string;
        out.literal_ = since(start);
        return {};
      case orvo::json::Kind::Array:
        out.kind_ = ExactJson::Kind::array;
        if (auto begun = source.begin_array(); !begun) return begun;
        for (;;) {
          auto more = source.next_element();
          if (!more) return std::unexpected(more.error());
          if (!*more) break;
          if (auto read = this->read(out.items_.emplace_back()); !read) return read;
        }
        return source.end_array();
      case orvo::json::Kind::Object:
        out.kind_ = ExactJson::Kind::object;
        if (auto begun = source.begin_object(); !begun) return begun;
        // In document order first, sorted once at the end: keeping them sorted member by member
        // would move the members after each key read, quadratic in a large file.
        for (;;) {
          auto key = source.next_key("a string");
          if (!key) return std::unexpected(key.error());
          if (!*key) break;
          ExactJson::Member& member = out.members_.emplace_back();
          member.key = std::move((*key)->text);
          if (auto read = this->read(member.value); !read) return read;
        }
        sortMembers(out.members_);
        return source.end_object();
    }
    return {};
  }
};

Result<ExactJson> ExactJson::parse(std::string_view text) {
  TextSource source(text);
  ExactJson document;
  ExactJsonReader reader{source, text};
  auto read = reader.read(document);
  if (read) read = source.finish();
  if (!read) return fail(LauncherError::content(QString::fromStdString(read.error().text())));
  return document;
}

ExactJson ExactJson::object() {
  ExactJson value;
  value.kind_ = Kind::object;
  return value;
}

ExactJson ExactJson::string(std::string text) {
  ExactJson value;
  value.kind_ = Kind::string;
  value.text_ = std::move(text);
  return value;
}

namespace {

// Where `key` is or would go among members kept in ascending order of their keys.
template <class Members>
auto lowerBound(Members& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key,
                          [](const auto& member, std::string_view k) { return member.key < k; });
}

}  // namespace

const ExactJson* ExactJson::find(std::string_view key) const {
  const auto it = lowerBound(members_, key);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

void ExactJson::set(std::string_view key, ExactJson value) {
  const auto it = lowerBound(members_, key);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, Member{std::string(key), std::move(value)});
  }
}

void ExactJson::erase(std::string_view key) {
  const auto it = lowerBound(members_, key);
  if (it != members_.end() && it->key == key) members_.erase(it);
}

void ExactJson::write(orvo::json::TextWriter& writer) const {
  switch (kind_) {
    case Kind::null:
      return writer.null();
    case Kind::boolean:
      return writer.boolean(boolean_);
    case Kind::number:
      return writer.literal(literal_);
    case Kind::string:
      if (literal_.empty()) return writer.string(text_);
      return writer.literal(literal_);
    case Kind::array:
      writer.begin_array();
      for (const ExactJson& item : items_) item.write(writer);
      return writer.end_array();
    case Kind::object:
      writer.begin_object();
      for (const Member& member : members_) {
        writer.key(member.key);
        member.value.write(writer);
      }
      return writer.end_object();
  }
}

std::string ExactJson::print(orvo::json::TextWriter::Layout layout) const {
  orvo::json::TextWriter writer(layout);
  write(writer);
  return std::move(writer).text();
}

}  // namespace kyv::launcher
