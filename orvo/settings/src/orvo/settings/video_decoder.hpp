#pragma once

// Extra options for the headset's video decoder. The engine carries them to the client unchanged:
// nothing here checks that a value text fits its type.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_VARIANTS_MediacodecPropType(X) \
  X(Float, 0)                               \
  X(Int32, 1)                               \
  X(Int64, 2)                               \
  X(String, 3)
ORVO_ENUM(MediacodecPropType, std::uint8_t, ORVO_VARIANTS_MediacodecPropType)

#define ORVO_FIELDS_MediacodecProperty(X)             \
  X(ty, MediacodecPropType, .display_name = "Type") \
  X(value, std::string)
ORVO_RECORD(MediacodecProperty, ORVO_FIELDS_MediacodecProperty)

}  // namespace orvo_session::settings
