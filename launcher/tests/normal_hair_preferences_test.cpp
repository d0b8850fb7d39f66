// The game preference edits of the Normal-hair mode over small prefs.json fixtures.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/environment/normal_hair_preferences.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;

struct Installation {
  fs::path game() const { return temp / "Game"; }
  fs::path hairRoot() const { return temp / "NormalHair"; }
  fs::path preferences() const { return game() / "prefs.json"; }
  fs::path backup() const { return hairRoot() / "prefs-before-hair.json"; }
  Result<void> prepare() const { return NormalHairPreferences::prepare(game(), hairRoot()); }
  Result<void> restore() const { return NormalHairPreferences::restore(game(), hairRoot()); }

  TempFolder temp;
};

TEST(NormalHairPreferences, SavesWritesAndPutsBackTheUsersValues) {
  struct Case {
    const char* name;
    const char* before;         // prefs.json before prepare
    const char* backup;         // the backup prepare writes
    const char* duringSession;  // prefs.json as the game leaves it, or null: as prepare wrote it
    const char* afterRestore;
  };
  const Case cases[] = {
      {"user had Medium", R"({"renderScale":"0.8","shaderLOD":"Medium","volume":7})",
       R"({"renderScale":"0.8","shaderLOD":"Medium"})", nullptr,
       "{\n  \"renderScale\": \"0.8\",\n  \"shaderLOD\": \"Medium\",\n  \"volume\": 7\n}\n"},
      {"changed to Low in the game", R"({"renderScale":"0.8","shaderLOD":"Medium"})",
       R"({"renderScale":"0.8","shaderLOD":"Medium"})", R"({"renderScale":"1","shaderLOD":"Low"})",
       "{\n  \"renderScale\": \"0.8\",\n  \"shaderLOD\": \"Low\"\n}\n"},
      {"render scale the number 1", R"({"renderScale":1,"shaderLOD":"High"})",
       R"({"renderScale":1,"shaderLOD":"High"})", nullptr,
       "{\n  \"renderScale\": 1,\n  \"shaderLOD\": \"High\"\n}\n"},
      {"game rewrote the number 1", R"({"renderScale":1})", R"({"renderScale":1,"shaderLOD":null})",
       R"({"renderScale":1,"shaderLOD":"high"})", "{\n  \"renderScale\": 1,\n  \"shaderLOD\": \"high\"\n}\n"},
      {"keys absent", R"({"zeta":[1,2.5,"x"],"alpha":{"b":true}})",
       R"({"renderScale":null,"shaderLOD":null})", nullptr,
       "{\n  \"alpha\": {\n    \"b\": true\n  },\n  \"zeta\": [\n    1,\n    2.5,\n    \"x\"\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    writeFile(installation.preferences(), c.before);
    ASSERT_TRUE(installation.prepare()) << installation.prepare().error().description().toStdString();
    EXPECT_EQ(readFile(installation.backup()), c.backup);
    EXPECT_EQ(testing::modeOf(installation.backup()), "600");
    EXPECT_EQ(testing::modeOf(installation.hairRoot()), "700");
    const std::string prepared = readFile(installation.preferences());
    EXPECT_NE(prepared.find("\"renderScale\": \"1\""), std::string::npos) << prepared;
    EXPECT_NE(prepared.find("\"shaderLOD\": \"High\""), std::string::npos) << prepared;
    if (c.duringSession) writeFile(installation.preferences(), c.duringSession);
    ASSERT_TRUE(installation.restore());
    EXPECT_EQ(readFile(installation.preferences()), c.afterRestore);
    EXPECT_FALSE(fs::exists(installation.backup()));
  }
}

TEST(NormalHairPreferences, PrepareTwiceSavesTheUsersValuesAgain) {
  Installation installation;
  writeFile(installation.preferences(), R"({"shaderLOD":"Medium"})");
  ASSERT_TRUE(installation.prepare());
  ASSERT_TRUE(installation.prepare());
  EXPECT_EQ(readFile(installation.backup()), R"({"renderScale":null,"shaderLOD":"Medium"})");
  ASSERT_TRUE(installation.restore());
  EXPECT_EQ(readFile(installation.preferences()), "{\n  \"shaderLOD\": \"Medium\"\n}\n");
}

TEST(NormalHairPreferences, GameWithoutPreferences) {
  Installation installation;
  fs::create_directories(installation.game());
  ASSERT_TRUE(installation.prepare());
  EXPECT_FALSE(fs::exists(installation.backup()));
  EXPECT_FALSE(fs::exists(installation.preferences()));

  // A game reset while a backup was kept: nothing to put back, and the next start is not blocked.
  writeFile(installation.backup(), R"({"renderScale":null,"shaderLOD":"Medium"})");
  ASSERT_TRUE(installation.restore());
  EXPECT_FALSE(fs::exists(installation.backup()));
  writeFile(installation.backup(), R"({"renderScale":null,"shaderLOD":"Medium"})");
  ASSERT_TRUE(installation.prepare());
  EXPECT_FALSE(fs::exists(installation.backup()));
  EXPECT_FALSE(fs::exists(installation.preferences()));
}

TEST(NormalHairPreferences, RefusalsLoseNothing) {
  const char* backup = R"({"renderScale":null,"shaderLOD":"Medium"})";
  struct Case {
    const char* name;
    std::function<void(const Installation&)> arrange;
    bool withBackup;
    QString prepareFailure;  // empty: the reader's own error
    QString restoreFailure;
  };
  const Case cases[] = {
      {"prefs.json a link",
       [](const Installation& i) {
         writeFile(i.temp / "elsewhere.json", R"({"shaderLOD":"High"})");
         fs::create_directories(i.game());
         fs::create_symlink(i.temp / "elsewhere.json", i.preferences());
       },
       true, "Kyv settings must be a regular file inside the installed game.",
       "Kyv settings could not be restored safely."},
      {"prefs.json a folder", [](const Installation& i) { fs::create_directories(i.preferences()); }, true,
       "Kyv settings must be a regular file inside the installed game.",
       "Kyv settings could not be restored safely."},
      {"prefs.json an array", [](const Installation& i) { writeFile(i.preferences(), R"(["High"])"); }, false,
       "Kyv settings could not be read.", "Saved Kyv graphics settings could not be read."},
      {"backup an array",
       [](const Installation& i) {
         writeFile(i.preferences(), R"({"shaderLOD":"High"})");
         writeFile(i.backup(), "[]");
       },
       false, "backup: not a JSON object", "backup: not a JSON object"},
      {"backup malformed",
       [](const Installation& i) {
         writeFile(i.preferences(), R"({"shaderLOD":"High"})");
         writeFile(i.backup(), R"({"shaderLOD":)");
       },
       false, "backup: ", "backup: "},
      {"prefs.json malformed", [](const Installation& i) { writeFile(i.preferences(), R"({"shaderLOD":)"); },
       true, QString(), QString()},
  };
  // Prepare on a clean game, prepare after a session that left its backup (it restores first and
  // fails as restore does), and restore.
  enum class Call { prepare, prepareAfterSession, restore };
  for (const Case& c : cases) {
    for (const Call call : {Call::prepare, Call::prepareAfterSession, Call::restore}) {
      SCOPED_TRACE(std::string(c.name) + (call == Call::prepare               ? ", prepare"
                                          : call == Call::prepareAfterSession ? ", prepare after a session"
                                                                              : ", restore"));
      Installation installation;
      c.arrange(installation);
      if (call != Call::prepare && !fs::exists(installation.backup()))
        writeFile(installation.backup(), backup);
      const QString expected = fs::exists(installation.backup()) ? c.restoreFailure : c.prepareFailure;
      const auto before = treeContents(installation.temp.path());
      const auto result = call == Call::restore ? installation.restore() : installation.prepare();
      ASSERT_FALSE(result);
      if (expected.isEmpty()) {
        EXPECT_EQ(result.error().kind(), LauncherError::Kind::Content);
        EXPECT_FALSE(result.error().description().isEmpty());
      } else if (expected.startsWith(QStringLiteral("backup: "))) {
        // The hidden backup is named, with what is wrong with it and what to do.
        const QString start = QStringLiteral("The saved Kyv graphics settings in %1 could not be read (")
                                  .arg(QString::fromStdString(installation.backup().string()));
        const QString end = QStringLiteral("). Remove that file, then start VR again.");
        const QString text = result.error().description();
        EXPECT_TRUE(text.startsWith(start) && text.endsWith(end)) << text.toStdString();
        const QString reason = text.mid(start.size(), text.size() - start.size() - end.size());
        if (expected.size() > 8) {
          EXPECT_EQ(reason, expected.mid(8));
        }
        EXPECT_FALSE(reason.isEmpty());
      } else {
        EXPECT_EQ(result.error().description(), expected);
      }
      EXPECT_EQ(treeContents(installation.temp.path()), before);
    }
  }
}

// Only the two keys change: every other number and string is written back as the file had it, in
// sorted order, whatever a 64-bit float would make of it. A repeated key keeps its later value.
TEST(NormalHairPreferences, OtherValuesKeepTheirText) {
  Installation installation;
  writeFile(
      installation.preferences(),
      R"({"tiny":1e-400,"big":123456789012345678901234567890,"list":[1E5,-0.0,2.50],"twice":1,)"
      R"("shaderLOD":"Medium","renderScale":1.50,"text":"caf\u00e9 \/","twice":-98765432109876543210})");
  const auto expected = [](const std::string& renderScale, const std::string& shaderLOD) {
    return "{\n  \"big\": 123456789012345678901234567890,\n  \"list\": [\n    1E5,\n    -0.0,\n    2.50\n  "
           "],\n"
           "  \"renderScale\": " +
           renderScale + ",\n  \"shaderLOD\": " + shaderLOD +
           ",\n"
           "  \"text\": \"caf\\u00e9 \\/\",\n  \"tiny\": 1e-400,\n  \"twice\": -98765432109876543210\n}\n";
  };
  ASSERT_TRUE(installation.prepare());
  EXPECT_EQ(readFile(installation.backup()), R"({"renderScale":1.50,"shaderLOD":"Medium"})");
  EXPECT_EQ(readFile(installation.preferences()), expected("\"1\"", "\"High\""));
  ASSERT_TRUE(installation.restore());
  EXPECT_EQ(readFile(installation.preferences()), expected("1.50", "\"Medium\""));
}

// Members come out in the byte order of their keys however the file had them, each key once with
// its later value: keys alike in their first eight bytes, one that is a prefix of another (also
// before a NUL), bytes past ASCII, a repeated key apart and side by side in an ordered object.
TEST(NormalHairPreferences, MembersComeOutInTheByteOrderOfTheirKeys) {
  Installation installation;
  writeFile(installation.preferences(),
            R"({"z":8,"abcdefgh1":5,"twice":6,"\u00e9":9,"a\u0000":3,"":1,"abcdefgh0":4,"a":2,"twice":7,)"
            R"("n":{"b":1,"b":2,"c":3}})");
  ASSERT_TRUE(installation.prepare());
  EXPECT_EQ(
      readFile(installation.preferences()),
      "{\n  \"\": 1,\n  \"a\": 2,\n  \"a\\u0000\": 3,\n  \"abcdefgh0\": 4,\n  \"abcdefgh1\": 5,\n"
      "  \"n\": {\n    \"b\": 2,\n    \"c\": 3\n  },\n  \"renderScale\": \"1\",\n  \"shaderLOD\": \"High\",\n"
      "  \"twice\": 7,\n  \"z\": 8,\n  \"\u00e9\": 9\n}\n");
}

// A file over the bound, or one whose rewrite would be (so that the restore could not read it back),
// is refused with a sentence naming it and the bound, and every file stays as it was: the user's
// values are never lost to a reset. Each file is written once and refused by each call in turn.
TEST(NormalHairPreferences, OversizedPreferencesAreRefusedAndLeftAsTheyAre) {
  // One string: {"a":"xx…x"}, the bound and a byte.
  std::string over = "{\"a\":\"";
  over.resize(kGamePreferencesLimit - 1, 'x');
  over += "\"}";
  // Some 160 KB whose pretty-printed form is over the bound: 80,000 numbers 120 arrays deep, each on
  // a line of its own behind 242 spaces.
  std::string nested = "{\"a\":" + std::string(120, '[') + "0";
  for (int i = 1; i < 80'000; ++i) nested += ",0";
  nested += std::string(120, ']') + "}";

  enum class Call { prepare, restore, resetRenderScale };
  struct Step {
    Call call;
    bool withBackup;  // a backup of an earlier session
  };
  const struct {
    const char* name;
    const std::string& text;
    QString says;
    std::vector<Step> steps;
  } files[] = {
      {"over the bound",
       over,
       QStringLiteral("is larger than 16 MiB, more than"),
       {{Call::prepare, false},
        {Call::resetRenderScale, false},
        {Call::restore, true},
        {Call::prepare, true}}},
      {"over the bound once rewritten",
       nested,
       QStringLiteral("would be larger than 16 MiB once rewritten, more than"),
       {{Call::prepare, false}, {Call::resetRenderScale, false}, {Call::restore, true}}},
  };
  // The names in the tree (no file added or removed), and a file's bytes read in one go.
  const auto names = [](const fs::path& folder) {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.insert(entry.path());
    return found;
  };
  const auto bytesOf = [](const fs::path& file) {
    std::string bytes(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  const std::string backup = R"({"renderScale":null,"shaderLOD":"Medium"})";
  for (const auto& file : files) {
    Installation installation;
    writeFile(installation.preferences(), file.text);
    const auto inode = testing::inodeOf(installation.preferences());
    for (const Step& step : file.steps) {
      SCOPED_TRACE(std::string(file.name) +
                   (step.call == Call::prepare   ? ", prepare"
                    : step.call == Call::restore ? ", restore"
                                                 : ", render scale reset") +
                   (step.withBackup ? " with a backup" : ""));
      if (step.withBackup && !fs::exists(installation.backup())) writeFile(installation.backup(), backup);
      const auto before = names(installation.temp.path());
      const auto result = step.call == Call::prepare   ? installation.prepare()
                          : step.call == Call::restore ? installation.restore()
                                                       : GameRenderScale::reset(installation.game());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().description(),
                QStringLiteral("The Kyv settings file %1 %2 game settings ever take. It was left unchanged.")
                    .arg(QString::fromStdString(installation.preferences().string()), file.says));
      EXPECT_EQ(names(installation.temp.path()), before);
      EXPECT_EQ(testing::inodeOf(installation.preferences()), inode) << "prefs.json was replaced";
      EXPECT_TRUE(bytesOf(installation.preferences()) == file.text) << "prefs.json changed";
      if (step.withBackup) {
        EXPECT_EQ(readFile(installation.backup()), backup);
      }
    }
  }
}

}  // namespace
}  // namespace kyv::launcher
