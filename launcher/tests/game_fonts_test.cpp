// The checks of the game's menu fonts in a Windows environment, over small prefix fixtures.

#include <gtest/gtest.h>

#include "core/download/pinned_artifact.hpp"
#include "core/installation/game_fonts.hpp"
#include "download_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// Tests GameFonts over a prefix whose fonts folder holds four Arial files and Tahoma.ttf, each
// beginning with the bytes kTrueType. The Arial files must match content pinned through the
// PinOverride objects made in SetUp; Tahoma is not pinned here and is judged by
// GameFonts::acceptableTahoma, whose answer each case compares with that of GameFonts::verify.
// verify reports missing fonts and refused Arial files with the single sentence kMissing, while a
// Tahoma that exists but is refused gets kTahoma.
const QString kMissing = QStringLiteral(
    "Game menu fonts are missing or invalid. Use Repair fonts in Setup; Verify does not download files.");
const QString kTahoma = QStringLiteral("Invalid Tahoma font.");
const std::string kTrueType("\x00\x01\x00\x00", 4);

std::string arial(const std::string& file) {
  // Each Arial file's content includes the file's own name, so files with swapped contents no
  // longer match their pins.
  return kTrueType + "font " + file;
}

class FontChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each pin's content is the same text that writeFonts writes, so the untouched fixture passes;
    // the overrides are kept in pins for the fixture's lifetime.
    for (const auto& [file, pin] : kFiles) pins.push_back(testing::pinContent(pin, arial(file)));
    writeFonts();
  }
  void writeFonts() {
    for (const auto& [file, pin] : kFiles) writeFile(fonts() / file, arial(file));
    writeFile(fonts() / "Tahoma.ttf", kTrueType + "tahoma");
  }
  fs::path prefix() const { return temp / "Windows"; }
  fs::path fonts() const { return GameFonts::fontsFolder(prefix()); }

  const std::vector<std::pair<std::string, Pin>> kFiles = {{"arial.ttf", Pin::arialRegular},
                                                           {"arialbd.ttf", Pin::arialBold},
                                                           {"arialbi.ttf", Pin::arialBoldItalic},
                                                           {"ariali.ttf", Pin::arialItalic}};
  TempFolder temp;
  std::vector<std::unique_ptr<PinOverride>> pins;
};

TEST_F(FontChecks, TahomaCases) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tahoma)> change;
    std::optional<QString> error;
  };
  // Only a regular, non-linked file that starts with all of kTrueType is accepted. Three of its
  // bytes, another format, a folder and even a link to an otherwise valid font outside the fonts
  // folder are all refused.
  const std::vector<Case> cases = {
      {"valid", [](const fs::path&) {}, std::nullopt},
      {"missing", [](const fs::path& t) { fs::remove(t); }, kMissing},
      {"three bytes", [](const fs::path& t) { writeFile(t, kTrueType.substr(0, 3)); }, kTahoma},
      {"another font format", [](const fs::path& t) { writeFile(t, "OTTO and more"); }, kTahoma},
      {"a folder",
       [](const fs::path& t) {
         fs::remove(t);
         fs::create_directories(t);
       },
       kTahoma},
      {"a link to a valid font",
       [this](const fs::path& t) {
         writeFile(temp / "outside.ttf", kTrueType + "x");
         fs::remove(t);
         fs::create_symlink(temp / "outside.ttf", t);
       },
       kTahoma},
  };
  for (const auto& c : cases) {
    // Every font is restored first, because the previous case left Tahoma removed or altered.
    writeFonts();
    c.change(fonts() / "Tahoma.ttf");
    const auto verified = GameFonts::verify(prefix());
    if (!c.error) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().description().toStdString();
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().description(), *c.error) << c.name;
    }
    EXPECT_EQ(GameFonts::acceptableTahoma(fonts() / "Tahoma.ttf", prefix()), !c.error) << c.name;
    std::error_code ignored;
    // remove_all also clears the folder case, so the next writeFonts can write a file at that
    // path.
    fs::remove_all(fonts() / "Tahoma.ttf", ignored);
  }
}

TEST_F(FontChecks, ArialMustMatchItsPinInsideThePrefix) {
  EXPECT_TRUE(GameFonts::verifyArial(prefix()));
  writeFile(temp / "elsewhere/arialbd.ttf", arial("arialbd.ttf"));
  fs::remove(fonts() / "arialbd.ttf");
  // The linked file holds the pinned content, so the refusal rests on where the link leads rather
  // than on the bytes.
  fs::create_symlink(temp / "elsewhere/arialbd.ttf", fonts() / "arialbd.ttf");
  EXPECT_EQ(GameFonts::verifyArial(prefix()).error().description(),
            QStringLiteral("Font files must stay inside the private Windows environment."));
  // verify folds the Arial containment refusal into kMissing.
  EXPECT_EQ(GameFonts::verify(prefix()).error().description(), kMissing);

  fs::remove(fonts() / "arialbd.ttf");
  // arialbd.ttf now holds arialbi.ttf's text, which has the same length but different bytes, so
  // the check that fails is the download verification naming arialbd.ttf.
  writeFile(fonts() / "arialbd.ttf", arial("arialbi.ttf"));
  EXPECT_EQ(GameFonts::verifyArial(prefix()).error().description(),
            QStringLiteral("Download verification failed: arialbd.ttf. Nothing was installed."));
}

}  // namespace
}  // namespace kyv::launcher
