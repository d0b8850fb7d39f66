/* The engine library's older C interface: the records it writes and its twenty-six functions,
   for C and C++ hosts. Records are little-endian with natural alignment and no packing; the
   offsets are checked where the library is built (orvo_c_records.cpp) and by a C program
   that loads the library (engine/tests/orvo_c_layout_test.c). Pointers, texts and buffer sizes
   are the caller's to get right: texts NUL-terminated (paths and input paths valid UTF-8),
   outputs non-null except the buffers of orvo_get_buttons and orvo_get_settings_json, buffers
   as large as the count or length the interface reported.

   Buttons: orvo_get_buttons(NULL) gives the number of entries of the oldest waiting batch; a
   second call with room for that many takes the batch out of the queue, writes its entries and
   returns their number. When another thread took that batch in between and the next one is
   larger than the number this thread was given, the call writes nothing, leaves the batch and
   returns 0; ask for the number again. */
#ifndef KYV_ORVO_C_API_H
#define KYV_ORVO_C_API_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoQuat {
  float x, y, z, w;
} OrvoQuat;

/* 28 bytes: orientation, then position in metres. */
typedef struct OrvoPose {
  OrvoQuat orientation;
  float position[3];
} OrvoPose;

/* 16 bytes: angles in radians. */
typedef struct OrvoFov {
  float left, right, up, down;
} OrvoFov;

/* 52 bytes. */
typedef struct OrvoDeviceMotion {
  OrvoPose pose;
  float linear_velocity[3];
  float angular_velocity[3];
} OrvoDeviceMotion;

/* A binary button writes one byte (0 or 1) and leaves the next three as they were; a scalar
   button writes a float. The id tells which. */
typedef union OrvoButtonValue {
  bool binary;
  float scalar;
} OrvoButtonValue;

/* 16 bytes: the input id (orvo_path_to_id of its path), the value, 4 bytes of padding. */
typedef struct OrvoButtonEntry {
  uint64_t id;
  OrvoButtonValue value;
} OrvoButtonEntry;

/* 16 bytes. */
typedef struct OrvoTargetConfig {
  uint32_t target_eye_resolution_width;
  uint32_t target_eye_resolution_height;
  uint32_t eye_resolution_width;
  uint32_t eye_resolution_height;
} OrvoTargetConfig;

/* 8 bytes. */
typedef struct OrvoDynamicEncoderParams {
  float bitrate_bps;
  float framerate;
} OrvoDynamicEncoderParams;

typedef enum OrvoEventKind {
  ORVO_EVENT_CLIENT_CONNECTED = 0,
  ORVO_EVENT_CLIENT_DISCONNECTED = 1,
  ORVO_EVENT_BATTERY = 2,
  ORVO_EVENT_PLAYSPACE_SYNC = 3,
  ORVO_EVENT_VIEWS = 4,
  ORVO_EVENT_TRACKING = 5,
  ORVO_EVENT_BUTTONS = 6, /* the batch waits for orvo_get_buttons */
  ORVO_EVENT_REQUEST_IDR = 7,
  ORVO_EVENT_CAPTURE_FRAME = 8,
  ORVO_EVENT_RESTART_PENDING = 9,
  ORVO_EVENT_SHUTDOWN_PENDING = 10,
} OrvoEventKind;

/* 96 bytes, aligned on 8: the kind in byte 0, then the payload of that kind; bytes outside it
   carry no meaning. */
typedef union OrvoEvent {
  uint8_t kind;
  struct {
    uint8_t kind;
    uint64_t device_id;
    float gauge_value;
    bool is_plugged;
  } battery;
  struct {
    uint8_t kind;
    float size[2]; /* the play area, metres */
  } playspace_sync;
  struct {
    uint8_t kind;
    OrvoPose poses[2]; /* left eye, right eye; relative to the head */
    OrvoFov fovs[2];
  } views;
  struct {
    uint8_t kind;
    uint64_t sample_timestamp_ns;
  } tracking;
  uint8_t bytes[96];
  uint64_t alignment;
} OrvoEvent;

/* Exported from a library built with hidden visibility. */
#define ORVO_C_EXPORT __attribute__((visibility("default")))

#define ORVO_C_FUNCTION(name, result, parameters) ORVO_C_EXPORT result orvo_##name parameters;
#include "kyv/orvo_c_api.def"
#undef ORVO_C_FUNCTION

#ifdef __cplusplus
}
#endif

#endif
