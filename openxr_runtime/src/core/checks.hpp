#pragma once
// Shared argument checks of the entry points, and the one helper behind every two-call enumeration.

#include <cstdint>

#include "runtime.hpp"

namespace kyv::xr {

// Handles are the addresses of the runtime's records.
template <class Handle, class Record>
Handle toHandle(Record* record) {
  return reinterpret_cast<Handle>(record);
}
template <class Record, class Handle>
Record* fromHandle(Handle handle) {
  return reinterpret_cast<Record*>(handle);
}

inline bool isCurrentSession(XrSession handle) {
  RuntimeSession* current = runtime().session;
  return current != nullptr && fromHandle<RuntimeSession>(handle) == current;
}

// The two-call pattern: a null count output gives `nullCountResult`; the count is written; capacity 0
// asks for the count only; a smaller capacity is too small; then the array must be there.
template <class T, class Fill>
XrResult enumerate(uint32_t capacity, uint32_t* countOutput, T* items, uint32_t count, Fill&& fill,
                   XrResult nullCountResult = XR_ERROR_VALIDATION_FAILURE) {
  if (countOutput == nullptr) return nullCountResult;
  *countOutput = count;
  if (capacity == 0) return XR_SUCCESS;
  if (capacity < count) return XR_ERROR_SIZE_INSUFFICIENT;
  if (items == nullptr) return XR_ERROR_VALIDATION_FAILURE;
  fill(items);
  return XR_SUCCESS;
}

// The two-call pattern over a fixed list of values.
template <class T, std::size_t N>
XrResult enumerateValues(uint32_t capacity, uint32_t* countOutput, T* items, const T (&values)[N]) {
  return enumerate(capacity, countOutput, items, N, [&](T* out) {
    for (std::size_t i = 0; i < N; ++i) out[i] = values[i];
  });
}

// A text with its terminating zero through the two-call pattern.
XrResult enumerateText(const std::string& text, uint32_t capacity, uint32_t* countOutput, char* buffer,
                       XrResult nullCountResult);

}  // namespace kyv::xr
