#pragma once

// The engine's eleven exported C functions as the streamer calls them. The streamer binds them by
// name at run time (engine_binding.hpp); the engine library and the fake engine export them with
// exactly these signatures.

#include <cstddef>
#include <cstdint>

extern "C" {
bool kyv_orvo_prepare(const char* session_folder, bool wired);
bool kyv_orvo_init(const char* config_folder, const char* log_folder);
void kyv_orvo_start();
int64_t kyv_orvo_poll(char* buffer, size_t capacity);
uint64_t kyv_orvo_path_id(const char* path);
void kyv_orvo_config(const uint8_t* data, size_t length);
void kyv_orvo_video(uint64_t timestamp_ns, const uint8_t* data, size_t length, bool key_frame);
void kyv_orvo_haptics(uint32_t hand, uint64_t duration_ns, float frequency, float amplitude);
void kyv_orvo_stop();
bool kyv_orvo_enable_audio(const char* session_folder);
bool kyv_orvo_audio(const uint8_t* data, size_t length);
}

namespace kyv::streamer {

// Members in binding order.
struct EngineApi {
  bool (*prepare)(const char* session_folder, bool wired);
  bool (*init)(const char* config_folder, const char* log_folder);
  void (*start)();
  int64_t (*poll)(char* buffer, size_t capacity);
  uint64_t (*path_id)(const char* path);
  void (*config)(const uint8_t* data, size_t length);
  void (*video)(uint64_t timestamp_ns, const uint8_t* data, size_t length, bool key_frame);
  void (*haptics)(uint32_t hand, uint64_t duration_ns, float frequency, float amplitude);
  void (*stop)();
  bool (*enable_audio)(const char* session_folder);
  bool (*audio)(const uint8_t* data, size_t length);
};

}  // namespace kyv::streamer
