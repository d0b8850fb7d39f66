// The headset record: validity, its exact JSON form and the saved "device.json"; the transport.

#include <gtest/gtest.h>

#include "core/environment/quest_device.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// The table pins valid() case by case. A model counts only if, once its spaces are removed, it
// matches an accepted name with the same letter case, so a tab or a lowercase letter fails. A
// serial needs at least four characters, all letters, digits, underscores or hyphens, so dots,
// colons, spaces, a trailing newline and non-ASCII letters all fail.
TEST(QuestDevice, ValidityTable) {
  const struct {
    const char* serial;
    const char* model;
    bool valid;
  } cases[] = {
      {"1WMHH12345", "Oculus Quest 3", true},
      {"1WMHH12345", "Meta Quest 3", true},
      {"1WMHH12345", "Quest 3", true},
      {"1WMHH12345", "Quest3", true},
      {"1WMHH12345", "Quest 2", false},
      {"1WMHH12345", "Quest 3S", false},
      {"1WMHH12345", "quest 3", false},
      {"1WMHH12345", "Meta\tQuest 3", false},  // only spaces are removed
      {"1WMHH12345", "", false},
      {"abc", "Quest 3", false},
      {"abcd", "Quest 3", true},
      {"1WMHH.12345", "Quest 3", false},
      {"192.168.1.40:5555", "Quest 3", false},
      {"A_b-9", "Quest 3", true},
      {"1WMHH12345\n", "Quest 3", false},  // the pattern covers the whole text
      {"1WMHH 12345", "Quest 3", false},
      {"1WMHHÄ2345", "Quest 3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ((QuestDevice{c.serial, c.model}.valid()), c.valid) << c.serial << " / " << c.model;
  // With the next line this fixes the serial's upper bound at 64 characters: 64 pass, 65 fail.
  EXPECT_TRUE((QuestDevice{std::string(64, 'a'), "Quest 3"}.valid()));
  EXPECT_FALSE((QuestDevice{std::string(65, 'a'), "Quest 3"}.valid()));
}

// Saving writes compact JSON with serial before model, with no spaces, at mode 600. saved() reads
// back an equal record, and id() is the serial.
TEST(QuestDevice, SavedRecordIsExactlySerialThenModelAndPrivate) {
  TempFolder folder;
  const QuestDevice device{"1WMHH12345", "Meta Quest 3"};
  EXPECT_EQ(device.id(), "1WMHH12345");
  ASSERT_TRUE(device.save(folder.path()));
  EXPECT_EQ(readFile(folder / "device.json"), R"({"serial":"1WMHH12345","model":"Meta Quest 3"})");
  EXPECT_EQ(modeOf(folder / "device.json"), "600");
  EXPECT_EQ(QuestDevice::saved(folder.path()), device);

  // Texts are escaped, not cut.
  const QuestDevice odd{"ab\"cd", "Quest \\3"};
  // A quote and a backslash come out escaped, and decode() turns that text back into an equal
  // record, so nothing is lost either way.
  EXPECT_EQ(odd.encoded(), R"({"serial":"ab\"cd","model":"Quest \\3"})");
  EXPECT_EQ(QuestDevice::decode(odd.encoded()), odd);
}

// saved() yields a record only when the file is a JSON object whose serial and model are strings
// forming a valid record. An extra member is ignored. A missing file, empty or broken text, an
// array or a numeric serial all give none.
TEST(QuestDevice, OnlyAValidRecordCountsAsSaved) {
  const struct {
    const char* name;
    const char* contents;  // nullptr: no file
    bool saved;
  } cases[] = {
      {"extra member", R"({"serial":"1WMHH12345","model":"Quest 3","usb":"1-1"})", true},
      {"missing model", R"({"serial":"1WMHH12345"})", false},
      {"model Quest 2", R"({"serial":"1WMHH12345","model":"Quest 2"})", false},
      {"serial a number", R"({"serial":12345678,"model":"Quest 3"})", false},
      {"not an object", R"(["1WMHH12345","Quest 3"])", false},
      {"not JSON", R"({"serial":"1WMHH12345",)", false},
      {"empty", "", false},
      {"no file", nullptr, false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.contents) writeFile(folder / "device.json", c.contents);
    EXPECT_EQ(QuestDevice::saved(folder.path()).has_value(), c.saved) << c.name;
  }

  // decode() says which member was absent or not a string.
  const auto missing = QuestDevice::decode(R"({"serial":"1WMHH12345"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(),
            QStringLiteral("The headset record could not be read: \"model\" is missing or not a text."));
}

// save() does not create its folder: it fails with no_such_file_or_directory and nothing appears
// at that path.
TEST(QuestDevice, SaveIntoAMissingFolderFailsWithoutWriting) {
  TempFolder folder;
  const auto saved = QuestDevice{"1WMHH12345", "Quest 3"}.save(folder / "Quest");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(folder / "Quest"));
}

// Raw values must match exactly, so other letter case, a trailing space or a display title gives
// no transport. kAllTransports lists Wi-Fi before USB.
TEST(VRTransport, RawValuesTitlesAndOrder) {
  EXPECT_EQ(kAllTransports, (std::array{VRTransport::wifi, VRTransport::usb}));
  EXPECT_EQ(rawValue(VRTransport::wifi), "wifi");
  EXPECT_EQ(rawValue(VRTransport::usb), "usb");
  EXPECT_EQ(title(VRTransport::wifi), QStringLiteral("Wi-Fi"));
  EXPECT_EQ(title(VRTransport::usb), QStringLiteral("USB"));
  EXPECT_EQ(transportFromRawValue("wifi"), VRTransport::wifi);
  EXPECT_EQ(transportFromRawValue("usb"), VRTransport::usb);
  for (const char* other : {"USB", "Wi-Fi", "WIFI", "usb ", ""})
    EXPECT_FALSE(transportFromRawValue(other)) << other;
}

}  // namespace
}  // namespace kyv::launcher
