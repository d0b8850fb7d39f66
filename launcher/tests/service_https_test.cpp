// The update feed and the usage upload over HTTPS against the launcher's test server ("localhost" on
// 127.0.0.1:443 with a certificate of its own): what is asked, what is read, and what is refused.

#include <gtest/gtest.h>

#include <QTest>

#include "core/update/launcher_update_checker.hpp"
#include "core/usage/usage_reporter.hpp"
#include "core/usage/usage_uploader.hpp"
#include "test_support.hpp"

namespace kyv::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::TempFolder;
using Kind = LauncherUpdateChecker::State::Kind;

// The notes carry markup and an escaped ampersand, and the equality checks below compare the whole
// release. The feed must therefore give these notes back unchanged.
LauncherRelease releaseOf(const QString& version) {
  return LauncherRelease{version, "https://updates.test/downloads/KYV-for-Mac-Launcher-" + version + ".dmg",
                         "<b>Fixed</b> &amp; faster"};
}

// Pads the encoded release with trailing spaces to exactly `size` bytes. `size` has to be at least
// the encoding's length.
std::string padded(const LauncherRelease& release, std::size_t size) {
  std::string body = release.encoded();
  body.append(size - body.size(), ' ');
  return body;
}

// Builds {"accepted":["a","b"]} with each id as uuidText writes it. Only the first id goes without
// a leading comma, so two ids give ["a","b"].
std::string acceptedAnswer(const QList<QUuid>& ids) {
  std::string body = R"({"accepted":[)";
  for (qsizetype i = 0; i < ids.size(); ++i) {
    body += (i ? ",\"" : "\"") + UsageEvent::uuidText(ids[i]).toStdString() + '"';
  }
  return body + "]}";
}

// Each event gets a fresh random id and a default-constructed time point.
UsageEvent eventOf(UsageEvent::Kind kind, const QString& code = {}) {
  return UsageEvent(QUuid::createUuid(), kind, code, std::chrono::system_clock::time_point());
}

class ServicesOverHttps : public ::testing::Test {
 protected:
  // A failed assertion in SetUp stops each test before its body runs, so no test runs without the
  // server.
  void SetUp() override {
    ASSERT_TRUE(server.ready()) << "the HTTPS test server did not start (port 443 taken?)";
  }

  // Both services point at localhost and trust the server's own certificate, so each request is
  // answered from the files written below.
  ServiceSettings settings() const {
    return ServiceSettings{"updates.test", QUrl("https://localhost/updates/launcher.json"),
                           QUrl("https://localhost/v1/launcher-usage"), server.certificate()};
  }
  // A file under server.files() is served at the matching path, so this body is what GET
  // /updates/launcher.json returns.
  void serveFeed(const std::string& body) const {
    testing::writeFile(server.files() / "updates/launcher.json", body);
  }
  void serveUsageAnswer(const std::string& body) const {
    testing::writeFile(server.files() / "v1/launcher-usage", body);
  }

  // Starts one check, then runs the event loop for up to a minute until the state leaves checking.
  // On time-out the failure is recorded, but the current state is still returned.
  LauncherUpdateChecker::State check(const QString& installed, const ServiceSettings& with) {
    LauncherUpdateChecker checker(installed, {}, with);
    checker.check();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }, 60000));
    return checker.state();
  }
  LauncherUpdateChecker::State check(const QString& installed = "1.0.0") {
    return check(installed, settings());
  }

  // `outcome` stays empty until the callback runs. If it never does, "no answer" is returned as an
  // error, so callers fail an expectation instead of reading an empty optional.
  std::expected<QList<QUuid>, QString> upload(const QList<UsageEvent>& batch) {
    HttpsUsageUploader uploader(settings());
    std::optional<std::expected<QList<QUuid>, QString>> outcome;
    uploader.uploadUsage(batch, [&](auto result) { outcome = std::move(result); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60000));
    return outcome.value_or(std::unexpected(QStringLiteral("no answer")));
  }

  HttpsTestServer server;
};

TEST_F(ServicesOverHttps, FetchesTheFeedAsJson) {
  const LauncherRelease release = releaseOf("1.10.0");
  serveFeed(release.encoded());
  EXPECT_EQ(check("1.9.9"), LauncherUpdateChecker::State::available(release));
  // Every request (a connection that dropped may be retried) asked for the feed as JSON.
  const auto exchanges = server.exchanges();
  ASSERT_FALSE(exchanges.empty());
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(exchange.method, "GET");
    EXPECT_EQ(exchange.path, "/updates/launcher.json");
    EXPECT_EQ(exchange.accept, "application/json");
  }
}

TEST_F(ServicesOverHttps, ReadsFeedBodiesUpToTheLimitOnly) {
  const LauncherRelease release = releaseOf("2.0.0");
  for (const auto& [size, expected] :
       {std::pair{std::size_t(16384), Kind::available}, {16385, Kind::failed}, {4 << 20, Kind::failed}}) {
    SCOPED_TRACE(size);
    serveFeed(padded(release, size));
    // Exactly 16384 bytes is read to `available`, while one byte more fails, and so does 4 << 20 =
    // 4,194,304 bytes, so the limit is inclusive.
    EXPECT_EQ(check().kind(), expected);
  }
}

TEST_F(ServicesOverHttps, RefusesAFeedFromElsewhereOrAnUntrustedServer) {
  serveFeed(releaseOf("2.0.0").encoded());
  testing::writeFile(server.files() / "moved.json", releaseOf("2.0.0").encoded());

  // The redirect is followed, and the answer from the new address refused.
  server.setRules(R"({"/updates/launcher.json":{"redirect":"https://localhost/moved.json"}})");
  EXPECT_EQ(check(), LauncherUpdateChecker::State::failed());
  ASSERT_FALSE(server.exchanges().empty());
  // The last exchange being /moved.json shows the redirect was followed before the answer was
  // refused.
  EXPECT_EQ(server.exchanges().back().path, "/moved.json");

  server.setRules(R"({"/updates/launcher.json":{"status":404}})");
  EXPECT_EQ(check(), LauncherUpdateChecker::State::failed());
  server.setRules("{}");
  // With the rules cleared the check succeeds, so the failures above came from the rules. `asked`
  // then fixes the exchange count before the untrusting checks.
  ASSERT_EQ(check().kind(), Kind::available);
  const std::size_t asked = server.exchanges().size();

  // A certificate authority the server's certificate does not come from, and a file holding none
  // (never replaced by the system's authorities): no request reaches the server.
  TempFolder other;
  // openssl makes a self-signed localhost certificate that has nothing to do with the server's
  // own.
  ASSERT_EQ(
      testing::runProgram(
          {"sh", "-c",
           "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
           "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
               (other / "key.pem").string() + "' -out '" + (other / "ca.pem").string() + "' 2>/dev/null"}),
      0);
  testing::writeFile(other / "empty.pem", "");
  for (const fs::path& authority : {other / "ca.pem", other / "empty.pem"}) {
    SCOPED_TRACE(authority);
    ServiceSettings untrusting = settings();
    untrusting.trustedCA = authority;
    EXPECT_EQ(check("1.0.0", untrusting), LauncherUpdateChecker::State::failed());
  }
  // Comparing with `asked` rather than zero keeps the earlier exchanges out of the count, so any
  // new request would show.
  EXPECT_EQ(server.exchanges().size(), asked);
}

// A server that sends a byte a second never trips the idle time-out; the total deadline (short
// here, a minute as built) ends the exchange, and the next one is not held up by it.
TEST_F(ServicesOverHttps, ATricklingFeedEndsTheCheckByItsDeadline) {
  const LauncherRelease release = releaseOf("2.0.0");
  serveFeed(release.encoded());
  server.setRules(R"({"/updates/launcher.json":{"trickle":[1,1.0]}})");
  ServiceSettings trickled = settings();
  // Only the total deadline is shortened, to 2 s, and the idle time-out is left as it is.
  trickled.feedTimes.total = std::chrono::seconds(2);
  EXPECT_EQ(check("1.0.0", trickled), LauncherUpdateChecker::State::failed());
  EXPECT_FALSE(server.exchanges().empty());

  server.setRules("{}");
  // The same shortened settings succeed once the trickle is gone, so the failure came from the
  // trickle ending at the deadline.
  EXPECT_EQ(check("1.0.0", trickled), LauncherUpdateChecker::State::available(release));
}

TEST_F(ServicesOverHttps, ATricklingUsageServiceDoesNotHoldTheQueue) {
  TempFolder temp;
  const fs::path queue = temp / "UsageQueue";
  const UsageEvent event = eventOf(UsageEvent::Kind::gameStart);
  // The queue file is named by the event's uuidText plus .json and holds the encoded event.
  testing::writeFile(queue / (UsageEvent::uuidText(event.id).toStdString() + ".json"), event.encoded());
  // Whole after some 20 minutes.
  serveUsageAnswer(acceptedAnswer({event.id}) + std::string(1200, ' '));
  server.setRules(R"({"/v1/launcher-usage":{"trickle":[1,1.0]}})");
  ServiceSettings trickled = settings();
  trickled.usageTimes.total = std::chrono::seconds(2);
  // The reporter's uploader carries the shortened usage deadline.
  UsageReporter reporter(queue, std::make_shared<HttpsUsageUploader>(trickled));

  auto flushAndWait = [&] {
    bool done = false;
    reporter.flush([&] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 60000);
  };
  ASSERT_TRUE(flushAndWait()) << "the upload did not end";
  // A flush that ends at the deadline still calls back, and it leaves the event queued.
  EXPECT_EQ(reporter.pendingEvents()->size(), 1);
  ASSERT_FALSE(server.exchanges().empty());

  server.setRules("{}");
  ASSERT_TRUE(flushAndWait());
  EXPECT_TRUE(reporter.pendingEvents()->isEmpty());
}

TEST_F(ServicesOverHttps, PostsAUsageBatchAndTakesBackTheAcceptedIdsOfIt) {
  const QList<UsageEvent> batch = {eventOf(UsageEvent::Kind::gameStart),
                                   eventOf(UsageEvent::Kind::error, "usb_setup"),
                                   eventOf(UsageEvent::Kind::vrConnected)};
  // The second event, one the batch did not hold, and the second again.
  serveUsageAnswer(acceptedAnswer({batch[1].id, QUuid::createUuid(), batch[1].id}));

  const auto accepted = upload(batch);
  ASSERT_TRUE(accepted) << accepted.error().toStdString();
  // The answer listed an id from outside the batch and batch[1] twice, yet only one batch[1] comes
  // back. Ids are kept only if the batch holds them, and without repeats.
  EXPECT_EQ(*accepted, QList<QUuid>{batch[1].id});

  const auto exchanges = server.exchanges();
  ASSERT_FALSE(exchanges.empty());
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.path, "/v1/launcher-usage");
    EXPECT_EQ(exchange.contentType, "application/json");
    // The body wraps the encoded events in batch order, joined by bare commas.
    EXPECT_EQ(exchange.body, "{\"events\":[" + batch[0].encoded() + ',' + batch[1].encoded() + ',' +
                                 batch[2].encoded() + "]}");
  }
}

TEST_F(ServicesOverHttps, RefusesUsageAnswersThatAreNotAnAcceptedList) {
  const QList<UsageEvent> batch = {eventOf(UsageEvent::Kind::gameStart)};
  const std::string good = acceptedAnswer({batch[0].id});
  struct Case {
    const char* name;
    const char* rules;
    std::string body;
  };
  const Case cases[] = {
      {"status 500", R"({"/v1/launcher-usage":{"status":500}})", good},
      {"status 201", R"({"/v1/launcher-usage":{"status":201}})", good},
      {"a redirect", R"({"/v1/launcher-usage":{"redirect":"https://localhost/elsewhere"}})", good},
      {"not JSON", "{}", "accepted"},
      {"no list", "{}", R"({"accepted":"all"})"},
      {"a number in the list", "{}", R"({"accepted":[1]})"},
      {"an id in braces", "{}",
       "{\"accepted\":[\"{" + UsageEvent::uuidText(batch[0].id).toStdString() + "}\"]}"},
      {"larger than 16,384 bytes", "{}", good + std::string(16384, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setRules(c.rules);
    serveUsageAnswer(c.body);
    EXPECT_FALSE(upload(batch));
  }
  server.setRules("{}");
  serveUsageAnswer(R"({"accepted":[]})");
  // An empty accepted list is a valid answer and gives an empty list, not an error.
  EXPECT_EQ(upload(batch), QList<QUuid>());
}

TEST_F(ServicesOverHttps, TheUsageQueueEmptiesThroughTheService) {
  TempFolder temp;
  const QUuid session = QUuid::createUuid();
  // The service accepts both events the session is about to record.
  serveUsageAnswer(acceptedAnswer({UsageEvent(session, UsageEvent::Kind::gameStart, {}, {}).id,
                                   UsageEvent(session, UsageEvent::Kind::error, "launch_failed", {}).id}));
  UsageReporter reporter(temp / "UsageQueue", std::make_shared<HttpsUsageUploader>(settings()));
  reporter.record(UsageEvent::Kind::gameStart, session, {});
  reporter.record(UsageEvent::Kind::error, session, "launch_failed");
  ASSERT_EQ(reporter.pendingEvents()->size(), 2);
  // No flush is called here: the two record() calls alone must lead to an upload that empties the
  // queue.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reporter.pendingEvents()->isEmpty(); }, 60000));
  EXPECT_FALSE(server.exchanges().empty());
}

}  // namespace
}  // namespace kyv::launcher
