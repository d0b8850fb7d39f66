#pragma once

// The simulated headset's video path: each received frame is written to a file (from the first
// decodable frame on, parameter sets first, so that the file is a stream any player reads) and
// decoded with libavcodec. Until the decoder has parameter sets and a key frame, frames are not
// decodable and the headset asks the engine for a key frame.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvo/common/error.hpp"
#include "orvo/packets/control.hpp"

namespace headset_simulator {

// NAL unit types of an H.264 Annex B byte stream, in order.
std::vector<std::uint8_t> h264_nal_unit_types(std::span<const std::uint8_t> stream);

class VideoDecoder {
 public:
  static orvo::Result<std::unique_ptr<VideoDecoder>> open(orvo_packets::CodecType codec);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Feeds one access unit (or parameter sets alone) and returns the pictures it completed.
  orvo::Result<int> decode(std::span<const std::uint8_t> data);
  // The pictures still held back by the decoder.
  int flush();
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Av;
  explicit VideoDecoder(std::unique_ptr<Av> av);
  int receive_all();

  std::unique_ptr<Av> av_;
  std::vector<std::uint8_t> padded_;
  int width_ = 0;
  int height_ = 0;
};

class VideoSink {
 public:
  enum class Outcome : std::uint8_t {
    Decoded,       // decoded (the picture may come out with a later frame)
    NotDecodable,  // waiting for parameter sets and a key frame: ask for one
    DecoderError,  // the decoder refused it: report a video error and ask for a key frame
  };

  // `file` empty: nothing is written.
  explicit VideoSink(std::filesystem::path file) : file_path_(std::move(file)) {}
  ~VideoSink();

  // Parameter sets from the engine's decoder configuration, used with the next key frame; they
  // also pick the codec.
  void set_decoder_config(const orvo_packets::DecoderInitializationConfig& config);
  // A lost packet before this frame: the picture chain is broken until the next key frame.
  void packet_lost() { waiting_for_key_frame_ = true; }
  Outcome frame(std::span<const std::uint8_t> payload, bool is_idr);
  // Pictures decoded so far (the flush adds those the decoder still holds).
  std::uint64_t pictures() const { return pictures_; }
  std::uint64_t flush();
  int width() const { return decoder_ ? decoder_->width() : 0; }
  int height() const { return decoder_ ? decoder_->height() : 0; }
  const std::optional<orvo::Error>& file_error() const { return file_error_; }

 private:
  void write(std::span<const std::uint8_t> bytes);

  std::filesystem::path file_path_;
  std::FILE* file_ = nullptr;
  std::optional<orvo::Error> file_error_;
  orvo_packets::CodecType codec_ = orvo_packets::CodecType::H264;
  std::vector<std::uint8_t> parameter_sets_;
  bool parameter_sets_pending_ = false;
  std::vector<std::uint8_t> joined_;
  std::unique_ptr<VideoDecoder> decoder_;
  bool waiting_for_key_frame_ = true;
  std::uint64_t pictures_ = 0;
};

}  // namespace headset_simulator
