// Usage events and their on-disk queue: ids, files, batches and what a failed or partial upload
// leaves.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <deque>
#include <mutex>

#include "core/usage/usage_reporter.hpp"
#include "task_support.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::runUntilWithin;
using testing::TempFolder;
using testing::writeFile;
using Kind = UsageEvent::Kind;

// The launcher's usage log lines while the object lives.
class UsageLog {
 public:
  // The store is shared by all instances, so it is cleared here and only lines logged while this
  // object lives are counted.
  UsageLog() {
    lines().clear();
    // The previous handler is kept to be put back on destruction.
    previous_ = qInstallMessageHandler(&UsageLog::handle);
  }
  ~UsageLog() { qInstallMessageHandler(previous_); }

  // Counts exact matches of both level and full message text.
  int count(QtMsgType type, const char* message) const {
    return static_cast<int>(std::count(lines().begin(), lines().end(), std::pair(type, QString(message))));
  }
  std::size_t size() const { return lines().size(); }

 private:
  // A function-local static, because the handler is a plain function pointer with no object to
  // write to.
  static std::vector<std::pair<QtMsgType, QString>>& lines() {
    static std::vector<std::pair<QtMsgType, QString>> all;
    return all;
  }
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only the usage category is recorded; no message is passed on to the previous handler while
    // this one is installed.
    if (QString(context.category) == "com.kyvformac.launcher.usage") lines().emplace_back(type, message);
  }
  QtMessageHandler previous_;
};

// The exact log texts the tests count.
constexpr const char* kNotSaved = "Could not save usage event locally.";
constexpr const char* kUnreadable = "Unreadable usage event retained on disk.";
constexpr const char* kDeferred = "Usage upload deferred; queued events retained.";

// An uploader that answers each batch later, from the event loop, as a network upload would: with
// the ids `answer` gives for it, or with an error when it gives none.
class FakeUploader final : public UsageUploading {
 public:
  // By default every event of the batch is accepted: the answer lists each event's id.
  std::function<std::optional<QList<QUuid>>(const QList<UsageEvent>&)> answer =
      [](const QList<UsageEvent>& batch) {
        QList<QUuid> ids;
        for (const auto& event : batch) ids << event.id;
        return std::optional(ids);
      };
  // Each batch offered, in order, recorded before it is answered.
  std::vector<QList<UsageEvent>> batches;
  // Raised only when the completion actually runs, so tests wait on it rather than on batches.
  int answered = 0;
  // Set: the answers wait in `held` until the test sends them.
  bool hold = false;
  std::vector<std::function<void()>> held;

  void uploadUsage(const QList<UsageEvent>& batch, Completion done) override {
    batches.push_back(batch);
    const auto ids = answer(batch);
    // Captures ids and done by value; this is captured too, so the uploader must outlive any
    // pending answer, and the tests keep it in a shared_ptr for that.
    auto send = [this, ids, done] {
      ++answered;
      if (ids) {
        done(*ids);
      } else {
        // No ids means the whole upload failed.
        done(std::unexpected(QStringLiteral("offline")));
      }
    };
    if (hold) {
      held.push_back(send);
    } else {
      // A zero timer defers the answer to the event loop, so uploadUsage returns before the
      // reporter hears back.
      QTimer::singleShot(0, send);
    }
  }
};

// Everything that is due now has run.
void drainEvents() {
  // Posted events first, then whatever else the loop has pending.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// An ASSERT here ends only this helper when the flush never completes; the calling test goes on.
void flushAndWait(UsageReporter& reporter) {
  bool done = false;
  reporter.flush([&] { done = true; });
  ASSERT_TRUE(runUntilWithin([&] { return done; }));
}

// The digest as sha256sum computes it, apart from the code under test.
std::string sha256sum(const std::string& text) {
  const TempFolder scratch;
  writeFile(scratch / "text", text);
  // Runs the system sha256sum on the file, its output read from sum.out and its errors from
  // sum.err in the scratch folder.
  const auto code = kyv::test::run_to_end({"sha256sum", (scratch / "text").string()},
                                          {.output = scratch / "sum"}, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << readFile(scratch / "sum.err");
  // The first 64 characters of sha256sum's output are the hex digest; the file name follows it.
  return readFile(scratch / "sum.out").substr(0, 64);
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted, so comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// An event of its own session, queued as the reporter queues it.
UsageEvent queue(const fs::path& folder, int n) {
  // A fresh random session per call gives each event its own id; the time is a fixed base plus n
  // seconds.
  const UsageEvent event(QUuid::createUuid(), Kind::gameStart, {},
                         std::chrono::system_clock::time_point() + std::chrono::seconds(1700000000 + n));
  // Written as the reporter names its files: the uppercase id text and .json.
  writeFile(folder / (UsageEvent::uuidText(event.id).toStdString() + ".json"), event.encoded());
  return event;
}

TEST(UsageEvent, IdIsTheHeadOfTheDigestOfSessionKindAndCode) {
  const QUuid session("{0f8fad5b-d9cb-469f-a165-70867728950e}");
  const UsageEvent event(session, Kind::vrConnected, {}, std::chrono::system_clock::now());
  // The digested text is the session in uppercase, the kind in snake case and the error code,
  // joined by colons; the code is empty here, so the text ends with a colon.
  const std::string digest = sha256sum("0F8FAD5B-D9CB-469F-A165-70867728950E:vr_connected:");
  ASSERT_EQ(digest.size(), 64u);
  // The first 32 hex digits grouped 8-4-4-4-12 as a UUID, compared in uppercase.
  const std::string expected = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) +
                               "-" + digest.substr(16, 4) + "-" + digest.substr(20, 12);
  EXPECT_EQ(UsageEvent::uuidText(event.id), QString::fromStdString(expected).toUpper());

  const auto code = [&](const char* errorCode) { return UsageEvent(session, Kind::error, errorCode, {}).id; };
  // The id depends only on session, kind and code, so the same error recorded twice in a session
  // gets the same id.
  EXPECT_EQ(code("launch_failed"), code("launch_failed"));
  EXPECT_NE(code("launch_failed"), code("configuration"));
}

TEST(UsageEvent, TimeIsCutTowardZero) {
  using namespace std::chrono;
  const QUuid session = QUuid::createUuid();
  // 1.9 seconds gives 1 and -1.9 seconds gives -1: the fraction is dropped, not floored (flooring
  // would give -2).
  EXPECT_EQ(UsageEvent(session, Kind::gameStart, {}, system_clock::time_point(milliseconds(1900))).occurredAt,
            1);
  EXPECT_EQ(
      UsageEvent(session, Kind::gameStart, {}, system_clock::time_point(milliseconds(-1900))).occurredAt, -1);
}

TEST(UsageEvent, CompactJsonAndItsReading) {
  const QUuid session("{0f8fad5b-d9cb-469f-a165-70867728950e}");
  const UsageEvent event(session, Kind::error, "usb_setup",
                         std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  const std::string id = UsageEvent::uuidText(event.id).toStdString();
  // Keys in alphabetical order with no spaces, and both ids in uppercase.
  EXPECT_EQ(
      event.encoded(),
      R"({"errorCode":"usb_setup","id":")" + id +
          R"(","kind":"error","occurredAt":1700000000,"sessionID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
  EXPECT_EQ(UsageEvent::decode(event.encoded()), event);

  const std::string sessionText = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // A record valid except for the kind and time texts it is given.
  auto with = [&](const std::string& kind, const std::string& occurredAt) {
    return R"({"errorCode":"","id":")" + id + R"(","kind":)" + kind + R"(,"occurredAt":)" + occurredAt +
           R"(,"sessionID":")" + sessionText + R"("})";
  };
  EXPECT_TRUE(UsageEvent::decode(with(R"("game_start")", "1")));
  // Refused: a camel-case kind, a fractional, quoted or out-of-range time, a record without
  // errorCode, an array and truncated JSON.
  for (const std::string& bad :
       {with(R"("gameStart")", "1"), with(R"("game_start")", "1.5"), with(R"("game_start")", R"("1")"),
        with(R"("game_start")", "9223372036854775808"),
        std::string(R"({"id":")" + id + R"(","kind":"error","occurredAt":1,"sessionID":")" + sessionText +
                    R"("})"),
        std::string("[]"), std::string("{")}) {
    EXPECT_FALSE(UsageEvent::decode(bad)) << bad;
  }
}

TEST(UsageReporter, RecordQueuesEachKindAndCodeOncePerSessionInPrivateFiles) {
  TempFolder temp;
  const fs::path folder = temp / "Root/UsageQueue";
  auto uploader = std::make_shared<FakeUploader>();
  // Every upload fails, so nothing leaves the folder and the counts below reflect recording alone.
  uploader->answer = [](const QList<UsageEvent>&) { return std::nullopt; };
  UsageReporter reporter(folder, uploader);
  // Constructing the reporter creates no folder; the first record does.
  EXPECT_FALSE(fs::exists(temp / "Root"));

  const QUuid session = QUuid::createUuid();
  reporter.record(Kind::vrConnected, session, {});
  // Both the parent and the queue folder are created owner-only.
  EXPECT_EQ(modeOf(temp / "Root"), "700");
  EXPECT_EQ(modeOf(folder), "700");
  const auto names = namesIn(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string expectedName =
      UsageEvent::uuidText(UsageEvent(session, Kind::vrConnected, {}, {}).id).toStdString() + ".json";
  EXPECT_EQ(names[0], expectedName);
  // The event file is owner read-write only.
  EXPECT_EQ(modeOf(folder / names[0]), "600");
  const auto stored = UsageEvent::decode(readFile(folder / names[0]));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sessionID, session);
  EXPECT_EQ(stored->kind, Kind::vrConnected);

  // Repeats of a kind and code in one session map to the same id, hence the same file: these five
  // records leave three files, not five.
  reporter.record(Kind::vrConnected, session, {});
  reporter.record(Kind::error, session, "launch_failed");
  reporter.record(Kind::error, session, "launch_failed");
  reporter.record(Kind::error, session, "configuration");
  EXPECT_EQ(namesIn(folder).size(), 3u);

  // Each record asks for an upload; the one in flight turns the others away.
  ASSERT_TRUE(runUntilWithin([&] { return uploader->answered == 1; }));
  drainEvents();
  EXPECT_EQ(uploader->batches.size(), 1u);
  // The failed upload left all three files.
  EXPECT_EQ(namesIn(folder).size(), 3u);
}

TEST(UsageReporter, FolderThatCannotBeMadeIsLogged) {
  TempFolder temp;
  // A file where the parent folder should be makes folder creation fail.
  writeFile(temp / "Root", "a file where the folder should be");
  UsageLog log;
  UsageReporter reporter(temp / "Root/UsageQueue", std::make_shared<FakeUploader>());
  reporter.record(Kind::gameStart, QUuid::createUuid(), {});
  // The failure is logged once, as critical.
  EXPECT_EQ(log.count(QtCriticalMsg, kNotSaved), 1);
}

TEST(UsageReporter, WithoutAQueueFolderAFlushDoesNothing) {
  TempFolder temp;
  auto uploader = std::make_shared<FakeUploader>();
  UsageReporter reporter(temp / "UsageQueue", uploader);
  // With no queue folder the flush still completes, uploads nothing and creates no folder.
  flushAndWait(reporter);
  EXPECT_TRUE(uploader->batches.empty());
  EXPECT_FALSE(fs::exists(temp / "UsageQueue"));
}

TEST(UsageReporter, QueueLeavesInBatchesOfTenByFileName) {
  TempFolder temp;
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i)
    names.push_back(UsageEvent::uuidText(queue(temp.path(), i).id).toStdString() + ".json");
  // Sorted by file name, to match the order the reporter sends them in.
  std::sort(names.begin(), names.end());
  auto uploader = std::make_shared<FakeUploader>();
  UsageReporter reporter(temp.path(), uploader);

  // Each flush sends one batch of up to ten and removes it once accepted: 10, 10 and then 5
  // events.
  for (std::size_t sent : {10u, 20u, 25u}) {
    flushAndWait(reporter);
    const auto& batch = uploader->batches.back();
    // Event i of a batch lines up with names[sent - batch size + i]: for the last flush sent is 25
    // and the batch holds 5, so it covers names 20 to 24.
    for (qsizetype i = 0; i < batch.size(); ++i)
      EXPECT_EQ(UsageEvent::uuidText(batch[i].id).toStdString() + ".json", names[sent - batch.size() + i]);
    // The files left are exactly those not yet sent.
    EXPECT_EQ(namesIn(temp.path()), std::vector(names.begin() + sent, names.end()));
  }
  EXPECT_EQ(uploader->batches.size(), 3u);
  // An empty queue sends no batch.
  flushAndWait(reporter);
  EXPECT_EQ(uploader->batches.size(), 3u);
}

TEST(UsageReporter, OnlyAWhollyAcceptedBatchIsRemoved) {
  struct Case {
    const char* name;
    std::function<std::optional<QList<QUuid>>(const QList<UsageEvent>&, const UsageEvent& outside)> answer;
    std::size_t left;
    int deferredLines;
  };
  // 9 of 10 accepted keeps all 11 files and logs nothing; a failed upload keeps them and logs one
  // deferred line; extra and repeated ids beside all ten still count as the batch wholly accepted.
  const Case cases[] = {
      {"9 of 10 accepted",
       [](const QList<UsageEvent>& batch, const UsageEvent&) {
         QList<QUuid> ids;
         for (qsizetype i = 1; i < batch.size(); ++i) ids << batch[i].id;
         return std::optional(ids);
       },
       11, 0},
      {"upload failed",
       [](const QList<UsageEvent>&, const UsageEvent&) { return std::optional<QList<QUuid>>(); }, 11, 1},
      {"all 10 and one outside the batch",
       [](const QList<UsageEvent>& batch, const UsageEvent& outside) {
         QList<QUuid> ids{outside.id, QUuid::createUuid()};
         for (const auto& event : batch) ids << event.id << event.id;
         return std::optional(ids);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    std::vector<UsageEvent> events;
    for (int i = 0; i < 11; ++i) events.push_back(queue(temp.path(), i));
    // Sorted as the reporter orders the files, so events.back() is the one event outside the first
    // batch of ten.
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
      return UsageEvent::uuidText(a.id) < UsageEvent::uuidText(b.id);
    });
    auto uploader = std::make_shared<FakeUploader>();
    // c and events are captured by reference; both outlive this case's reporter.
    uploader->answer = [&](const QList<UsageEvent>& batch) { return c.answer(batch, events.back()); };
    UsageLog log;
    UsageReporter reporter(temp.path(), uploader);
    flushAndWait(reporter);
    // Eleven queued events still give a first batch of exactly ten.
    EXPECT_EQ(uploader->batches.at(0).size(), 10);
    EXPECT_EQ(namesIn(temp.path()).size(), c.left);
    EXPECT_EQ(log.count(QtDebugMsg, kDeferred), c.deferredLines);
  }
}

TEST(UsageReporter, UnreadableFilesStayAndAreNeverSent) {
  TempFolder temp;
  const UsageEvent good = queue(temp.path(), 1);
  const UsageEvent lower = queue(temp.path(), 2);
  const std::string upperName = UsageEvent::uuidText(lower.id).toStdString() + ".json";
  // The renamed file keeps its content, but its name is lowercase, not the uppercase id form the
  // reporter writes.
  fs::rename(temp / upperName, temp / QString::fromStdString(upperName).toLower().toStdString());
  writeFile(temp / "0000.json", "{not json");
  // Names not ending in lowercase .json are not read: neither notes.txt nor FFFF.JSON adds a log
  // line.
  writeFile(temp / "notes.txt", "ignored");
  writeFile(temp / "FFFF.JSON", "ignored");
  auto uploader = std::make_shared<FakeUploader>();
  UsageReporter reporter(temp.path(), uploader);

  // One line for both, at every flush.
  for (int round = 1; round <= 2; ++round) {
    // A fresh log per round: each flush logs the unreadable files again, once for both.
    UsageLog log;
    flushAndWait(reporter);
    EXPECT_EQ(log.count(QtCriticalMsg, kUnreadable), 1);
    EXPECT_EQ(log.size(), 1u);
  }
  // The second flush found nothing readable to send.
  ASSERT_EQ(uploader->batches.size(), 1u);
  // Only the good event was sent; the lowercase-named copy and the broken file were not.
  EXPECT_EQ(uploader->batches[0], QList<UsageEvent>{good});
  // The lowercase-named file, the broken file and both ignored files stay; only the accepted good
  // event's file went.
  EXPECT_EQ(namesIn(temp.path()).size(), 4u);
}

TEST(UsageReporter, LoopOffersTheQueueAtOnceAndStartsOnlyOnce) {
  TempFolder temp;
  queue(temp.path(), 1);
  auto uploader = std::make_shared<FakeUploader>();
  UsageReporter reporter(temp.path(), uploader);
  // A second start while the loop runs starts no second loop.
  reporter.start();
  reporter.start();
  // The loop's first turn offers the queue without waiting.
  ASSERT_TRUE(runUntilWithin([&] { return uploader->answered == 1; }));
  drainEvents();
  EXPECT_EQ(uploader->batches.size(), 1u);
  EXPECT_TRUE(namesIn(temp.path()).empty());

  // After a shutdown a new loop begins with its own first turn.
  reporter.shutdown();
  // Queued after the shutdown, this event is sent by the new loop's first turn.
  queue(temp.path(), 2);
  reporter.start();
  ASSERT_TRUE(runUntilWithin([&] { return uploader->answered == 2; }));
  EXPECT_TRUE(namesIn(temp.path()).empty());
  reporter.shutdown();
}

TEST(UsageReporter, ReporterGoneBeforeTheAnswerLeavesTheQueue) {
  TempFolder temp;
  queue(temp.path(), 1);
  auto uploader = std::make_shared<FakeUploader>();
  // Answers wait until the test sends them.
  uploader->hold = true;
  {
    UsageReporter reporter(temp.path(), uploader);
    reporter.flush();
    // The batch reaches the uploader only after the folder is read, so the test waits for it.
    ASSERT_TRUE(runUntilWithin([&] { return uploader->held.size() == 1; }));
  }
  // The answer arrives after the reporter was destroyed; it accepts the event, yet the event's
  // file stays queued.
  uploader->held[0]();
  EXPECT_EQ(uploader->answered, 1);
  EXPECT_EQ(namesIn(temp.path()).size(), 1u);
}

// A queue folder filled by something else: the flush reads on a worker thread, logs one line, and
// the queue adds no event to it.
TEST(UsageReporter, AFolderOfForeignFilesCostsBoundedWork) {
  TempFolder temp;
  const fs::path folder = temp / "UsageQueue";
  // More files than the queue limit, none of them an event file the reporter can read.
  const std::size_t foreign = UsageReporter::kQueueLimit + 200;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < foreign; ++i)
    writeFile(folder / ("garbage-" + std::to_string(i) + ".json"), "x");
  auto uploader = std::make_shared<FakeUploader>();
  UsageReporter reporter(folder, uploader);

  UsageLog log;
  bool done = false;
  // done is set by the flush's completion.
  reporter.flush([&] { done = true; });
  // Nothing of the folder was read before the call returned to the event loop.
  EXPECT_FALSE(done);
  ASSERT_TRUE(runUntilWithin([&] { return done; }));
  // All the foreign files give one unreadable line, not one per file.
  EXPECT_EQ(log.count(QtCriticalMsg, kUnreadable), 1);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(uploader->batches.empty());

  // The folder is over the limit, so the record is refused with the not-saved line and adds no
  // file.
  reporter.record(Kind::gameStart, QUuid::createUuid(), {});
  EXPECT_EQ(log.count(QtCriticalMsg, kNotSaved), 1);
  EXPECT_EQ(namesIn(folder).size(), foreign);
  drainEvents();
  // The record still asks for an upload, whose read of the folder logs the unreadable line a
  // second time.
  ASSERT_TRUE(runUntilWithin([&] { return log.count(QtCriticalMsg, kUnreadable) == 2; }));
}

}  // namespace
}  // namespace kyv::launcher
