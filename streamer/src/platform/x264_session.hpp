#pragma once

// This machine's stand-in for the hardware H.264 compression session: an x264 encoder on a thread
// of its own, fed BGRA frames converted to NV12 with libyuv. It is not a hardware encoder, which the
// streamer reports as such.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "compression_session.hpp"

namespace kyv::encoder::x264 {

inline constexpr bool kHardwareEncoder = false;

// Statuses of a refused creation.
inline constexpr int kStatusBadSize = -1;

// A session of the given size (both sides even and at most the largest frame of a bridge slot),
// with the slice threads chosen for that size (slice_threads_for).
std::expected<std::unique_ptr<CompressionSession>, int> create_session(SessionSize size,
                                                                       SessionOutput output);
// The same with a given number of slice threads (1 or more), for measuring them.
std::expected<std::unique_ptr<CompressionSession>, int> create_session_with_threads(SessionSize size,
                                                                                    SessionOutput output,
                                                                                    unsigned threads);

// The slice threads a session of this size encodes with on a machine with `cores` processors.
unsigned slice_threads_for(SessionSize size, unsigned cores);

// The session's colour conversion: BGRA rows into the luma and interleaved chroma planes of NV12.
void convert_bgra_to_nv12(const std::uint8_t* bgra, std::size_t bgra_bytes_per_row, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* y, int y_stride, std::uint8_t* uv,
                          int uv_stride);

}  // namespace kyv::encoder::x264
