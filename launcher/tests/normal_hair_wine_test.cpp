// The Normal hair preparation under Debian's Wine: the regular Windows environment is the test run's
// prepared prefix (linked, never written), the renderer the stand-in archive whose wine64 leads to
// Debian's wine, and the copy is converted by a real "wineboot -u".

#include <gtest/gtest.h>

#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_layout.hpp"
#include "core/renderer/normal_hair_preparation.hpp"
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

// Two runs over one installation: the first downloads, extracts, copies and converts the regular
// environment, and the second finds the copy already converted, so it only finishes and makes no
// further request to the server.
TEST(NormalHairUnderWine, TheCopyIsConvertedOnceAndASecondRunOnlyFinishes) {
  HttpsTestServer server;
  ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  ServedPins pins(server);
  pins.serve(Pin::appleRenderer, "gptk.tar.xz", readFile(KYV_RENDERER_ARCHIVE));

  TempFolder temp;
  const InstallationLayout layout(temp / "Root");
  // The regular environment links to the prepared prefix instead of holding a copy, so ready() is
  // false when that prefix was never built.
  WinePrefixCopy regular(layout.prefix(), WinePrefixCopy::Kind::linked);
  ASSERT_TRUE(regular.ready()) << "no prepared Wine prefix (fixture kyv_wine_prefix)";
  writeFile(layout.game() / "Kyv.exe", "game");
  writeFile(layout.pairing() / "session.json", "{}");
  const fs::path resources = temp / "Resources";
  for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json", "kyv-streamer", "libkyv_mac_orvo.so"})
    writeFile(resources / "Engine" / name, name);
  const DevelopmentConfiguration performance(layout, resources);
  const DevelopmentConfiguration hair = DevelopmentConfiguration::normalHair(performance);

  std::vector<QString> progress;
  // Each run clears the texts first, so a run is compared with its own stages only.
  auto prepare = [&] {
    progress.clear();
    const auto prepared = NormalHairPreparation::prepareFiles(
        performance, [&](const QString& text) { progress.push_back(text); });
    // Whatever happened, nothing of the copy's Wine may keep running.
    const auto left = testing::processesOfPrefix(hair.prefix()).size();
    // Wine still running in the copy is ended before the check fails, so one failing run leaves no
    // processes behind for later tests.
    if (left != 0u) testing::endEverythingOfPrefix(hair.prefix());
    EXPECT_EQ(left, 0u);
    return prepared;
  };

  const auto prepared = prepare();
  // On failure the preparation's log is printed with the error.
  ASSERT_TRUE(prepared) << prepared.error().description().toStdString() << "\n"
                        << readFile(hair.root() / "preparation.log");
  EXPECT_EQ(progress,
            (std::vector<QString>{QStringLiteral("Downloading verified Apple renderer (240 MB)\u2026"),
                                  QStringLiteral("Extracting Apple renderer\u2026"),
                                  QStringLiteral("Copying the Windows environment for Normal hair\u2026"),
                                  QStringLiteral("Finishing the separate Windows environment\u2026")}));
  const std::string marker = readFile(hair.prefix() / ".apple-engine-3-initialized");
  // The marker is exactly the 26 characters of "Game-Porting-Toolkit-3.0-3", with nothing such as
  // a trailing newline after them.
  EXPECT_EQ(marker.size(), 26u);
  EXPECT_EQ(marker, "Game-Porting-Toolkit-3.0-3");
  EXPECT_FALSE(readFile(hair.prefix() / ".update-timestamp").empty()) << "written by wineboot -u";
  // Only the copy is marked; the regular prefix stays as the fixture left it.
  EXPECT_FALSE(fs::exists(layout.prefix() / ".apple-engine-3-initialized"));
  EXPECT_TRUE(hair.missing().isEmpty()) << hair.missing().join(", ").toStdString();

  // The request count before the second run; it is unchanged afterwards only if the renderer was
  // not downloaded again.
  const auto requests = server.requests().size();
  ASSERT_TRUE(prepare());
  EXPECT_EQ(progress,
            std::vector<QString>{QStringLiteral("Finishing the separate Windows environment\u2026")});
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace kyv::launcher
