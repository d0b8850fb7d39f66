// How the video section's encoder subsection and its H.264 profile are read back: the cases the
// encoder's own tests leave to the section that holds it.

#include <gtest/gtest.h>

#include <string>

#include "orvo/record/value_form.hpp"
#include "video_support.hpp"

namespace video_test {
namespace {

// Runtime text of the default encoder subsection, used as the base that the edited inputs start
// from.
std::string encoder_runtime() {
  return runtime_tree(session_settings_default().video.encoder_config).dump();
}

TEST(VideoEncoderProfile, Readers) {
  std::string twice = encoder_runtime();
  // Inserting after the opening brace puts two h264_profile entries first. The second entry's
  // value is not a profile name, so the error that comes back shows which check ran first.
  twice.insert(1, R"("h264_profile":"Main","h264_profile":"Bogus",)");
  json::Value filler = runtime_tree(session_settings_default().video.encoder_config);
  // filler_data is a boolean field, so the integer 0 is refused rather than taken as false.
  filler["filler_data"] = 0;
  json::Value extra = runtime_tree(session_settings_default().video.encoder_config);
  // An unknown key whose value is an array is skipped by the runtime reader.
  extra["zzz"] = json::Value::array({1, 2});
  // A runtime profile is a unit variant: it may be a bare name or a single-key map whose value is
  // null, and names are case-sensitive. The stored profile is a struct with one field, variant. It
  // may be an object or a one-element array, but not a bare name.
  check_reads({
      {"extra key", value_error<EncoderConfig>, extra.dump(), ""},
      // The repeat fails before its (invalid) value is read.
      {"profile twice", text_error<EncoderConfig>, twice, "duplicate field `h264_profile`"},
      {"filler_data 0", value_error<EncoderConfig>, filler.dump(),
       "invalid type: integer `0`, expected a boolean"},
      {"Main", value_error<H264Profile>, R"("Main")", ""},
      {"{Main: null}", value_error<H264Profile>, R"({"Main": null})", ""},
      {"main", value_error<H264Profile>, R"("main")",
       "unknown variant `main`, expected one of `High`, `Main`, `Baseline`"},
      {"number", value_error<H264Profile>, "1", "invalid type: integer `1`, expected string or map"},
      {"{Main: 1}", value_error<H264Profile>, R"({"Main": 1})", "invalid type: integer `1`, expected unit"},
      {"stored array", value_error<H264ProfileDefault>, R"(["Baseline"])", ""},
      {"stored empty array", value_error<H264ProfileDefault>, "[]",
       "invalid length 0, expected struct H264ProfileDefault with 1 element"},
      {"stored empty object", value_error<H264ProfileDefault>, "{}", "missing field `variant`"},
      {"stored bare name", value_error<H264ProfileDefault>, R"("High")",
       "invalid type: string \"High\", expected struct H264ProfileDefault"},
  });
  // The map form with a null value reads as the same profile as the bare name.
  EXPECT_EQ(value_of<H264Profile>(R"({"Main": null})"), H264Profile::Main);
  // The stored form is written as an object holding only the variant key.
  EXPECT_EQ(rec::to_value(H264ProfileDefault{H264ProfileDefaultVariant::Baseline}).dump(),
            R"({"variant":"Baseline"})");
}

}  // namespace
}  // namespace video_test
