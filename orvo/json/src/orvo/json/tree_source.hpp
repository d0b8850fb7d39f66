/*
 * Walks an in-memory tree in the same pull order as the text parser. cur_ points at the node the
 * next read applies to; next_key and next_element move it to a child, and closing a container
 * moves it back to the node recorded on stack_. Nothing is consumed, so skip_value has nothing to
 * do. Each access first copies the node's position into line_ and column_ through the traits, so
 * errors point at the node involved, and closing a container points at its end.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvo/json/content.hpp"
#include "orvo/json/error.hpp"
#include "orvo/json/source.hpp"
#include "orvo/json/value_fwd.hpp"

namespace orvo::json {

// A source over an in-memory tree. Traits say how to look at one kind of node: the value tree
// (members in ascending key order, each key once; no positions) or buffered content (document
// order, repeats kept, keys of any kind, and the positions of the text it was read from).
template <class Traits>
class TreeSource final : public Source {
 public:
  using Node = typename Traits::Node;

  // Positions start at the root, so an error before any read names the root.
  explicit TreeSource(const Node& root) : cur_(&root) { at(root); }

  Expected<Kind> peek_kind() override { return Traits::kind(*cur_); }

  // Buffered content also takes an empty map where no data is expected (a variant without data
  // given as {"Name": {}}); the value tree takes only null.
  Status read_null(std::string_view expect) override {
    // The position is refreshed before the kind check, so an error names the start of this node.
    at(*cur_);
    if (Traits::empty_map_is_null && Traits::kind(*cur_) == Kind::Object && Traits::member_count(*cur_) == 0)
      return {};
    if (Traits::kind(*cur_) != Kind::Null) return std::unexpected(invalid_type(expect));
    return {};
  }
  Status read_bool(bool& out) override {
    at(*cur_);
    if (Traits::kind(*cur_) != Kind::Bool) return std::unexpected(invalid_type("a boolean"));
    out = Traits::boolean(*cur_);
    return {};
  }
  Status read_number(Number& out, std::string_view expect) override {
    at(*cur_);
    if (Traits::kind(*cur_) != Kind::Number) return std::unexpected(invalid_type(expect));
    out = Traits::number(*cur_);
    return {};
  }
  Status read_string(std::string& out, std::string_view expect) override {
    at(*cur_);
    if (Traits::kind(*cur_) != Kind::String) return std::unexpected(invalid_type(expect));
    out = Traits::string(*cur_);
    return {};
  }
  Error invalid_type(std::string_view expect) override {
    at(*cur_);
    return error("invalid type: " + Traits::describe(*cur_) + ", expected " + std::string(expect));
  }
  Error error(std::string message) const override { return Error{std::move(message), line_, column_, {}}; }

  Status begin_object() override {
    at(*cur_);
    // The frame keeps the object and its member cursor; cur_ stays on the object until next_key
    // moves it.
    stack_.push_back(Frame{cur_, 0, Traits::members_begin(*cur_)});
    return {};
  }
  Expected<std::optional<Key>> next_key(std::string_view identifier_expect) override {
    Frame& f = stack_.back();
    if (f.member == Traits::members_end(*f.node)) return std::optional<Key>{};
    // Positions at the key node, so a bad key is reported where the key is.
    at(Traits::member_key_node(f.member));
    auto key = Traits::member_key(f.member, identifier_expect);
    if (!key) return std::unexpected(error(std::move(key.error().message)));
    cur_ = &Traits::member_value(f.member);
    // The cursor advances after the member is used; the next call compares it with members_end to
    // detect the end.
    ++f.member;
    return std::optional<Key>{std::move(*key)};
  }
  Status end_object() override {
    close();
    return {};
  }
  Status begin_array() override {
    at(*cur_);
    stack_.push_back(Frame{cur_, 0, {}});
    return {};
  }
  Expected<bool> next_element() override {
    Frame& f = stack_.back();
    // Past the last element this returns false and leaves cur_ on the last element until end_array
    // moves it back.
    if (f.index >= Traits::size(*f.node)) return false;
    cur_ = &Traits::element(*f.node, f.index++);
    at(*cur_);
    return true;
  }
  Status end_array() override {
    close();
    return {};
  }
  Status end_array_exact(std::size_t n) override {
    // The size is read before close because close pops the frame. The error is raised after
    // closing, so it carries the container's end position.
    std::size_t size = Traits::size(*stack_.back().node);
    close();
    if (size > n) return std::unexpected(error(Traits::too_many(size, n)));
    return {};
  }
  Expected<EnumStart> begin_enum() override {
    at(*cur_);
    switch (Traits::kind(*cur_)) {
      case Kind::String:
        return EnumStart{Key{Traits::string(*cur_)}, false};
      case Kind::Object: {
        auto it = Traits::members_begin(*cur_);
        // Exactly one member is required, so both {} and {"A":1,"B":2} fail.
        if (Traits::member_count(*cur_) != 1)
          return std::unexpected(error("invalid value: map, expected map with a single key"));
        at(Traits::member_key_node(it));
        auto key = Traits::member_key(it, "variant identifier");
        if (!key) return std::unexpected(error(std::move(key.error().message)));
        cur_ = &Traits::member_value(it);
        return EnumStart{std::move(*key), true};
      }
      default:
        return std::unexpected(invalid_type("string or map"));
    }
  }
  Status end_enum() override { return {}; }
  Status skip_value() override { return {}; }

 private:
  // node is the open container; index is the cursor for arrays and member the cursor for objects.
  struct Frame {
    const Node* node;
    std::size_t index;
    typename Traits::MemberIt member;
  };

  void at(const Node& n) { Traits::position(n, false, line_, column_); }
  // Restores cur_ to the container being closed and positions errors at its end before dropping
  // the frame.
  void close() {
    cur_ = stack_.back().node;
    Traits::position(*cur_, true, line_, column_);
    stack_.pop_back();
  }

  const Node* cur_;
  std::vector<Frame> stack_;
  // Position of the node last touched through at or close.
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

std::string describe(const Value& v);
std::string describe(const Content& c);

struct ContentTraits {
  using Node = Content;
  using MemberIt = std::vector<Content::Member>::const_iterator;
  static constexpr bool empty_map_is_null = true;

  static Kind kind(const Content& c);
  static bool boolean(const Content& c) { return c.boolean(); }
  static Number number(const Content& c) { return c.number(); }
  static std::string string(const Content& c) { return c.text(); }
  static std::size_t size(const Content& c) { return c.seq().size(); }
  static const Content& element(const Content& c, std::size_t i) { return c.seq()[i]; }
  static MemberIt members_begin(const Content& c) { return c.map().cbegin(); }
  static MemberIt members_end(const Content& c) { return c.map().cend(); }
  static std::size_t member_count(const Content& c) { return c.map().size(); }
  static Expected<Key> member_key(const MemberIt& it, std::string_view identifier_expect);
  static const Content& member_value(const MemberIt& it) { return it->value; }
  static const Content& member_key_node(const MemberIt& it) { return it->key; }
  // end selects the position just past the node, which is used when a container is closed.
  static void position(const Content& c, bool end, std::size_t& line, std::size_t& column) {
    line = end ? c.end_line : c.line;
    column = end ? c.end_column : c.column;
  }
  static std::string describe(const Content& c) { return json::describe(c); }
  static std::string too_many(std::size_t size, std::size_t n);
};

using ContentSource = TreeSource<ContentTraits>;

}  // namespace orvo::json
