// kyv-streamer --self-test: one synthetic frame goes through the x264 session to the engine; with
// the fake engine, what the engine received is a stream a real decoder reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kyv/contract.hpp"
#include "loopback_support.hpp"
#include "stream_probe.hpp"

namespace kyv::system_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using encoder::testing::command_output;
using nlohmann::json;

std::vector<json> recorded_calls(const fs::path& record) {
  std::vector<json> calls;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  return calls;
}

TEST(EncoderSelfTest, EveryEyeSizeEncodesOneHighProfileKeyFrameForTheEngine) {
  for (const auto eye : contract::kEyeSizes) {
    SCOPED_TRACE(eye);
    TempFolder folder("kyv-encoder-self-test");
    const fs::path bridge = folder.path() / "run" / "bridge.bin";
    const fs::path record = folder.path() / "record";
    fs::create_directory(folder.path() / "run");
    const auto code = kyv::test::run_to_end(
        {KYV_STREAMER, KYV_FAKE_ENGINE, (folder.path() / "session").string(), bridge.string(), "wifi",
         "--self-test"},
        {.env = {"KYVVR_EYE_SIZE=" + std::to_string(eye), "KYV_FAKE_ENGINE_RECORD=" + record.string()},
         .output = folder.path() / "streamer"},
        60s);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(folder.path() / "streamer.out"),
              "{\"hardwareEncoder\":false,\"encodedFrames\":1,\"bridgeBytes\":100663800}\n");
    EXPECT_EQ(read_file(folder.path() / "streamer.err"), "");
    EXPECT_FALSE(fs::exists(bridge));
    EXPECT_FALSE(fs::exists(folder.path() / "run" / "streamer-ready.json"));

    // The engine is loaded but never started: it sees the parameter sets, then the key frame
    // stamped with the frame's sample time, and nothing else.
    const auto calls = recorded_calls(record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["call"], "config");
    EXPECT_EQ(calls[1]["call"], "video");
    EXPECT_EQ(calls[1]["timestamp"], 1'000'000'000u);
    EXPECT_EQ(calls[1]["key_frame"], true);
    EXPECT_EQ(calls[0]["engine"], false);

    const std::string stream = record.string() + ".h264";
    EXPECT_EQ(encoder::testing::probe_stream(stream), encoder::testing::expected_probe(eye));
    EXPECT_EQ(encoder::testing::probe_key_frames(stream), "K");

    // Colours survive the conversion: the pixel at column 300, row 5 was blue 44, green 5, red 0x40.
    const std::string pixels =
        command_output("ffmpeg -v error -f h264 -i " + stream + " -frames:v 1 -f rawvideo -pix_fmt bgra -");
    ASSERT_EQ(pixels.size(), std::size_t(8) * eye * eye);
    const auto* pixel = reinterpret_cast<const unsigned char*>(pixels.data()) + (5 * 2 * eye + 300) * 4;
    EXPECT_NEAR(pixel[0], 44, 8);
    EXPECT_NEAR(pixel[1], 5, 8);
    EXPECT_NEAR(pixel[2], 0x40, 8);
  }
}

// The engine library, loaded but never started, takes the parameter sets and the frame without an
// engine and the self-test passes as with the fake one.
TEST(EncoderSelfTest, TheEngineLibraryTakesTheFrameWithoutAnEngine) {
  TempFolder folder("kyv-encoder-self-test");
  const fs::path bridge = folder.path() / "run" / "bridge.bin";
  fs::create_directory(folder.path() / "run");
  const auto code =
      kyv::test::run_to_end({KYV_STREAMER, KYV_ENGINE_LIBRARY, (folder.path() / "session").string(),
                             bridge.string(), "wifi", "--self-test"},
                            {.env = {"KYVVR_EYE_SIZE=960"}, .output = folder.path() / "streamer"}, 60s);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(folder.path() / "streamer.out"),
            "{\"hardwareEncoder\":false,\"encodedFrames\":1,\"bridgeBytes\":100663800}\n");
  EXPECT_EQ(read_file(folder.path() / "streamer.err"), "");
  EXPECT_FALSE(fs::exists(bridge));
  EXPECT_FALSE(fs::exists(folder.path() / "session" / "session.json")) << "nothing was prepared";
}

}  // namespace
}  // namespace kyv::system_test
