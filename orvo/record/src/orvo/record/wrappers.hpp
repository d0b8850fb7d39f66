#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::record {

// Runtime on/off value: enabled with its content, or disabled. JSON: {"Enabled": content} or
// "Disabled".
template <class T>
struct Switch : std::optional<T> {
  using std::optional<T>::optional;
  friend bool operator==(const Switch& a, const Switch& b) {
    return static_cast<const std::optional<T>&>(a) == static_cast<const std::optional<T>&>(b);
  }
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
