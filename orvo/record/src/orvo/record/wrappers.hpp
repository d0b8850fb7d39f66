#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::record {

template <class T>
struct Builtin;

// Runtime on/off value: enabled with its content, or disabled. JSON: {"Enabled": content} or
// "Disabled".
template <class T>
struct Switch : std::optional<T> {
  using std::optional<T>::optional;
  friend bool operator==(const Switch& a, const Switch& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }
  // Without these, comparing with a content or with nullopt could go through the optional's own
  // operators or through a conversion to Switch, which is ambiguous.
  friend bool operator==(const Switch& a, const T& content) {
    return static_cast<const std::optional<T>&>(a) == content;
  }
  friend bool operator==(const Switch& a, std::nullopt_t) { return !a.has_value(); }
};

// Runtime set: each value at most once, held in ascending order (the order in which it is written).
// JSON: an array; a value given twice counts once. Not a settings kind: it has no stored form.
template <class T>
class Set {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;

  Set() = default;
  Set(std::initializer_list<T> values) {
    for (const T& v : values) insert(v);
  }

  // False when the value was there already.
  bool insert(T value) {
    auto at = std::lower_bound(items_.begin(), items_.end(), value);
    if (at != items_.end() && *at == value) return false;
    items_.insert(at, std::move(value));
    return true;
  }
  bool erase(const T& value) {
    auto at = std::lower_bound(items_.begin(), items_.end(), value);
    if (at == items_.end() || !(*at == value)) return false;
    items_.erase(at);
    return true;
  }
  bool contains(const T& value) const { return std::binary_search(items_.begin(), items_.end(), value); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  friend bool operator==(const Set&, const Set&) = default;

 private:
  friend struct Builtin<Set>;
  // Readers append values as they come; this restores the order and drops repeats.
  void finish() {
    std::sort(items_.begin(), items_.end());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
  }
  std::vector<T> items_;
};

// An owning pointer to a value that is always there, copied deeply: keeps a large member of a choice
// out of the choice's own size, and lets schema nodes hold nodes. Its forms are those of the value. A box
// that was moved from holds nothing until it is assigned again (moves do not allocate).
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> p_;
};

// Runtime keyed list: (name, value) pairs in order; names may repeat.
template <class T>
using Dictionary = std::vector<std::pair<std::string, T>>;

// Stored forms of the generic shapes. Each keeps what an editor needs to switch back and forth
// without losing input (the content of a switch that is off, the template of a new element).
template <class T>
struct SwitchDefault {
  bool enabled{};
  T content{};
  friend bool operator==(const SwitchDefault&, const SwitchDefault&) = default;
};

template <class T>
struct OptionalDefault {
  bool set{};
  T content{};
  friend bool operator==(const OptionalDefault&, const OptionalDefault&) = default;
};

template <class T, std::size_t N>
struct ArrayDefault {
  bool gui_collapsed{};
  std::array<T, N> content{};
  friend bool operator==(const ArrayDefault&, const ArrayDefault&) = default;
};

template <class T>
struct VectorDefault {
  bool gui_collapsed{};
  T element{};
  std::vector<T> content;
  friend bool operator==(const VectorDefault&, const VectorDefault&) = default;
};

template <class T>
struct DictionaryDefault {
  bool gui_collapsed{};
  std::string key;
  T value{};
  Dictionary<T> content;
  friend bool operator==(const DictionaryDefault&, const DictionaryDefault&) = default;
};

// The payload of a variant without data, and the stored member that such a variant lacks.
struct NoData {
  friend bool operator==(NoData, NoData) { return true; }
};

// Compile-time text, so that each variant of a choice gets a type of its own.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// One alternative of a runtime choice with data: `FrameSize::Scale{1.0f}`.
template <Name N, class T>
struct Alternative {
  T value{};
  friend bool operator==(const Alternative&, const Alternative&) = default;
};

template <Name N>
struct Alternative<N, void> {
  friend bool operator==(const Alternative&, const Alternative&) = default;
};

}  // namespace orvo::record
