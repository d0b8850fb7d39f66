/* A C host of the engine library's older interface: checks, as a C compiler lays them out, the
   size and every field offset of the records the library writes, then loads the library by path,
   finds every function of the interface and calls those that work without a headset.
   Usage: orvo_c_layout_test LIBRARY */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kyv/orvo_c_api.h"

static int failures = 0;

#define EXPECT(condition)                                             \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

#define EXPECT_AT(type, member, offset) EXPECT(offsetof(type, member) == (offset))

static void check_layout(void) {
  EXPECT(sizeof(OrvoPose) == 28 && _Alignof(OrvoPose) == 4);
  EXPECT_AT(OrvoPose, orientation.x, 0);
  EXPECT_AT(OrvoPose, orientation.y, 4);
  EXPECT_AT(OrvoPose, orientation.z, 8);
  EXPECT_AT(OrvoPose, orientation.w, 12);
  EXPECT_AT(OrvoPose, position[0], 16);
  EXPECT_AT(OrvoPose, position[2], 24);

  EXPECT(sizeof(OrvoFov) == 16);
  EXPECT_AT(OrvoFov, left, 0);
  EXPECT_AT(OrvoFov, right, 4);
  EXPECT_AT(OrvoFov, up, 8);
  EXPECT_AT(OrvoFov, down, 12);

  EXPECT(sizeof(OrvoDeviceMotion) == 52);
  EXPECT_AT(OrvoDeviceMotion, pose, 0);
  EXPECT_AT(OrvoDeviceMotion, linear_velocity[0], 28);
  EXPECT_AT(OrvoDeviceMotion, linear_velocity[2], 36);
  EXPECT_AT(OrvoDeviceMotion, angular_velocity[0], 40);
  EXPECT_AT(OrvoDeviceMotion, angular_velocity[2], 48);

  EXPECT(sizeof(OrvoButtonEntry) == 16 && _Alignof(OrvoButtonEntry) == 8);
  EXPECT_AT(OrvoButtonEntry, id, 0);
  EXPECT_AT(OrvoButtonEntry, value.binary, 8);
  EXPECT_AT(OrvoButtonEntry, value.scalar, 8);
  EXPECT(sizeof(((OrvoButtonEntry*)0)->value.binary) == 1);

  EXPECT(sizeof(OrvoTargetConfig) == 16);
  EXPECT_AT(OrvoTargetConfig, target_eye_resolution_width, 0);
  EXPECT_AT(OrvoTargetConfig, target_eye_resolution_height, 4);
  EXPECT_AT(OrvoTargetConfig, eye_resolution_width, 8);
  EXPECT_AT(OrvoTargetConfig, eye_resolution_height, 12);

  EXPECT(sizeof(OrvoDynamicEncoderParams) == 8);
  EXPECT_AT(OrvoDynamicEncoderParams, bitrate_bps, 0);
  EXPECT_AT(OrvoDynamicEncoderParams, framerate, 4);

  EXPECT(sizeof(OrvoEvent) == 96 && _Alignof(OrvoEvent) == 8);
  EXPECT_AT(OrvoEvent, kind, 0);
  EXPECT_AT(OrvoEvent, battery.kind, 0);
  EXPECT_AT(OrvoEvent, battery.device_id, 8);
  EXPECT_AT(OrvoEvent, battery.gauge_value, 16);
  EXPECT_AT(OrvoEvent, battery.is_plugged, 20);
  EXPECT_AT(OrvoEvent, playspace_sync.size[0], 4);
  EXPECT_AT(OrvoEvent, playspace_sync.size[1], 8);
  EXPECT_AT(OrvoEvent, views.poses[0], 4);
  EXPECT_AT(OrvoEvent, views.poses[1], 32);
  EXPECT_AT(OrvoEvent, views.fovs[0], 60);
  EXPECT_AT(OrvoEvent, views.fovs[1], 76);
  EXPECT_AT(OrvoEvent, tracking.sample_timestamp_ns, 8);
}

/* The interface's functions as the library exports them, typed from the one list. */
typedef struct Interface {
#define ORVO_C_FUNCTION(name, result, parameters) result(*name) parameters;
#include "kyv/orvo_c_api.def"
#undef ORVO_C_FUNCTION
} Interface;

static int load(void* library, Interface* api) {
  int found = 0;
#define ORVO_C_FUNCTION(name, result, parameters)                    \
  *(void**)&api->name = dlsym(library, "orvo_" #name);               \
  if (api->name == NULL)                                             \
    fprintf(stderr, "the library does not export orvo_%s\n", #name); \
  else                                                               \
    ++found;
#include "kyv/orvo_c_api.def"
#undef ORVO_C_FUNCTION
  return found;
}

static void check_calls(void* library, const Interface* api) {
  /* Before a context exists: nothing is written and nothing waits. */
  OrvoEvent event;
  memset(&event, 0xAB, sizeof event);
  EXPECT(!api->poll_event(&event, 0));
  EXPECT(event.bytes[0] == 0xAB);

  OrvoDeviceMotion motion;
  memset(&motion, 0xAB, sizeof motion);
  EXPECT(!api->get_device_motion(1, 0, &motion));
  EXPECT(((unsigned char*)&motion)[51] == 0xAB);

  uint64_t vsync = 7;
  EXPECT(!api->duration_until_next_vsync(&vsync) && vsync == 7);
  OrvoDynamicEncoderParams params = {1.0f, 2.0f};
  EXPECT(!api->get_dynamic_encoder_params(&params) && params.framerate == 2.0f);
  EXPECT(api->get_buttons(NULL) == 0);

  /* The input ids are those of the other interface of the same library. */
  uint64_t (*path_id)(const char*) = NULL;
  *(void**)&path_id = dlsym(library, "kyv_orvo_path_id");
  EXPECT(path_id != NULL);
  if (path_id != NULL) {
    EXPECT(api->path_to_id("/user/hand/left/input/a/click") == path_id("/user/hand/left/input/a/click"));
    EXPECT(api->path_to_id("/user/head") != api->path_to_id("/user/hand/left"));
  }

  const uint64_t t0 = api->get_time_ns();
  EXPECT(api->get_time_ns() >= t0);

  /* The settings as JSON: the length plus one, then the text and its NUL. */
  const uint64_t length = api->get_settings_json(NULL);
  EXPECT(length > 2);
  char* settings = length > 2 ? malloc(length) : NULL;
  if (settings != NULL) {
    memset(settings, 'x', length);
    EXPECT(api->get_settings_json(settings) == length);
    EXPECT(settings[0] == '{' && settings[length - 2] == '}' && settings[length - 1] == '\0');
    EXPECT(strlen(settings) == length - 1);
    free(settings);
  }

  /* A context returned by value as a C host receives it, then shut down. */
  const OrvoTargetConfig target = api->initialize();
  /* The default session's driver configuration: 800 x 900 for both. */
  EXPECT(target.target_eye_resolution_width == 800 && target.target_eye_resolution_height == 900);
  EXPECT(target.eye_resolution_width == 800 && target.eye_resolution_height == 900);
  /* A second context replaces the first, which is shut down; the session is the same. */
  const OrvoTargetConfig again = api->initialize();
  EXPECT(memcmp(&target, &again, sizeof target) == 0);
  EXPECT(!api->poll_event(&event, 1000000));
  api->shutdown();
  /* No sender is left: the poll returns at once even with a long wait. */
  EXPECT(!api->poll_event(&event, UINT64_MAX));
  EXPECT(!api->get_device_motion(1, 0, &motion));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  check_layout();

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  Interface api;
  if (load(library, &api) == 26) {
    check_calls(library, &api);
  } else {
    ++failures;
  }

  if (failures == 0) printf("the C layout and the %d functions check out\n", 26);
  return failures == 0 ? 0 : 1;
}
