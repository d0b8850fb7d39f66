// The Hair Test preparation under Debian's Wine: the regular installation's Windows environment is
// the test run's prepared prefix (linked, never written), the renderer the stand-in archive whose
// wine64 leads to Debian's wine, and the copy is brought up to date by a real "wineboot -u".

#include <gtest/gtest.h>

#include "core/renderer/hair_test_preparation.hpp"
#include "core/renderer/renderer_environment.hpp"
#include "served_pins.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::readFile;
using testing::ServedPins;
using testing::TempFolder;
using testing::WinePrefixCopy;
using testing::writeFile;

TEST(HairTestUnderWine, TheCopiedEnvironmentIsInitialisedByWinebootAndMarked) {
  HttpsTestServer server;
  ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  ServedPins pins(server);
  pins.serve(Pin::appleRenderer, "gptk.tar.xz", readFile(KYV_RENDERER_ARCHIVE));

  TempFolder temp;
  const fs::path source = temp / "Regular";
  WinePrefixCopy regular(source / "Windows", WinePrefixCopy::Kind::linked);
  ASSERT_TRUE(regular.ready()) << "no prepared Wine prefix (fixture kyv_wine_prefix)";
  // A stamp of the regular installation's own, which must not count for the copy: a file of its
  // own in place of the link to the template's.
  fs::remove(source / "Windows/.update-timestamp");
  writeFile(source / "Windows/.update-timestamp", "stale");
  writeFile(source / "Game/Kyv.exe", "game");
  writeFile(source / "Quest/session.json", "{}");
  const fs::path resources = temp / "Resources";
  for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json", "kyv-streamer", "libkyv_mac_orvo.so"})
    writeFile(resources / "Engine" / name, name);

  const fs::path root = temp / "Hair Test";
  const DevelopmentConfiguration configuration(root, resources, root / "AppleEngine" / kRendererWine64, true);
  const fs::path prefix = configuration.prefix();
  std::vector<QString> progress;
  const auto prepared = HairTestPreparation::prepareFiles(
      source, configuration, [&](const QString& text) { progress.push_back(text); });
  // Whatever happened, nothing of the copy's Wine may keep running.
  const auto left = testing::processesOfPrefix(prefix);
  if (!left.empty()) testing::endEverythingOfPrefix(prefix);
  ASSERT_TRUE(prepared) << prepared.error().description().toStdString() << "\n"
                        << readFile(root / "preparation.log");

  EXPECT_TRUE(left.empty()) << "process " << left.front() << " of the prefix is left";
  const std::string marker = readFile(prefix / ".apple-engine-3-initialized");
  EXPECT_EQ(marker.size(), 26u);
  EXPECT_EQ(marker, "Game-Porting-Toolkit-3.0-3");
  const std::string stamp = readFile(prefix / ".update-timestamp");
  EXPECT_FALSE(stamp.empty());
  EXPECT_NE(stamp, "stale");
  EXPECT_EQ(readFile(source / "Windows/.update-timestamp"), "stale");
  EXPECT_FALSE(fs::exists(source / "Windows/.apple-engine-3-initialized"));
  EXPECT_TRUE(configuration.missing().isEmpty()) << configuration.missing().join(", ").toStdString();
  EXPECT_EQ(progress.back(),
            QStringLiteral("Initializing the copied Windows environment (up to 25 seconds). If a Windows "
                           "installer asks to restart, choose No."));
}

}  // namespace
}  // namespace kyv::launcher
