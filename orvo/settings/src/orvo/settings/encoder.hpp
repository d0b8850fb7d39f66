#pragma once

// The encoder section of the video settings ("encoder_config") and its subsections.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

// ---- coding choices -----------------------------------------------------------------------------

#define ORVO_VARIANTS_NvencAdaptiveQuantizationMode(X) \
  X(Disabled, 0)                                       \
  X(Spatial, 1)                                        \
  X(Temporal, 2)
ORVO_ENUM(NvencAdaptiveQuantizationMode, std::uint32_t, ORVO_VARIANTS_NvencAdaptiveQuantizationMode)

#define ORVO_VARIANTS_RateControlMode(X) \
  X(Cbr, 0, .display_name = "CBR")       \
  X(Vbr, 1, .display_name = "VBR")
ORVO_ENUM(RateControlMode, std::uint8_t, ORVO_VARIANTS_RateControlMode, .gui = ChoiceGui::Explicit)

// The numbers run against the declaration order: the driver configuration expects CAVLC as 1.
#define ORVO_VARIANTS_EntropyCoding(X) \
  X(Cavlc, 1, .display_name = "CAVLC") \
  X(Cabac, 0, .display_name = "CABAC")
ORVO_ENUM(EntropyCoding, std::uint8_t, ORVO_VARIANTS_EntropyCoding, .gui = ChoiceGui::Explicit)

#define ORVO_VARIANTS_H264Profile(X) \
  X(High, 0, .display_name = "High") \
  X(Main, 1, .display_name = "Main") \
  X(Baseline, 2, .display_name = "Baseline")
ORVO_ENUM(H264Profile, std::uint8_t, ORVO_VARIANTS_H264Profile, .gui = ChoiceGui::Explicit)

// ---- preset choices -----------------------------------------------------------------------------

#define ORVO_VARIANTS_EncoderQualityPreset(X) \
  X(Quality, 0)                               \
  X(Balanced, 1)                              \
  X(Speed, 2)
ORVO_ENUM(EncoderQualityPreset, std::uint32_t, ORVO_VARIANTS_EncoderQualityPreset)

#define ORVO_VARIANTS_EncoderQualityPresetNvidia(X) \
  X(P1, 1)                                          \
  X(P2, 2)                                          \
  X(P3, 3)                                          \
  X(P4, 4)                                          \
  X(P5, 5)                                          \
  X(P6, 6)                                          \
  X(P7, 7)
ORVO_ENUM(EncoderQualityPresetNvidia, std::uint32_t, ORVO_VARIANTS_EncoderQualityPresetNvidia)

#define ORVO_VARIANTS_NvencTuningPreset(X) \
  X(HighQuality, 1)                        \
  X(LowLatency, 2)                         \
  X(UltraLowLatency, 3)                    \
  X(Lossless, 4)
ORVO_ENUM(NvencTuningPreset, std::uint32_t, ORVO_VARIANTS_NvencTuningPreset)

#define ORVO_VARIANTS_NvencMultiPass(X)                     \
  X(Disabled, 0)                                            \
  X(QuarterResolution, 1, .display_name = "1/4 resolution") \
  X(FullResolution, 2)
ORVO_ENUM(NvencMultiPass, std::uint32_t, ORVO_VARIANTS_NvencMultiPass)

// ---- NVENC --------------------------------------------------------------------------------------

#define ORVO_FIELDS_NvencConfig(X)                                                                   \
  X(quality_preset, EncoderQualityPresetNvidia,                                                      \
    .help =                                                                                          \
        "P1 is the fastest preset and P7 is the preset that produces better quality. P6 and P7 are " \
        "too slow to be usable.",                                                                    \
    .flags = steamvr_restart)                                                                        \
  X(tuning_preset, NvencTuningPreset, .flags = steamvr_restart)                                      \
  X(multi_pass, NvencMultiPass,                                                                      \
    .help = "Reduce compression artifacts at the cost of small performance penalty",                 \
    .flags = steamvr_restart)                                                                        \
  X(adaptive_quantization_mode, NvencAdaptiveQuantizationMode,                                       \
    .help =                                                                                          \
        "Spatial: Helps reduce color banding, but high-complexity scenes might look worse.\n"        \
        "Temporal: Helps improve overall encoding quality, very small trade-off in speed.",          \
    .flags = steamvr_restart)                                                                        \
  X(low_delay_key_frame_scale, std::int64_t, .flags = steamvr_restart)                               \
  X(refresh_rate, std::int64_t, .flags = steamvr_restart)                                            \
  X(enable_intra_refresh, bool, .flags = steamvr_restart)                                            \
  X(intra_refresh_period, std::int64_t, .flags = steamvr_restart)                                    \
  X(intra_refresh_count, std::int64_t, .flags = steamvr_restart)                                     \
  X(max_num_ref_frames, std::int64_t, .flags = steamvr_restart)                                      \
  X(gop_length, std::int64_t, .flags = steamvr_restart)                                              \
  X(p_frame_strategy, std::int64_t, .flags = steamvr_restart)                                        \
  X(rate_control_mode, std::int64_t, .flags = steamvr_restart)                                       \
  X(rc_buffer_size, std::int64_t, .flags = steamvr_restart)                                          \
  X(rc_initial_delay, std::int64_t, .flags = steamvr_restart)                                        \
  X(rc_max_bitrate, std::int64_t, .flags = steamvr_restart)                                          \
  X(rc_average_bitrate, std::int64_t, .flags = steamvr_restart)                                      \
  X(enable_weighted_prediction, bool, .flags = steamvr_restart)
ORVO_COLLAPSIBLE_RECORD(NvencConfig, ORVO_FIELDS_NvencConfig)

// ---- AMF ----------------------------------------------------------------------------------------

#define ORVO_FIELDS_AmfConfig(X)                                                                         \
  X(enable_hmqb, bool, .display_name = "Enable High-Motion Quality Boost",                               \
    .help =                                                                                              \
        "Enables high motion quality boost mode.\nAllows the encoder to perform pre-analysis the "       \
        "motion of the video and use the information for better encoding",                               \
    .flags = steamvr_restart)                                                                            \
  X(use_preproc, bool, .flags = steamvr_restart)                                                         \
  X(preproc_sigma, std::uint32_t, .flags = steamvr_restart, .slider = Slider{.start = 0.0, .end = 10.0}) \
  X(preproc_tor, std::uint32_t, .flags = steamvr_restart, .slider = Slider{.start = 0.0, .end = 10.0})   \
  X(enable_pre_analysis, bool, .display_name = "Enable Pre-analysis",                                    \
    .help =                                                                                              \
        "Enables pre-analysis during encoding. This will likely result in reduced performance, but "     \
        "may increase quality.\nDoes not work with the \"Reduce color banding\" option, requires "       \
        "enabling \"Use preproc\"",                                                                      \
    .flags = steamvr_restart)
ORVO_COLLAPSIBLE_RECORD(AmfConfig, ORVO_FIELDS_AmfConfig)

// ---- software encoding and HDR ------------------------------------------------------------------

#define ORVO_FIELDS_SoftwareEncodingConfig(X)                                         \
  X(force_software_encoding, bool, .display_name = "Force software encoding",         \
    .help = "Forces the encoder to use CPU instead of GPU", .flags = steamvr_restart) \
  X(thread_count, std::uint32_t, .display_name = "Encoder thread count", .flags = steamvr_restart)
ORVO_COLLAPSIBLE_RECORD(SoftwareEncodingConfig, ORVO_FIELDS_SoftwareEncodingConfig)

#define ORVO_FIELDS_HDRConfig(X)                                                                           \
  X(enable_hdr, bool, .display_name = "Enable HDR",                                                        \
    .help =                                                                                                \
        "If the client has no preference, enables compositing VR layers to an RGBA float16 "               \
        "framebuffer, and doing sRGB/YUV conversions in shader code.",                                     \
    .flags = steamvr_restart)                                                                              \
  X(server_overrides_enable_hdr, bool, .display_name = "Override for HDR",                                 \
    .help = "The server will override the headset client's preference for HDR.", .flags = steamvr_restart) \
  X(force_hdr_srgb_correction, bool, .display_name = "Force HDR sRGB Correction",                          \
    .help =                                                                                                \
        "Forces sRGB correction on all composited SteamVR layers. Useful if an HDR-injected game is "      \
        "too dark.",                                                                                       \
    .flags = steamvr_restart)                                                                              \
  X(clamp_hdr_extended_range, bool, .display_name = "Clamp HDR extended range",                            \
    .help = "Clamps HDR extended range to 0.0~1.0, useful if you only want HDR to reduce banding.",        \
    .flags = steamvr_restart)
ORVO_COLLAPSIBLE_RECORD(HDRConfig, ORVO_FIELDS_HDRConfig)

// ---- the encoder section ------------------------------------------------------------------------

#define ORVO_FIELDS_EncoderConfig(X)                                                                   \
  X(quality_preset, EncoderQualityPreset, .display_name = "Quality preset",                            \
    .help =                                                                                            \
        "Controls overall quality preset of the encoder. Works only on Windows AMD AMF, Linux VAAPI "  \
        "(AMD/Intel).",                                                                                \
    .flags = steamvr_restart)                                                                          \
  X(enable_vbaq, bool, .display_name = "Enable VBAQ/CAQ",                                              \
    .help =                                                                                            \
        "Enables Variance Based Adaptive Quantization on h264 and HEVC, and Content Adaptive "         \
        "Quantization on AV1",                                                                         \
    .flags = steamvr_restart)                                                                          \
  X(rate_control_mode, RateControlMode,                                                                \
    .help =                                                                                            \
        "CBR: Constant BitRate mode. This is recommended.\nVBR: Variable BitRate mode. Not commended " \
        "because it may throw off the adaptive bitrate algorithm. This is only supported on Windows "  \
        "and only with AMD/Nvidia GPUs",                                                               \
    .flags = hidden | steamvr_restart)                                                                 \
  X(h264_profile, H264Profile, .display_name = "h264: Profile",                                        \
    .help =                                                                                            \
        "Whenever possible, attempts to use this profile. May increase compatibility with varying "    \
        "mobile devices. Only has an effect for h264. Doesn't affect NVENC on Windows.",               \
    .flags = steamvr_restart)                                                                          \
  X(entropy_coding, EntropyCoding,                                                                     \
    .help =                                                                                            \
        "CAVLC algorithm is recommended.\nCABAC produces better compression but it's significantly "   \
        "slower and may lead to runaway latency",                                                      \
    .flags = steamvr_restart)                                                                          \
  X(filler_data, bool,                                                                                 \
    .help =                                                                                            \
        "In CBR mode, this makes sure the bitrate does not fall below the assigned value. This is "    \
        "mostly useful for debugging.",                                                                \
    .flags = steamvr_restart)                                                                          \
  X(use_10bit, bool, .display_name = "10-bit encoding",                                                \
    .help =                                                                                            \
        "Sets the encoder to use 10 bits per channel instead of 8, if the client has no preference. "  \
        "Does not work on Linux with Nvidia",                                                          \
    .flags = steamvr_restart)                                                                          \
  X(server_overrides_use_10bit, bool, .display_name = "Override for 10-bit encoding",                  \
    .help = "The server will override the headset client's preference for 10-bit encoding.",           \
    .flags = steamvr_restart)                                                                          \
  X(use_full_range, bool, .display_name = "Full range color",                                          \
    .help =                                                                                            \
        "Sets the encoder to encode full range RGB (0-255) instead of limited/video range RGB "        \
        "(16-235), if the client has no preference",                                                   \
    .flags = steamvr_restart)                                                                          \
  X(server_overrides_use_full_range, bool, .display_name = "Override for full range color",            \
    .help = "The server will override the headset client's preference for full range color.",          \
    .flags = steamvr_restart)                                                                          \
  X(encoding_gamma, float, .display_name = "Encoding Gamma",                                           \
    .help =                                                                                            \
        "To prioritize darker pixels at the expense of potentially additional banding in midtones, "   \
        "set to 2.2. To allow the encoder to decide priority on its own, set to 1.0.",                 \
    .flags = steamvr_restart)                                                                          \
  X(server_overrides_encoding_gamma, bool, .display_name = "Override for encoding gamma",              \
    .help = "The server will override the headset client's preference for encoding gamma.",            \
    .flags = steamvr_restart)                                                                          \
  X(hdr, HDRConfig, .display_name = "HDR", .flags = steamvr_restart)                                   \
  X(nvenc, NvencConfig, .display_name = "NVENC", .flags = steamvr_restart)                             \
  X(amf, AmfConfig, .display_name = "AMF", .flags = hidden | steamvr_restart)                          \
  X(software, SoftwareEncodingConfig, .display_name = "Software (CPU) encoding")
ORVO_COLLAPSIBLE_RECORD(EncoderConfig, ORVO_FIELDS_EncoderConfig)

// The encoder section as a new session stores it.
EncoderConfigDefault encoder_config_default();

}  // namespace orvo_session::settings
