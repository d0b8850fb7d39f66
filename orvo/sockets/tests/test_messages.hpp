#pragma once

// Small messages and headers for the socket tests, declared and encoded like the real packets.

#include <cstdint>
#include <string>

#include "orvo/record/declare.hpp"

namespace orvo_sockets::testing {

#define ORVO_FIELDS_TestMessage(X) \
  X(text, std::string)             \
  X(number, std::uint32_t)
ORVO_RECORD(TestMessage, ORVO_FIELDS_TestMessage)

#define ORVO_FIELDS_TestHeader(X) \
  X(frame, std::uint64_t)         \
  X(key, bool)
ORVO_RECORD(TestHeader, ORVO_FIELDS_TestHeader)

}  // namespace orvo_sockets::testing
