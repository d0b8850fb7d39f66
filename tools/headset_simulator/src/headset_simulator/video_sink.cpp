/*
 * Decodes received video with libavcodec and can also copy it to a file. VideoDecoder owns the
 * codec context, packet and frame through Av and turns each buffer into a count of finished
 * pictures. VideoSink sits in front of it and holds frames back while waiting_for_key_frame_ is
 * set. It opens the decoder lazily on the first decodable key frame and puts the parameter sets
 * from set_decoder_config in front of the next key frame. A refused frame or packet_lost sends the
 * sink back to waiting. flush drains the decoder at the end so that the picture count includes
 * held-back pictures.
 */
#include "headset_simulator/video_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace headset_simulator {

namespace {

constexpr std::uint8_t NAL_SPS = 7;
constexpr std::uint8_t NAL_PPS = 8;

// Turns an FFmpeg error code into its message; the buffer is zero-filled, so it stays terminated
// even if nothing is written to it.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Takes the low five bits of the byte after each three-byte start code. For example, 00 00 00 01
// 67 … 00 00 01 68 gives [7, 8], with the four-byte code matched at its second byte. The bound i +
// 3 < size keeps the header byte in range, so a start code in the last three bytes is ignored.
std::vector<std::uint8_t> h264_nal_unit_types(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> types;
  // Every NAL unit follows a start code 00 00 01 (a four-byte 00 00 00 01 ends in it too).
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      types.push_back(stream[i + 3] & 0x1F);
      // Together with the loop's ++i, scanning resumes at the header byte, so the same start code
      // is not matched again.
      i += 2;
    }
  }
  return types;
}

struct VideoDecoder::Av {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // Frees in reverse order of allocation; each FFmpeg free function takes the pointer's address
  // and accepts null, so a partly allocated Av from a failed open is released too.
  ~Av() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Av> av) : av_(std::move(av)) {}
VideoDecoder::~VideoDecoder() = default;

orvo::Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(orvo_packets::CodecType codec) {
  // Any codec other than Hevc or AV1 falls back to H.264.
  AVCodecID id = AV_CODEC_ID_H264;
  if (codec == orvo_packets::CodecType::Hevc) id = AV_CODEC_ID_HEVC;
  if (codec == orvo_packets::CodecType::AV1) id = AV_CODEC_ID_AV1;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return orvo::fail(std::string("no decoder for ") + avcodec_get_name(id));
  auto av = std::make_unique<Av>();
  av->context = avcodec_alloc_context3(decoder);
  av->packet = av_packet_alloc();
  av->frame = av_frame_alloc();
  if (av->context == nullptr || av->packet == nullptr || av->frame == nullptr)
    return orvo::fail("out of memory");
  // One picture out for one frame in, at once: a headset shows each frame as it arrives.
  av->context->thread_count = 1;
  av->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (int code = avcodec_open2(av->context, decoder, nullptr); code < 0)
    return orvo::fail("the decoder does not open: " + av_text(code));
  // The constructor is private, so open is the only way to get a decoder, and only one that
  // opened.
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(av)));
}

// Drains every ready picture and stops on any nonzero code: needing more input, end of stream or
// an error. Only the last picture's size is kept, and the frame is unreferenced so the same
// AVFrame can be reused.
int VideoDecoder::receive_all() {
  int pictures = 0;
  while (avcodec_receive_frame(av_->context, av_->frame) == 0) {
    width_ = av_->frame->width;
    height_ = av_->frame->height;
    av_frame_unref(av_->frame);
    ++pictures;
  }
  return pictures;
}

orvo::Result<int> VideoDecoder::decode(std::span<const std::uint8_t> data) {
  // The decoder reads a little past the end of the data; the padding is zero.
  padded_.assign(data.begin(), data.end());
  padded_.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_->packet->data = padded_.data();
  // The size excludes the padding, so the decoder sees only the real bytes.
  av_->packet->size = static_cast<int>(data.size());
  int code = avcodec_send_packet(av_->context, av_->packet);
  // The packet points into padded_, which the next call reassigns; clearing it leaves no stale
  // pointer in the reused packet.
  av_->packet->data = nullptr;
  av_->packet->size = 0;
  // Output is drained even when the send failed, so the decoder's queue is emptied either way; on
  // failure the count of those pictures is dropped.
  int pictures = receive_all();
  if (code < 0) return orvo::fail("the decoder refused a frame: " + av_text(code));
  return pictures;
}

int VideoDecoder::flush() {
  // A null packet puts the decoder in drain mode, so receive_all then returns the held-back
  // pictures; the decoder takes no more input after this.
  avcodec_send_packet(av_->context, nullptr);
  return receive_all();
}

VideoSink::~VideoSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void VideoSink::write(std::span<const std::uint8_t> bytes) {
  // Nothing is written without a path, after the first failure (that error is kept) or for empty
  // input. The file is created on the first nonempty write, so a run that never decodes leaves no
  // file.
  if (file_path_.empty() || file_error_ || bytes.empty()) return;
  if (file_ == nullptr) {
    file_ = std::fopen(file_path_.c_str(), "wb");
    if (file_ == nullptr) {
      file_error_ =
          orvo::Error(std::string("cannot write ") + file_path_.string() + ": " + std::strerror(errno));
      return;
    }
  }
  // Flushing after every unit keeps the file readable up to the last unit written.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0)
    file_error_ =
        orvo::Error(std::string("cannot write ") + file_path_.string() + ": " + std::strerror(errno));
}

void VideoSink::set_decoder_config(const orvo_packets::DecoderInitializationConfig& config) {
  codec_ = config.codec;
  parameter_sets_ = config.config_buffer;
  // An empty buffer leaves nothing pending; key frames must then carry their parameter sets in
  // band.
  parameter_sets_pending_ = !parameter_sets_.empty();
}

VideoSink::Outcome VideoSink::frame(std::span<const std::uint8_t> payload, bool is_idr) {
  // While waiting, only a key frame can restart decoding, and it needs parameter sets, either in
  // band or from the engine.
  if (waiting_for_key_frame_) {
    if (!is_idr) return Outcome::NotDecodable;
    bool in_band = true;
    // Only H.264 is inspected: a key frame of another codec counts as carrying its own parameter
    // sets.
    if (codec_ == orvo_packets::CodecType::H264) {
      auto types = h264_nal_unit_types(payload);
      in_band = std::ranges::find(types, NAL_SPS) != types.end() &&
                std::ranges::find(types, NAL_PPS) != types.end();
    }
    if (!in_band && parameter_sets_.empty()) return Outcome::NotDecodable;
    // The decoder is opened once and kept across waits; a failed open leaves waiting set, so the
    // next key frame tries again.
    if (!decoder_) {
      auto decoder = VideoDecoder::open(codec_);
      if (!decoder) return Outcome::DecoderError;
      decoder_ = std::move(*decoder);
    }
    waiting_for_key_frame_ = false;
  }
  // Parameter sets from the engine go in front of the next key frame, in the file as well.
  std::span<const std::uint8_t> unit = payload;
  // Example: with 30 bytes of parameter sets pending and a 5000-byte key frame, 5030 bytes go to
  // the file and the decoder. joined_ is a member so the span stays valid through decode.
  if (is_idr && parameter_sets_pending_) {
    joined_.assign(parameter_sets_.begin(), parameter_sets_.end());
    joined_.insert(joined_.end(), payload.begin(), payload.end());
    unit = joined_;
    parameter_sets_pending_ = false;
  }
  write(unit);
  // decoder_ is set here, because waiting is cleared only after a decoder exists.
  auto pictures = decoder_->decode(unit);
  if (!pictures) {
    // After a refused frame, the engine's parameter sets are armed again, so the recovering key
    // frame gets them.
    waiting_for_key_frame_ = true;
    parameter_sets_pending_ = !parameter_sets_.empty();
    return Outcome::DecoderError;
  }
  pictures_ += static_cast<std::uint64_t>(*pictures);
  return Outcome::Decoded;
}

std::uint64_t VideoSink::flush() {
  if (decoder_) pictures_ += static_cast<std::uint64_t>(decoder_->flush());
  return pictures_;
}

}  // namespace headset_simulator
