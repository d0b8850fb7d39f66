#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kyv::audio {

// Captured stereo audio between the capture thread (sole producer) and the main loop (sole
// consumer). No lock: each side loads the other's index with acquire ordering and publishes its
// own with release ordering. One frame is always left empty so that equal indexes mean "empty".
class AudioRing {
 public:
  static constexpr uint32_t kFrames = 32768;
  static constexpr uint32_t kCapacity = kFrames - 1;

  // Producer side. Copies as many frames as fit, in order, and returns that count; frames that do
  // not fit are discarded. Interleaved input holds left/right pairs, planar input one array each.
  uint32_t push_interleaved(const float* frames, uint32_t count) {
    return push(count, [frames](uint32_t i, float& l, float& r) {
      l = frames[2 * i];
      r = frames[2 * i + 1];
    });
  }
  uint32_t push_planar(const float* left, const float* right, uint32_t count) {
    return push(count, [left, right](uint32_t i, float& l, float& r) {
      l = left[i];
      r = right[i];
    });
  }

  // Consumer side: frames queued now.
  uint32_t queued() const {
    const uint32_t w = write_index_.load(std::memory_order_acquire);
    return (w - read_index_.load(std::memory_order_relaxed)) % kFrames;
  }

  // Consumer side: copies the oldest `count` frames (at most queued()) into `out` as interleaved
  // pairs, then releases their room to the producer.
  void pop(float* out, uint32_t count) {
    const uint32_t r = read_index_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = (r + i) % kFrames;
      out[2 * i] = samples_[2 * at];
      out[2 * i + 1] = samples_[2 * at + 1];
    }
    read_index_.store((r + count) % kFrames, std::memory_order_release);
  }

  uint32_t write_index() const { return write_index_.load(std::memory_order_acquire); }
  uint32_t read_index() const { return read_index_.load(std::memory_order_acquire); }

  // Empties the ring; only while no producer runs.
  void reset() {
    write_index_.store(0, std::memory_order_relaxed);
    read_index_.store(0, std::memory_order_relaxed);
  }

 private:
  template <typename Frame>
  uint32_t push(uint32_t count, Frame frame) {
    const uint32_t w = write_index_.load(std::memory_order_relaxed);
    const uint32_t r = read_index_.load(std::memory_order_acquire);
    const uint32_t free_space = (r - w - 1) % kFrames;
    const uint32_t n = count < free_space ? count : free_space;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = (w + i) % kFrames;
      frame(i, samples_[2 * at], samples_[2 * at + 1]);
    }
    write_index_.store((w + n) % kFrames, std::memory_order_release);
    return n;
  }

  std::array<float, 2 * kFrames> samples_{};
  std::atomic<uint32_t> write_index_{0};
  std::atomic<uint32_t> read_index_{0};
};

}  // namespace kyv::audio
