#pragma once

// An engine binding that records what the encoder hands to it: config bytes and video payloads with
// their timestamps and key-frame flags, in call order. The bound functions are plain C pointers, so
// the recording goes to the one engine that is currently installed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine_api.hpp"

namespace kyv::encoder::testing {

struct EngineCall {
  enum Kind { kConfig, kVideo } kind;
  std::vector<std::uint8_t> bytes;
  std::uint64_t timestamp_ns = 0;
  bool key_frame = false;
};

class RecordingEngine {
 public:
  // Called on the caller's thread for every video call, before it is recorded.
  using VideoHook = std::function<void(std::uint64_t timestamp_ns, std::size_t length, bool key_frame)>;

  explicit RecordingEngine(bool keep_bytes = true, VideoHook hook = {})
      : keep_bytes_(keep_bytes), hook_(std::move(hook)) {
    api_.config = &RecordingEngine::config;
    api_.video = &RecordingEngine::video;
    current() = this;
  }
  ~RecordingEngine() { current() = nullptr; }
  RecordingEngine(const RecordingEngine&) = delete;
  RecordingEngine& operator=(const RecordingEngine&) = delete;

  const streamer::EngineApi& api() const { return api_; }

  std::vector<EngineCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<EngineCall> videos() const {
    std::vector<EngineCall> out;
    for (auto& call : calls()) {
      if (call.kind == EngineCall::kVideo) out.push_back(call);
    }
    return out;
  }

  // Every recorded byte in call order: what a decoder reads as the stream.
  std::string stream() const {
    std::string out;
    for (auto& call : calls()) out.append(call.bytes.begin(), call.bytes.end());
    return out;
  }

 private:
  static RecordingEngine*& current() {
    static RecordingEngine* engine = nullptr;
    return engine;
  }

  void record(EngineCall::Kind kind, const std::uint8_t* data, std::size_t length, std::uint64_t timestamp_ns,
              bool key_frame) {
    EngineCall call{kind, {}, timestamp_ns, key_frame};
    if (keep_bytes_) call.bytes.assign(data, data + length);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  static void config(const std::uint8_t* data, std::size_t length) {
    current()->record(EngineCall::kConfig, data, length, 0, false);
  }

  static void video(std::uint64_t timestamp_ns, const std::uint8_t* data, std::size_t length,
                    bool key_frame) {
    if (current()->hook_) current()->hook_(timestamp_ns, length, key_frame);
    current()->record(EngineCall::kVideo, data, length, timestamp_ns, key_frame);
  }

  bool keep_bytes_;
  VideoHook hook_;
  mutable std::mutex mutex_;
  std::vector<EngineCall> calls_;
  streamer::EngineApi api_{};
};

}  // namespace kyv::encoder::testing
