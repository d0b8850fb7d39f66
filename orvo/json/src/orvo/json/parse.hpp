#pragma once

#include <istream>
#include <string_view>

#include "orvo/json/content.hpp"
#include "orvo/json/error.hpp"
#include "orvo/json/text_source.hpp"
#include "orvo/json/value.hpp"

namespace orvo::json {

// Reads any one JSON value from a source. Into a value tree a repeated key keeps its later
// value; into buffered content every member stays, in document order.
Status read_any(TextSource& src, Value& out);
Status read_any(TextSource& src, Content& out);
// The same from any source, for a reader that must look further ahead before it knows how to read
// a value; content from a text source keeps the positions of that text.
Status read_any(Source& src, Content& out);

// Whole documents: one value and nothing but whitespace after it.
Expected<Value> parse(std::string_view text);
Expected<Value> parse(std::istream& in);
Expected<Content> parse_content(std::string_view text);

}  // namespace orvo::json
