// Pinned downloads from a local HTTPS server ("localhost" on 127.0.0.1:443, its own certificate):
// what ends in the folder, what the server was asked, and what a bad pin, answer or resume record
// leaves behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/download/artifact_downloader.hpp"
#include "core/installation/setup_controller.hpp"
#include "download_support.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::modeOf;
using testing::readFile;
using testing::runTask;
using testing::sha256;
using testing::TempFolder;
using testing::treeContents;
using testing::writeFile;
using Request = HttpsTestServer::Request;

const QString kManifest = QStringLiteral("Invalid download manifest.");
QString unpinnedSentence(const std::string& name) {
  return QStringLiteral("Invalid download manifest. This build has no pinned size and digest for %1.")
      .arg(QString::fromStdString(name));
}
const QString kInvalidResponse = QStringLiteral("The download server returned an invalid response.");

// Bytes that differ along their length, so a body put together wrongly fails its digest.
std::string body(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return bytes;
}

// Each test gets its own HTTPS server, a policy override that trusts it, a temporary folder and a
// progress log. `trust` is built from `server` through policy(), so `server` must stay declared
// before it, because members are initialised in declaration order.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test talks to this server, so a server that failed to start stops the test here with a
    // hint, not later with a confusing download error.
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  }

  // The default of 30 seconds leaves slow machines room. SilentServerTimesOutAndTheBodySoFarIsKept
  // passes 300 ms to trigger the inactivity timeout quickly.
  DownloadPolicy policy(std::chrono::milliseconds inactivity = 30s) const {
    return testing::trustingPolicy(server, inactivity);
  }
  // Serves `content` at "/<name>" and pins it.
  PinnedArtifact serve(const std::string& name, const std::string& content) const {
    // Pinned size and digest come from the same `content` that is written. Pin and served bytes
    // agree until a test overwrites the served file, as WrongBodiesAreNeverMovedIntoPlace does.
    writeFile(server.files() / name, content);
    return {name, QUrl(QString::fromStdString(HttpsTestServer::url("/" + name))),
            static_cast<std::int64_t>(content.size()), sha256(content)};
  }
  // Runs the download task to its end through runTask. Each progress fraction is appended to
  // `progress`, which tests inspect or clear between fetches.
  Result<fs::path> fetch(const PinnedArtifact& artifact) {
    return runTask(ArtifactDownloader::fetch(artifact, downloads(),
                                             [this](double value) { progress.push_back(value); }));
  }
  // The fixture never creates this folder. Tests that refuse a download check that it still does
  // not exist.
  fs::path downloads() const { return temp / "Root/Downloads"; }
  // Each entry of the downloads folder with its permissions.
  std::map<std::string, std::string> listing() const {
    std::map<std::string, std::string> entries;
    // The error_code overload makes a missing downloads folder give an empty map instead of
    // throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(downloads(), ec))
      entries[entry.path().filename().string()] = modeOf(entry.path());
    return entries;
  }

  HttpsTestServer server;
  // Lives as long as the test, so every fetch in it uses the trusting policy unless a test
  // installs a narrower override on top.
  DownloadPolicyOverride trust{policy()};
  TempFolder temp;
  // Fractions of the pinned size, in the order they were reported.
  std::vector<double> progress;
};

TEST_F(Downloads, FetchesAndVerifiesThenReusesWithoutAnyRequest) {
  const std::string content = body(300000);
  const auto artifact = serve("tool.zip", content);
  const auto fetched = fetch(artifact);
  ASSERT_TRUE(fetched) << fetched.error().description().toStdString();
  EXPECT_EQ(*fetched, downloads() / "tool.zip");
  EXPECT_EQ(readFile(*fetched), content);
  // The file is readable only by its owner (600) and the folder only by its owner (700).
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"tool.zip", "600"}}));
  EXPECT_EQ(modeOf(downloads()), "700");
  ASSERT_FALSE(progress.empty());
  // Progress never goes backwards and ends at exactly 1.0 once the file is complete.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0);

  // The copy already in place is checked against the pin locally. The request count below stays at
  // the single request of the first fetch.
  const auto again = fetch(artifact);
  ASSERT_TRUE(again);
  EXPECT_EQ(server.requests().size(), 1u);
}

// Each case changes one field of a good pin, and every case must fail without contacting the
// server or creating the downloads folder.
TEST_F(Downloads, BadPinsAreRefusedBeforeAnyRequest) {
  const auto good = serve("good.bin", "content");
  // Copies the good pin and applies one change, so each case differs from `good` in exactly that
  // field.
  auto with = [&](auto change) {
    PinnedArtifact artifact = good;
    change(artifact);
    return artifact;
  };
  const std::vector<std::pair<const char*, PinnedArtifact>> cases = {
      {"http", with([](auto& a) { a.url = QUrl("http://localhost/good.bin"); })},
      {"user name", with([](auto& a) { a.url = QUrl("https://user@localhost/good.bin"); })},
      {"port 8443", with([](auto& a) { a.url = QUrl("https://localhost:8443/good.bin"); })},
      {"host off the list", with([](auto& a) { a.url = QUrl("https://127.0.0.1/good.bin"); })},
      {"slash in the name", with([](auto& a) { a.name = "a/b.zip"; })},
      {"dot", with([](auto& a) { a.name = "."; })},
      {"dot dot", with([](auto& a) { a.name = ".."; })},
      {"empty name", with([](auto& a) { a.name = ""; })},
      {"size 0", with([](auto& a) { a.bytes = 0; })},
      {"63-digit digest", with([](auto& a) { a.sha256.pop_back(); })},
      {"upper-case digest", with([](auto& a) {
         // Hex digests produced by sha256() are lower-case, so upper-casing keeps the value but
         // breaks the required form.
         for (auto& c : a.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       })},
  };
  for (const auto& [name, artifact] : cases) {
    const auto fetched = fetch(artifact);
    // ASSERT stops at the first case that is wrongly accepted, and the stream names that case.
    ASSERT_FALSE(fetched) << name;
    // What has no pin is named.
    EXPECT_EQ(fetched.error().description(), artifact.pinned() ? kManifest : unpinnedSentence(artifact.name))
        << name;
  }
  // Across all eleven cases the server saw no request at all.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(downloads())) << "nothing created";

  // Port 443 written out is the same address.
  EXPECT_TRUE(fetch(with([](auto& a) { a.url = QUrl("https://localhost:443/good.bin"); })));
}

TEST_F(Downloads, PublicDownloadsAreUnpinnedAndRefused) {
  // The built-in artifacts are checked under the standard policy, not the trusting one, so their
  // real hosts are the ones listed.
  DownloadPolicyOverride standard(DownloadPolicy::standard());
  for (const auto& artifact :
       {PinnedArtifact::whisky(), PinnedArtifact::libraries(), PinnedArtifact::quest(),
        PinnedArtifact::vcRuntime(), PinnedArtifact::dotnet48(), PinnedArtifact::dotnet40(),
        PinnedArtifact::arial(), PinnedArtifact::updater(), PinnedArtifact::openComposite(),
        PinnedArtifact::adb(), PinnedArtifact::appleRenderer()}) {
    // The address itself passes, so the refusal below comes from the missing pin alone.
    EXPECT_TRUE(ArtifactDownloader::validDownloadURL(artifact.url))
        << artifact.name << ": its host is listed";
    const auto fetched = fetch(artifact);
    ASSERT_FALSE(fetched) << artifact.name;
    // The sentence names the artifact, for example PinnedArtifact::arial()'s name.
    EXPECT_EQ(fetched.error().description(), unpinnedSentence(artifact.name)) << artifact.name;
  }
  // Refusing the eleven artifacts created no downloads folder.
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Downloads, ExistingCopyIsCheckedAndKept) {
  const std::string content = body(5000);
  const auto artifact = serve("kept.exe", content);
  // One byte short: 4999 bytes against a pin of 5000, so the size check rejects it before any
  // digest.
  writeFile(downloads() / "kept.exe", content.substr(1));
  auto fetched = fetch(artifact);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().description(),
            QStringLiteral("Invalid download size: kept.exe. Nothing was installed."));
  // A copy that fails its check is left as it was, not deleted or replaced by a download.
  EXPECT_EQ(readFile(downloads() / "kept.exe"), content.substr(1));

  std::string changed = content;
  // Flipping the lowest bit of byte 10 keeps the size at 5000, so only the digest can catch it.
  changed[10] ^= 1;
  writeFile(downloads() / "kept.exe", changed);
  fetched = fetch(artifact);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().description(),
            QStringLiteral("Download verification failed: kept.exe. Nothing was installed."));
  EXPECT_EQ(readFile(downloads() / "kept.exe"), changed);
  // Neither bad copy led to a request; the existing file's check decides alone.
  EXPECT_TRUE(server.requests().empty());
}

// Whatever goes wrong, the downloads folder must end empty, with no final file and no partial or
// resume file either.
TEST_F(Downloads, WrongBodiesAreNeverMovedIntoPlace) {
  const std::string content = body(100000);
  struct Case {
    const char* name;
    std::string served;  // what the server has under the pinned name
    std::string rules;   // rules of the test server
    QString error;
  };
  const std::vector<Case> cases = {
      {"wrong digest",
       [&] {
         std::string b = content;
         // One flipped bit halfway through keeps the length at 100000, so only the digest check
         // fails.
         b[50000] ^= 1;
         return b;
       }(),
       "{}", QStringLiteral("Download verification failed: file.bin. Nothing was installed.")},
      {"one byte too many", content + "x", "{}",
       QStringLiteral("Invalid download size: file.bin. Nothing was installed.")},
      {"one byte short", content.substr(1), "{}",
       QStringLiteral("Invalid download size: file.bin. Nothing was installed.")},
      {"not found", content, R"({"/file.bin":{"status":404}})", kInvalidResponse},
      {"redirect off the list", content, R"({"/file.bin":{"redirect":"https://127.0.0.1/file.bin"}})",
       kInvalidResponse},
      {"redirect to http", content, R"({"/file.bin":{"redirect":"http://localhost/file.bin"}})",
       kInvalidResponse},
  };
  for (const auto& c : cases) {
    // The pin is always taken from the original `content`, and the next line replaces what the
    // server actually serves.
    const auto artifact = serve("file.bin", content);
    writeFile(server.files() / "file.bin", c.served);
    // Rules are replaced per case; "{}" means the server answers plainly.
    server.setRules(c.rules);
    const auto fetched = fetch(artifact);
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error().description(), c.error) << c.name;
    // Compared against an empty map, so even a stray partial or resume file fails the case.
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{})) << c.name;
  }
}

// A body announced as compressed that is not: Qt's own sentence names no reason.
TEST_F(Downloads, AnAnswerThatCannotBeDecompressedSaysWhy) {
  const auto artifact = serve("file.bin", body(100000));
  // The header claims gzip while the body is the raw bytes from body().
  server.setRules(R"({"/file.bin":{"content_encoding":"gzip"}})");
  const auto fetched = fetch(artifact);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(
      fetched.error().description(),
      QStringLiteral("The download of file.bin failed: the server's answer was marked as compressed but "
                     "could not be decompressed."));
}

TEST_F(Downloads, AllowedRedirectIsFollowed) {
  const std::string content = body(20000);
  const auto artifact = serve("moved.bin", content);
  writeFile(server.files() / "elsewhere/moved.bin", content);
  // The redirect stays on "localhost" over HTTPS, which the trusting policy allows.
  server.setRules(R"({"/moved.bin":{"redirect":"https://localhost/elsewhere/moved.bin"}})");
  const auto fetched = fetch(artifact);
  ASSERT_TRUE(fetched) << fetched.error().description().toStdString();
  EXPECT_EQ(readFile(*fetched), content);
  // Requests in order, as path, Range and If-Range. Neither request carried a Range header.
  EXPECT_EQ(server.requests(),
            (std::vector<Request>{{"/moved.bin", "", ""}, {"/elsewhere/moved.bin", "", ""}}));
}

TEST_F(Downloads, InterruptedBodyResumesWithARangeRequest) {
  const std::string content = body(400000);
  const auto artifact = serve("big.bin", content);
  // The server stops sending after 150000 of the 400000 bytes.
  server.setRules(R"({"/big.bin":{"cut_after":150000}})");
  const auto interrupted = fetch(artifact);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(
      interrupted.error().description().startsWith(QStringLiteral("The download of big.bin failed: ")))
      << interrupted.error().description().toStdString();
  // After a broken transfer the partial body and its resume record stay, both with owner-only
  // permissions.
  EXPECT_EQ(listing(),
            (std::map<std::string, std::string>{{"big.bin.partial", "600"}, {"big.bin.resume", "600"}}));
  // The partial holds exactly the bytes received before the cut.
  EXPECT_EQ(fs::file_size(downloads() / "big.bin.partial"), 150000u);

  server.setRules("{}");
  // Cleared so the first value seen belongs to the resumed transfer.
  progress.clear();
  const auto resumed = fetch(artifact);
  ASSERT_TRUE(resumed) << resumed.error().description().toStdString();
  EXPECT_EQ(readFile(*resumed), content);
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"big.bin", "600"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The range starts right after the 150000 bytes already held.
  EXPECT_EQ(requests[1].range, "bytes=150000-");
  // The resume request is conditional on the validator saved in the record.
  EXPECT_FALSE(requests[1].ifRange.empty());
  ASSERT_FALSE(progress.empty());
  // 150000 / 400000 = 0.375. Counting the bytes already held puts even the first report above
  // that.
  EXPECT_GT(progress.front(), 150000.0 / 400000.0) << "resumed bytes count";
}

TEST_F(Downloads, WholeFileAnswerToARangeRequestStartsOver) {
  const std::string content = body(200000);
  const auto artifact = serve("whole.bin", content);
  // The first fetch is cut after 70000 bytes, which leaves a partial and a resume record for the
  // second fetch.
  server.setRules(R"({"/whole.bin":{"cut_after":70000}})");
  ASSERT_FALSE(fetch(artifact));
  // The server now ignores Range and sends the whole file. Appending that to the 70000 held bytes
  // would give 270000 bytes and fail the pin, so the download must start over.
  server.setRules(R"({"/whole.bin":{"ignore_range":true}})");
  const auto fetched = fetch(artifact);
  ASSERT_TRUE(fetched) << fetched.error().description().toStdString();
  EXPECT_EQ(readFile(*fetched), content);
  // A resume was still attempted: the last request asked for the bytes after the 70000 held.
  EXPECT_EQ(server.requests().back().range, "bytes=70000-");
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"whole.bin", "600"}}));
}

// Each case plants a 10-byte partial next to a resume record that must not be trusted. The fetch
// must still succeed, starting fresh without a Range header.
TEST_F(Downloads, ForeignResumeRecordsAreIgnored) {
  const std::string content = body(100000);
  struct Case {
    const char* name;
    std::function<void(const fs::path& resume)> make;
  };
  const std::vector<Case> cases = {
      {"2 MB", [](const fs::path& resume) { writeFile(resume, std::string(2u << 20, ' ')); }},
      {"a link",
       [&](const fs::path& resume) {
         // The record is well formed and matches this download, but it reaches the resume path
         // only through a symbolic link.
         writeFile(temp / "elsewhere.resume",
                   R"({"address":"https://localhost/res.bin","validator":"\"x\"","received":10})");
         fs::create_symlink(temp / "elsewhere.resume", resume);
       }},
      {"another address",
       [](const fs::path& resume) {
         writeFile(resume, R"({"address":"https://localhost/other.bin","validator":"\"x\"","received":10})");
       }},
      {"a partial body of another length",
       [](const fs::path& resume) {
         // Claims 11 bytes received while the partial holds 10.
         writeFile(resume, R"({"address":"https://localhost/res.bin","validator":"\"x\"","received":11})");
       }},
      {"not JSON", [](const fs::path& resume) { writeFile(resume, "{"); }},
      {"a validator that would add a header",
       [](const fs::path& resume) {
         // A validator carrying CR LF would add a header line if it were copied into If-Range.
         writeFile(
             resume,
             R"({"address":"https://localhost/res.bin","validator":"\"x\"\r\nX-Evil: 1","received":10})");
       }},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty folder, so the previous case's finished res.bin does not turn
    // the fetch into a local check.
    fs::remove_all(downloads());
    const auto artifact = serve("res.bin", content);
    writeFile(downloads() / "res.bin.partial", std::string(10, 'x'));
    c.make(downloads() / "res.bin.resume");
    // Counted per case because requests accumulate across the loop.
    const auto before = server.requests().size();
    const auto fetched = fetch(artifact);
    ASSERT_TRUE(fetched) << c.name << ": " << fetched.error().description().toStdString();
    EXPECT_EQ(readFile(*fetched), content) << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().range, "") << c.name << ": a fresh start";
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"res.bin", "600"}})) << c.name;
  }
  // The link's target still starts with its own opening brace, so nothing was written through the
  // link.
  EXPECT_EQ(readFile(temp / "elsewhere.resume").substr(0, 1), "{") << "a link's target is never written";
}

// Each case plants a 70000-byte partial that the launcher did not create as its own, plus a resume
// record that otherwise matches. The fetch must leave the file elsewhere untouched and start
// afresh.
TEST_F(Downloads, APartialBodyNotTheLaunchersOwnStartsAfresh) {
  const std::string content = body(200000);
  const fs::path elsewhere = temp / "Elsewhere";
  const fs::path diary = elsewhere / "diary.txt";
  struct Case {
    const char* name;
    const char* rules;
    // Makes the partial body of 70000 bytes that the resume record describes.
    std::function<bool(const fs::path& partial)> arrange;  // false: not possible here
  };
  // A hard link gives the diary a second name inside the downloads folder, so both names are the
  // same file.
  const auto secondName = [&](const fs::path& partial) {
    writeFile(diary, std::string(70000, 'd'));
    // Ordinary user permissions, so the partial does not stand out by its mode.
    fs::permissions(diary, fs::perms(0644));
    fs::create_hard_link(diary, partial);
    return true;
  };
  const std::vector<Case> cases = {
      // Resuming would append to the file elsewhere; a whole answer would cut it and make it the
      // download itself.
      {"a second name of a file elsewhere, ranges answered", "{}", secondName},
      {"a second name of a file elsewhere, the whole file answered",
       R"({"/linked.bin":{"ignore_range":true}})", secondName},
      // Only the link itself gives it away: the file elsewhere has one name.
      {"a link to a file elsewhere", "{}",
       [&](const fs::path& partial) {
         writeFile(diary, std::string(70000, 'd'));
         fs::create_symlink(diary, partial);
         return true;
       }},
      {"another user's file", "{}",
       [](const fs::path& partial) {
         writeFile(partial, std::string(70000, 'd'));
         // Giving the file to uid and gid 65534 normally needs root. When chown fails the case
         // returns false and is skipped.
         return ::chown(partial.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are rebuilt so one case's links or files cannot leak into the next.
    fs::remove_all(downloads());
    fs::remove_all(elsewhere);
    fs::create_directories(downloads());
    const auto artifact = serve("linked.bin", content);
    server.setRules(c.rules);
    // Skipped cases, such as chown without privileges, make no request and check nothing.
    if (!c.arrange(downloads() / "linked.bin.partial")) continue;
    // A record that matches the pin, the server's validator and the partial body's length.
    writeFile(downloads() / "linked.bin.resume",
              R"({"address":"https://localhost/linked.bin","validator":"\")" + sha256(content).substr(0, 16) +
                  R"(\"","received":70000})");
    // The whole tree outside the downloads folder is snapshotted, so any write through a link
    // shows up.
    const auto before = treeContents(elsewhere);
    const auto requests = server.requests().size();

    const auto fetched = fetch(artifact);
    // Compared whole, never printed: the file is large.
    EXPECT_TRUE(treeContents(elsewhere) == before) << "the file elsewhere changed";
    // Exactly one request, and its empty Range below shows it did not resume.
    ASSERT_EQ(server.requests().size(), requests + 1);
    EXPECT_EQ(server.requests().back().range, "") << "a fresh start";
    if (!fetched) {
      // Records the failure without stopping, so the remaining cases still run.
      ADD_FAILURE() << fetched.error().description().toStdString();
      continue;
    }
    EXPECT_EQ(readFile(*fetched), content);
    if (fs::exists(diary)) {
      // The finished download must be a new file, not the diary's inode renamed into place.
      EXPECT_NE(testing::inodeOf(*fetched), testing::inodeOf(diary));
    }
    EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"linked.bin", "600"}}));
  }
}

TEST_F(Downloads, ALinkedDownloadsFolderIsRefusedBeforeAnyRequest) {
  const auto artifact = serve("arial32.exe", body(10000));
  // A user's folder, holding a file of the name a download uses on its way.
  const fs::path elsewhere = temp / "Elsewhere";
  writeFile(elsewhere / "arial32.exe.partial", "a user's notes");
  fs::create_directories(temp / "Root");
  // Root/Downloads becomes a symbolic link to a user's folder holding a file named like the
  // download's partial.
  fs::create_directory_symlink(elsewhere, downloads());
  const auto before = treeContents(elsewhere);

  // Goes through SetupController, which owns the installation layout under Root.
  SetupController setup(InstallationLayout(temp / "Root"));
  const auto fetched = runTask(setup.download(artifact));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().description(),
            QStringLiteral(
                "A managed folder points outside this installation. Nothing was changed there: Downloads"));
  // The user's folder is unchanged and the server was never asked.
  EXPECT_EQ(treeContents(elsewhere), before);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Downloads, CancelledDownloadLeavesItsResumeRecord) {
  const std::string content = body(300000);
  const auto artifact = serve("slow.bin", content);
  server.setRules(R"({"/slow.bin":{"stall_after":100000}})");
  // Filled by the completion callback. Empty until the task ends.
  std::optional<Result<fs::path>> result;
  auto handle =
      startTask(ArtifactDownloader::fetch(artifact, downloads(), [this](double v) { progress.push_back(v); }),
                std::function<void(Result<fs::path>)>([&](Result<fs::path> r) { result = std::move(r); }));
  // Once the first 100000 bytes are in, the server sends nothing more.
  ASSERT_TRUE(
      testing::runUntilWithin([&] { return !progress.empty() && progress.back() * 300000 >= 100000; }));
  // Cancelled while the server is stalled after 100000 bytes, so the transfer is mid-body.
  handle.cancel();
  ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  // Cancellation is reported as its own kind of error, not as a download failure.
  EXPECT_TRUE(result->error().isCancellation());
  // Cancelling keeps what was received, together with its resume record.
  EXPECT_EQ(listing(),
            (std::map<std::string, std::string>{{"slow.bin.partial", "600"}, {"slow.bin.resume", "600"}}));

  server.setRules("{}");
  const auto resumed = fetch(artifact);
  ASSERT_TRUE(resumed) << resumed.error().description().toStdString();
  EXPECT_EQ(readFile(*resumed), content);
  // The retry picks up at the 100000 bytes kept by the cancelled run.
  EXPECT_EQ(server.requests().back().range, "bytes=100000-");
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{{"slow.bin", "600"}}));
}

TEST_F(Downloads, SilentServerTimesOutAndTheBodySoFarIsKept) {
  // This override replaces the fixture's policy for this test only: 300 ms without data ends the
  // transfer.
  DownloadPolicyOverride impatient(policy(300ms));
  const std::string content = body(200000);
  const auto artifact = serve("quiet.bin", content);
  // The server sends 50000 bytes and then falls silent.
  server.setRules(R"({"/quiet.bin":{"stall_after":50000}})");
  const auto fetched = fetch(artifact);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().description(),
            QStringLiteral("The download of quiet.bin timed out. Retry to continue it."));
  // The timeout leaves a partial and a record that a retry can resume from.
  EXPECT_EQ(listing(),
            (std::map<std::string, std::string>{{"quiet.bin.partial", "600"}, {"quiet.bin.resume", "600"}}));
}

TEST_F(Downloads, WithoutAValidatorNothingIsKeptForAResume) {
  const std::string content = body(100000);
  const auto artifact = serve("plain.bin", content);
  // The cut leaves 30000 bytes, but with no validator to send in If-Range the bytes cannot safely
  // be resumed.
  server.setRules(R"({"/plain.bin":{"cut_after":30000,"no_validator":true}})");
  ASSERT_FALSE(fetch(artifact));
  // Nothing is kept: neither the partial nor a record.
  EXPECT_EQ(listing(), (std::map<std::string, std::string>{}));
}

TEST_F(Downloads, ControllerDownloadsIntoTheInstallationWithItsMessage) {
  const std::string content = body(10000);
  const auto artifact = serve("arial32.exe", content);
  SetupController setup(InstallationLayout(temp / "Root"));
  std::vector<double> published;
  // Records the controller's progress each time it announces a change.
  QObject::connect(&setup, &SetupController::progressChanged, [&] { published.push_back(setup.progress()); });
  const auto fetched = runTask(setup.download(artifact));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, downloads() / "arial32.exe");
  // The message ends with U+2026, the single ellipsis character, not three dots.
  EXPECT_EQ(setup.message(), QStringLiteral("Downloading and verifying arial32.exe\u2026"));
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back(), 1.0);
}

TEST_F(Downloads, BlockingCallersUseTheirOwnThread) {
  const std::string content = body(50000);
  const auto artifact = serve("worker.bin", content);
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Result<fs::path>> result;
  // The download is started and waited on from a separate thread, not the test's own.
  std::thread caller([&] {
    // No progress callback. The completion callback hands the result back.
    auto job = ArtifactDownloader::start(artifact, downloads(), nullptr, [&](Result<fs::path> r) {
      // `result` is shared with the main thread, so it is written under the mutex and the waiter
      // is notified.
      std::lock_guard lock(mutex);
      result = std::move(r);
      ended.notify_all();
    });
    // Blocks this thread until the job finishes.
    job->wait();
  });
  {
    std::unique_lock lock(mutex);
    // The predicate guards against spurious wakeups, and 120 s bounds a hang.
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(120), [&] { return result.has_value(); }))
        << "no result within 120 s";
  }
  // Joined before `result` is read outside the lock.
  caller.join();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result);
  EXPECT_EQ(readFile(**result), content);
}

TEST(PinnedArtifact, VerifyTable) {
  TempFolder temp;
  const std::string content = "0123456789";
  // Ten bytes pinned with their digest. Each file below differs from `good` in one way.
  const PinnedArtifact pin{"file.bin", QUrl("https://localhost/file.bin"), 10, sha256(content)};
  writeFile(temp / "good", content);
  writeFile(temp / "short", content.substr(1));
  writeFile(temp / "changed", "0123456780");
  // A symbolic link to the good file is expected to fail as a size error, even though its target
  // matches.
  fs::create_symlink(temp / "good", temp / "link");
  // A folder fails with the same size sentence.
  fs::create_directories(temp / "folder");
  const QString size = QStringLiteral("Invalid download size: file.bin. Nothing was installed.");
  const QString digest = QStringLiteral("Download verification failed: file.bin. Nothing was installed.");
  const std::vector<std::pair<const char*, std::optional<QString>>> cases = {
      {"good", std::nullopt}, {"short", size}, {"changed", digest}, {"link", size}, {"folder", size}};
  for (const auto& [name, error] : cases) {
    const auto verified = pin.verify(temp / name);
    if (!error) {
      EXPECT_TRUE(verified) << name;
    } else {
      ASSERT_FALSE(verified) << name;
      EXPECT_EQ(verified.error().description(), *error) << name;
    }
  }
  // A missing file carries the system error code, not one of the sentences above.
  const auto missing = pin.verify(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::make_error_code(std::errc::no_such_file_or_directory));

  PinnedArtifact unpinned = pin;
  // Size 0 and no digest make the artifact unpinned.
  unpinned.bytes = 0;
  unpinned.sha256.clear();
  writeFile(temp / "empty", "");
  // Even an empty file, whose length matches the zero size, fails with the sentence naming the
  // file.
  EXPECT_EQ(unpinned.verify(temp / "empty").error().description(), unpinnedSentence(pin.name))
      << "nothing passes an unpinned check";
}

}  // namespace
}  // namespace kyv::launcher
