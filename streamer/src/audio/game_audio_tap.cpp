/*
 * Owns the ring, the source and the converter: start resets the ring and brings up the source,
 * then the converter, and each drain moves one bounded chunk from the ring to the sink.
 */
#include "game_audio_tap.hpp"

#include <cstdio>

namespace kyv::audio {

GameAudioTap::GameAudioTap(std::unique_ptr<CaptureSource> source) : source_(std::move(source)) {
  input_.reserve(2 * kMaxChunk);
}

GameAudioTap::~GameAudioTap() {
  stop();
}

bool GameAudioTap::start(int pid) {
  if (pid < 1 || started_) return false;
  // Resetting before the source starts, while no producer runs, discards frames left by an earlier
  // capture.
  ring_->reset();
  const uint32_t rate = source_->start(pid, *ring_);
  if (rate == 0) return false;
  converter_ = SampleConverter::create(rate);
  if (!converter_) {
    source_->stop();
    return false;
  }
  started_ = true;
  std::fprintf(stderr, "Game-only Core Audio tap started at %.0f Hz\n", static_cast<double>(rate));
  return true;
}

void GameAudioTap::drain(const AudioSink& sink) {
  if (!started_) return;
  const uint32_t queued = ring_->queued();
  // Example: 3000 queued frames give one 1024-frame chunk, and the rest waits for later passes.
  if (queued < kMinChunk) return;
  const uint32_t n = queued < kMaxChunk ? queued : kMaxChunk;
  input_.resize(2 * n);
  ring_->pop(input_.data(), n);
  if (!converter_->convert(input_.data(), n, output_) || output_.empty()) return;
  const auto bytes = std::as_bytes(std::span(output_));
  sink(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), is_audible(output_));
}

void GameAudioTap::stop() {
  source_->stop();
  started_ = false;
}

}  // namespace kyv::audio
