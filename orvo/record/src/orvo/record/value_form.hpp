#pragma once

// The value-tree forms of every declared type (see record.hpp): the writer to a tree and the reader
// from one. They need the whole tree, which record.hpp leaves out.

#include "orvo/json/value.hpp"
#include "orvo/json/value_source.hpp"
#include "orvo/record/record.hpp"

namespace orvo::record {

template <class T>
json::Value to_value(const T& v) {
  return to_value(&v, type_info<T>());
}

template <class T>
json::Expected<T> from_value(const json::Value& value) {
  json::ValueSource src(value);
  T out{};
  ORVO_JSON_TRY(read_value(src, &out, type_info<T>()));
  return out;
}

}  // namespace orvo::record
