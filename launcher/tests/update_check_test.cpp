// The launcher update check: version texts, the feed's release and its rules, and the checker's
// states over a fake fetch (service_https_test.cpp fetches the feed over HTTPS).

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "core/update/launcher_update_checker.hpp"
#include "core/update/launcher_version.hpp"

namespace kyv::launcher {
namespace {

using Kind = LauncherUpdateChecker::State::Kind;

// The host every validate call here checks against; the fake settings carry it too, so a release
// is judged by the same host the checker is given.
const QString kHost = QStringLiteral("updates.test");

// The download address the cases treat as valid for a version: HTTPS on kHost, the downloads
// folder, a fixed file name stem, the version text exactly as given and .dmg. For "01.002.3" the
// path keeps "01.002.3", which the validation cases require.
QString addressFor(const QString& version) {
  return QStringLiteral("https://updates.test/downloads/KYV-for-Mac-Launcher-") + version +
         QStringLiteral(".dmg");
}

// A release whose address is built from its own version, so it can fail validation only through
// its version or its notes.
LauncherRelease releaseOf(const QString& version, QString notes = QStringLiteral("Faster start.")) {
  return LauncherRelease{version, addressFor(version), std::move(notes)};
}

// The feed body is the release's own encoding, so every checker test also relies on decode reading
// back what encoded wrote.
QByteArray feedOf(const LauncherRelease& release) {
  return QByteArray::fromStdString(release.encoded());
}

// A body of exactly `size` bytes: the feed, then spaces (white space after a JSON value is allowed).
QByteArray paddedFeed(const LauncherRelease& release, qsizetype size) {
  QByteArray body = feedOf(release);
  // Callers pass 16384 and 16385, both above an encoded feed's length, so a positive number of
  // spaces is added and the body ends exactly at size.
  body.append(size - body.size(), ' ');
  return body;
}

// `count` user-perceived characters, few of them single code points: decomposed accents, a family
// emoji joined by zero-width joiners and a flag.
QString graphemes(qsizetype count) {
  // A letter and a combining accent: two UTF-16 units that make one user-perceived character.
  const QString accented = QStringLiteral("e\u0301");
  const QString family =
      QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  QString text;
  // The hundredth characters are the family and the next ones the flag; the rest are accented
  // letters. For a count of 2000 that is 20 families, 20 flags and 1960 accented letters: 2000
  // characters, but many more UTF-16 units.
  for (qsizetype i = 0; i < count; ++i) text += i % 100 == 0 ? family : i % 100 == 1 ? flag : accented;
  return text;
}

TEST(LauncherVersion, ParsesThreeDecimalNumbersOnly) {
  struct Case {
    const char16_t* text;
    std::optional<std::array<std::int64_t, 3>> numbers;
  };
  // Leading zeros are read as numbers, and the largest signed 64-bit value is the bound (one more
  // is refused rather than wrapped). Only ASCII digits separated by exactly two dots pass: no
  // sign, prefix, suffix, space or other script's digits.
  const Case cases[] = {
      {u"1.2.3", std::array<std::int64_t, 3>{1, 2, 3}},
      {u"01.002.3", std::array<std::int64_t, 3>{1, 2, 3}},
      {u"0.0.0", std::array<std::int64_t, 3>{0, 0, 0}},
      {u"9223372036854775807.0.1", std::array<std::int64_t, 3>{INT64_MAX, 0, 1}},
      {u"9223372036854775808.0.1", std::nullopt},
      {u"1.2", std::nullopt},
      {u"1.2.3.4", std::nullopt},
      {u"1..3", std::nullopt},
      {u"1.2.", std::nullopt},
      {u"", std::nullopt},
      {u"v1.2.3", std::nullopt},
      {u"1.2.3-beta", std::nullopt},
      {u" 1.2.3", std::nullopt},
      {u"+1.2.3", std::nullopt},
      {u"-1.2.3", std::nullopt},
      {u"1.2.\u0663", std::nullopt},  // an Arabic-Indic three
      {u"1.2.\uFF13", std::nullopt},  // a full-width three
  };
  for (const Case& c : cases) {
    const auto version = LauncherVersion::parse(QStringView(c.text));
    SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
    // Asserted so that a wrong presence stops this case before the optional is dereferenced.
    ASSERT_EQ(version.has_value(), c.numbers.has_value());
    if (version) {
      EXPECT_EQ(version->numbers(), *c.numbers);
    }
  }
}

// Compared as number triples: as texts "1.9.9" would sort after "1.10.0".
TEST(LauncherVersion, ComparesNumbersNotTexts) {
  auto v = [](const char16_t* text) { return *LauncherVersion::parse(QStringView(text)); };
  EXPECT_LT(v(u"1.9.9"), v(u"1.10.0"));
  EXPECT_LT(v(u"1.2.3"), v(u"1.2.4"));
  EXPECT_LT(v(u"0.9.99"), v(u"1.0.0"));
  // Different texts that parse to the same numbers are equal.
  EXPECT_EQ(v(u"01.002.3"), v(u"1.2.3"));
  EXPECT_GT(v(u"2.0.0"), v(u"1.99.99"));
}

TEST(LauncherRelease, DecodesTheThreeKeysAndIgnoresOthers) {
  // The key match is exact: "size" and the capitalised "Version" are ignored, and the lowercase
  // "version" is the one read.
  const auto release = LauncherRelease::decode(
      R"({"version":"1.2.3","downloadURL":"https://updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg",
          "notes":"<b>bold</b>","size":12,"Version":"9.9.9"})");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.2.3");
  EXPECT_EQ(release->notes, "<b>bold</b>");
  // decode(encoded()) gives back the release, which the checker tests build their feeds on.
  EXPECT_EQ(LauncherRelease::decode(QByteArray::fromStdString(release->encoded())), release);

  const char* refused[] = {
      R"({"version":"1.2.3","downloadURL":"https://updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg"})",
      R"({"Version":"1.2.3","downloadURL":"https://a/b","notes":""})",
      R"({"version":1,"downloadURL":"https://a/b","notes":""})",
      R"({"version":"1.2.3","downloadURL":"not a url at all","notes":""})",
      R"({"version":"1.2.3","downloadURL":"https://a/b","notes":null})",
      R"(["1.2.3","https://a/b",""])",
      R"({"version":"1.2.3")",
      "",
  };
  for (const char* body : refused) {
    SCOPED_TRACE(body);
    // Each of these refusals is notAFeed, while validate reports cannotParseResponse.
    EXPECT_EQ(LauncherRelease::decode(body), std::unexpected(UpdateFeedError::notAFeed));
  }
}

TEST(LauncherRelease, OffersOnlyTheExpectedImageOnTheUpdateHost) {
  struct Case {
    const char* name;
    QString version;
    QString address;
    bool valid;
  };
  // Host, port, user, query and fragment must be absent or match exactly, and the host match is
  // case-sensitive; the version must also parse as three numbers.
  const Case cases[] = {
      {"the expected image", "1.2.3", addressFor("1.2.3"), true},
      {"leading zeros kept in the path", "01.002.3", addressFor("01.002.3"), true},
      {"leading zeros dropped from the path", "01.002.3", addressFor("1.2.3"), false},
      {"plain web scheme", "1.2.3", "http://updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"another host", "1.2.3", "https://mirror.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"host in capitals", "1.2.3", "https://UPDATES.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"a subdomain of the host", "1.2.3",
       "https://evil.updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"port 443", "1.2.3", "https://updates.test:443/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"an empty port", "1.2.3", "https://updates.test:/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"a user", "1.2.3", "https://me@updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"a user and password", "1.2.3", "https://me:pw@updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.dmg",
       false},
      {"a query", "1.2.3", addressFor("1.2.3") + "?x=1", false},
      {"an empty query", "1.2.3", addressFor("1.2.3") + "?", false},
      {"a fragment", "1.2.3", addressFor("1.2.3") + "#top", false},
      {"another version", "1.2.3", addressFor("1.2.4"), false},
      {"another file", "1.2.3", "https://updates.test/downloads/KYV-for-Mac-Launcher-1.2.3.zip", false},
      {"another folder", "1.2.3", "https://updates.test/files/KYV-for-Mac-Launcher-1.2.3.dmg", false},
      {"a climbing path", "1.2.3", "https://updates.test/x/../downloads/KYV-for-Mac-Launcher-1.2.3.dmg",
       false},
      {"an encoded letter", "1.2.3", "https://updates.test/downloads/KYV%2Dfor-Mac-Launcher-1.2.3.dmg",
       false},
      {"version not three numbers", "1.2", addressFor("1.2"), false},
      {"version with a suffix", "1.2.3-beta", addressFor("1.2.3-beta"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Notes are fixed and short, so only the version and address decide the outcome.
    const LauncherRelease release{c.version, c.address, "notes"};
    EXPECT_EQ(release.validate(kHost).has_value(), c.valid);
    if (!c.valid) {
      // Each rejection here reports the same error, whatever part of the address or version is
      // wrong.
      EXPECT_EQ(release.validate(kHost).error(), UpdateFeedError::cannotParseResponse);
    }
  }
}

TEST(LauncherRelease, CountsNotesInUserPerceivedCharacters) {
  // 2000 multi-unit characters count as 2000, not as their UTF-16 length.
  EXPECT_EQ(countGraphemes(graphemes(2000), 5000), 2000);
  EXPECT_GT(graphemes(2000).size(), 2000);  // far more UTF-16 units than characters
  // The notes limit is 2000 characters inclusive, counted the same way for composed characters and
  // plain letters; empty notes pass.
  EXPECT_TRUE(releaseOf("1.2.3", graphemes(2000)).validate(kHost));
  EXPECT_FALSE(releaseOf("1.2.3", graphemes(2001)).validate(kHost));
  EXPECT_TRUE(releaseOf("1.2.3", QString(2000, u'a')).validate(kHost));
  EXPECT_FALSE(releaseOf("1.2.3", QString(2001, u'a')).validate(kHost));
  EXPECT_TRUE(releaseOf("1.2.3", QString()).validate(kHost));
}

// A fetch the test answers by hand.
struct ManualFetch {
  // One completion per fetch the checker started, in the order it started them; the test calls
  // each by index.
  std::vector<std::function<void(LauncherUpdateChecker::FetchResult)>> pending;
  LauncherUpdateChecker::Fetch fetch() {
    // The fetch captures this, so the ManualFetch must outlive every call the checker makes to it.
    return [this](auto done) { pending.push_back(std::move(done)); };
  }
};

ServiceSettings fakeSettings() {
  return ServiceSettings{kHost, QUrl("https://updates.test/updates/launcher.json"), QUrl(), {}};
}

// Status 200 and the feed's own URL by default; tests override either to make the answer fail.
HttpsResponse feedAnswer(QByteArray body, int status = 200,
                         QUrl url = QUrl("https://updates.test/updates/launcher.json")) {
  return HttpsResponse{status, std::move(url), std::move(body)};
}

// Runs one check to its end and returns the state it left.
LauncherUpdateChecker::State checkOnce(LauncherUpdateChecker& checker) {
  checker.check();
  // The state is polled while the event loop turns, for up to 60 seconds, until the check has left
  // checking.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }, 60000));
  return checker.state();
}

LauncherUpdateChecker::State answeredCheck(const QString& installed,
                                           LauncherUpdateChecker::FetchResult answer) {
  // The fetch completes inside the call, with the same answer every time.
  LauncherUpdateChecker checker(
      installed, [answer](auto done) { done(answer); }, fakeSettings());
  return checkOnce(checker);
}

TEST(LauncherUpdateChecker, ComparesTheInstalledVersionWithTheFeeds) {
  struct Case {
    const char* installed;
    const char* offered;
    Kind expected;
  };
  // An installed version that does not parse fails the check whatever is offered; an equal or
  // older offer is up to date, and equality is numeric, so "01.002.3" equals "1.2.3".
  const Case cases[] = {
      {"1.2.3", "1.2.4", Kind::available},   {"1.2.3", "1.2.3", Kind::upToDate},
      {"1.2.3", "1.2.2", Kind::upToDate},    {"1.9.9", "1.10.0", Kind::available},
      {"0.0.0", "0.0.1", Kind::available},   {"0.0.0", "0.0.0", Kind::upToDate},
      {"1.2.3", "01.002.3", Kind::upToDate}, {"1.2.2", "01.002.3", Kind::available},
      {"1.2", "1.2.4", Kind::failed},        {"1.2", "0.0.1", Kind::failed},
      {"", "1.2.4", Kind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " against " + c.offered);
    const LauncherRelease release = releaseOf(c.offered);
    const auto state = answeredCheck(c.installed, feedAnswer(feedOf(release)));
    EXPECT_EQ(state.kind(), c.expected);
    if (c.expected == Kind::available) {
      // An available state carries the feed's release unchanged.
      EXPECT_EQ(state.release(), release);
    }
  }
}

TEST(LauncherUpdateChecker, FailsOnAnyAnswerButTheFeedItself) {
  // 9.0.0 is offered against an installed 1.0.0, so each failure below comes from the answer and
  // not from the comparison.
  const QByteArray good = feedOf(releaseOf("9.0.0"));
  struct Case {
    const char* name;
    LauncherUpdateChecker::FetchResult answer;
  };
  // 204 fails though it is a success status, the body limit is 16384 bytes so 16385 is one too
  // many, and an answer whose URL differs from the feed's fails.
  const Case cases[] = {
      {"no answer", std::unexpected(QStringLiteral("offline"))},
      {"status 404", feedAnswer(good, 404)},
      {"status 204", feedAnswer(good, 204)},
      {"answered from another address", feedAnswer(good, 200, QUrl("https://updates.test/other.json"))},
      {"body of 16,385 bytes", feedAnswer(paddedFeed(releaseOf("9.0.0"), 16385))},
      {"not JSON", feedAnswer("<html>hello</html>")},
      {"notes missing",
       feedAnswer(R"({"version":"9.0.0","downloadURL":")" + addressFor("9.0.0").toUtf8() + R"("})")},
      {"download elsewhere",
       feedAnswer(feedOf(LauncherRelease{"9.0.0", "https://evil.test/KYV-for-Mac-Launcher-9.0.0.dmg", ""}))},
      {"notes of 2001 characters", feedAnswer(feedOf(releaseOf("9.0.0", graphemes(2001))))},
      {"version of four numbers", feedAnswer(feedOf(releaseOf("9.0.0.1")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each cause ends in the same failed state, with nothing that tells the causes apart.
    EXPECT_EQ(answeredCheck("1.0.0", c.answer), LauncherUpdateChecker::State::failed());
  }
  // The bounds themselves pass.
  EXPECT_EQ(answeredCheck("1.0.0", feedAnswer(paddedFeed(releaseOf("9.0.0"), 16384))).kind(),
            Kind::available);
  // 2000 characters of notes is exactly the limit and still offers the release.
  EXPECT_EQ(answeredCheck("1.0.0", feedAnswer(feedOf(releaseOf("9.0.0", graphemes(2000))))).kind(),
            Kind::available);
}

TEST(LauncherUpdateChecker, KeepsAFoundReleaseWhenALaterCheckFails) {
  ManualFetch fetch;
  LauncherUpdateChecker checker("1.0.0", fetch.fetch(), fakeSettings());
  // Counts every stateChanged from here on, checked at the end.
  QSignalSpy changes(&checker, &LauncherUpdateChecker::stateChanged);
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::idle());

  checker.check();
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::checking());
  // A second check while one runs changes nothing and fetches nothing.
  checker.check();
  // The second check, made during the first, started no fetch.
  ASSERT_EQ(fetch.pending.size(), 1u);

  const LauncherRelease release = releaseOf("2.0.0");
  fetch.pending[0](feedAnswer(feedOf(release)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }));
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::available(release));

  checker.check();
  // A failed fetch after an available release leaves the found release in place.
  fetch.pending[1](std::unexpected(QStringLiteral("offline")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }));
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::available(release));

  // Up to date and failed are not kept.
  checker.check();
  // An up-to-date answer replaces the kept release.
  fetch.pending[2](feedAnswer(feedOf(releaseOf("1.0.0"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }));
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::upToDate());
  checker.check();
  // An empty object is not a feed, so this check fails.
  fetch.pending[3](feedAnswer("{}"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checker.state().is(Kind::checking); }));
  EXPECT_EQ(checker.state(), LauncherUpdateChecker::State::failed());
  // Four checks, each emitting checking and then its outcome; the ignored second check emitted
  // nothing.
  EXPECT_EQ(changes.size(), 8);  // checking and an outcome, four times
}

// The answer of a checker that is gone reaches nothing, not even a checker made in its place (often
// at its very address).
TEST(LauncherUpdateChecker, IgnoresAnAnswerArrivingAfterItIsGone) {
  ManualFetch fetch;
  auto checker = std::make_unique<LauncherUpdateChecker>("1.0.0", fetch.fetch(), fakeSettings());
  checker->check();
  // The first checker is destroyed while its fetch is still pending.
  checker.reset();
  auto next = std::make_unique<LauncherUpdateChecker>("1.0.0", fetch.fetch(), fakeSettings());
  next->check();
  ASSERT_EQ(fetch.pending.size(), 2u);
  QSignalSpy changes(next.get(), &LauncherUpdateChecker::stateChanged);

  // The gone checker's answer offers 2.0.0, which would make next available if it reached it.
  fetch.pending[0](feedAnswer(feedOf(releaseOf("2.0.0"))));
  // Posted events run before the checks, so an answer delivered to the wrong checker would already
  // show.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(next->state(), LauncherUpdateChecker::State::checking());
  EXPECT_EQ(changes.size(), 0);

  // next's own answer still completes it.
  fetch.pending[1](feedAnswer(feedOf(releaseOf("1.0.0"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !next->state().is(Kind::checking); }));
  EXPECT_EQ(next->state(), LauncherUpdateChecker::State::upToDate());
}

}  // namespace
}  // namespace kyv::launcher
