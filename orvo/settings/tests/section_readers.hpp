#pragma once

// The readers of a stored form are four with one set of rules: text held in memory, text read as a
// stream, content that an enclosing reader buffered first, and a parsed value tree. These helpers
// run a document through them and insist that they agree.

#include <initializer_list>
#include <string>
#include <string_view>

#include "video_support.hpp"

namespace section_test {

using namespace video_test;  // readers that report only the error text, the table of read cases

template <class T>
std::string agreed_error(std::string_view text, std::initializer_list<rec::Reader> readers) {
  std::string agreed;
  bool first = true;
  for (rec::Reader reader : readers) {
    std::string e = rec::testing::error_of<T>(reader, text);
    e = e == "ok" ? "" : without_position(e);
    if (first) agreed = e;
    if (e != agreed)
      return "readers disagree: \"" + agreed + "\" and \"" + e + "\" (reader " +
             std::to_string(static_cast<int>(reader)) + ")";
    first = false;
  }
  return agreed;
}

// The error every reader of a stored form gives, or "" when all of them read the document.
template <class T>
std::string stored_error(std::string_view text) {
  return agreed_error<T>(text,
                         {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content, rec::Reader::Value});
}

// The same through the three text readers only: a value tree keeps one value of a repeated key.
template <class T>
std::string text_readers_error(std::string_view text) {
  return agreed_error<T>(text, {rec::Reader::Text, rec::Reader::Stream, rec::Reader::Content});
}

// The error that the chosen readers agree on.
template <class T, rec::Reader... readers>
std::string error_through(std::string_view text) {
  return agreed_error<T>(text, {readers...});
}

template <class T>
T stored_of(std::string_view text) {
  auto value = rec::from_text<T>(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().text());
  return value ? *value : T{};
}

}  // namespace section_test
