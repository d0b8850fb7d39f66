#pragma once

// The one reader and the one writer of every type's JSON forms, over any source and any writer
// (orvo/json). Both walk a type's description (type_info.hpp) and are compiled once, in codec.cpp.

#include "orvo/json/error.hpp"
#include "orvo/record/type_info.hpp"

namespace orvo::record {

json::Status read_value(json::Source& src, void* out, const TypeInfo& type);
void write_value(json::Writer& w, const void* value, const TypeInfo& type);

// Reading and writing one value inside another reader or writer (an enclosing record that is not
// declared, an event), so that positions and error texts stay those of the enclosing document.
template <class T>
struct Codec {
  static json::Status read(json::Source& src, T& out) { return read_value(src, &out, type_info<T>()); }
  static void write(json::Writer& w, const T& v) { write_value(w, &v, type_info<T>()); }
};

}  // namespace orvo::record
