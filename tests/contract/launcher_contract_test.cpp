// What the launcher takes from the streamer and hands to every reader of the eye size: the ready file
// the streamer writes beside the bridge file, read by the launcher's readiness check in the run
// directory; and the resolutions the launcher offers, each read by the contract's rule as a size of
// its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/environment/graphics_mode.hpp"
#include "core/session/streamer_readiness.hpp"
#include "kyv/bridge_file.hpp"
#include "kyv/contract.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "ready_file.hpp"

namespace kyv {
namespace {

namespace fs = std::filesystem;

class ReadyFileContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bridge the streamer creates at the path the launcher gave it.
    auto created = bridge::BridgeFile::create((run / contract::kBridgeFile).string());
    ASSERT_TRUE(created);
    bridgeFile.emplace(std::move(*created));
  }
  void TearDown() override { bridgeFile.reset(); }

  fs::path bridgePath() const { return run / contract::kBridgeFile; }

  test::TempFolder folder{"kyv-ready-contract"};
  const fs::path run = folder.path();
  std::optional<bridge::BridgeFile> bridgeFile;
};

TEST_F(ReadyFileContract, TheLauncherReadsWhatTheStreamerWritesBesideTheBridge) {
  EXPECT_FALSE(launcher::streamerReady(bridgePath(), run, false)) << "nothing written yet";
  struct Case {
    bool hardwareEncoder;       // what the streamer reports
    bool needsHardwareEncoder;  // what the launcher's platform asks for
    bool ready;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, true}, Case{false, false, true},
                        Case{false, true, false}}) {
    ASSERT_FALSE(streamer::write_ready_file(bridgePath(), c.hardwareEncoder));
    EXPECT_EQ(streamer::ready_file_path(bridgePath()), run / contract::kReadyFile);
    EXPECT_EQ(launcher::streamerReady(bridgePath(), run, c.needsHardwareEncoder), c.ready)
        << "hardware encoder " << c.hardwareEncoder << ", needed " << c.needsHardwareEncoder;
  }
}

TEST(LauncherEyeSizes, EachResolutionIsAListedSizeOfItsOwn) {
  std::set<std::uint32_t> sizes;
  for (const launcher::VRResolution resolution : launcher::kAllResolutions) {
    const std::string text(launcher::rawValue(resolution));
    const std::uint32_t size = contract::eye_size_from_text(text.c_str());
    EXPECT_TRUE(contract::eye_size_index(text)) << text << " is read as the default, not as itself";
    EXPECT_EQ(launcher::resolutionFromRawValue(text), resolution) << text;
    EXPECT_TRUE(launcher::title(resolution).contains(QString::number(size))) << text;
    sizes.insert(size);
  }
  EXPECT_EQ(sizes, std::set<std::uint32_t>(std::begin(contract::kEyeSizes), std::end(contract::kEyeSizes)));
  EXPECT_FALSE(launcher::resolutionFromRawValue("1440"));
}

}  // namespace
}  // namespace kyv
