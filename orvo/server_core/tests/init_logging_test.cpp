// The backend installed as the process's logger, as the engine's start installs it: every line on
// standard output and again on standard error, events published anywhere come back whole to the
// subscribers. One test: the logger is installed once per process.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/events/event.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "samples.hpp"

namespace {

using namespace orvo_server_core;
using orvo_events::Event;
using orvo_events::EventType;
namespace log = orvo::log;

// Sends standard output and standard error into files while alive.
class CapturedStreams {
 public:
  CapturedStreams()
      : out_(capture(stdout, (folder_ / "out").string())),
        err_(capture(stderr, (folder_ / "err").string())) {}
  ~CapturedStreams() { restore(); }

  void restore() {
    if (restored_) return;
    restored_ = true;
    put_back(stdout, out_);
    put_back(stderr, err_);
  }
  std::vector<std::string> out_lines() const { return lines(out_.path); }
  std::vector<std::string> err_lines() const { return lines(err_.path); }

 private:
  struct Stream {
    int saved;
    std::string path;
  };
  static Stream capture(std::FILE* stream, std::string path) {
    std::fflush(stream);
    std::FILE* file = std::fopen(path.c_str(), "w");
    Stream saved{dup(fileno(stream)), std::move(path)};
    dup2(fileno(file), fileno(stream));
    std::fclose(file);
    return saved;
  }
  static void put_back(std::FILE* stream, const Stream& saved) {
    std::fflush(stream);
    dup2(saved.saved, fileno(stream));
    close(saved.saved);
  }
  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  const kyv::test::TempFolder folder_{"init-logging"};
  Stream out_, err_;
  bool restored_ = false;
};

TEST(InitLogging, LinesOnBothStandardStreamsAndEventsToSubscribers) {
  orvo::DebugGroupsConfig groups{};
  groups.server_core = true;
  const auto samples = orvo_events::testing::one_of_each();

  CapturedStreams streams;
  // Before the backend is installed nothing is logged or broadcast, but for the records that are
  // kept for it (the session's loading): those are its first lines.
  {
    auto early = LOGGING_EVENTS_SENDER().subscribe();
    orvo_events::send_event(samples[0].event_type);
    log::error("anywhere", "too early");
    log::write_kept(log::Level::Error, "session", "kept\nfor the logger");
    log::write_kept(log::Level::Info, "session", "kept too");
    EXPECT_EQ(early.try_recv().error().kind, orvo::BroadcastRecvError::Kind::Empty);
  }

  ASSERT_TRUE(init_logging(std::nullopt, std::nullopt, groups));
  log::write_kept(log::Level::Warn, "session", "once installed, at once");
  auto subscriber = LOGGING_EVENTS_SENDER().subscribe();
  auto idle = LOGGING_EVENTS_SENDER().subscribe();  // never reads until the end

  for (const auto& sample : samples) orvo_events::send_event(sample.event_type);
  log::info("orvo_server_core", "Setting firewall rules succeeded!");
  log::warn("orvo_sockets", "slow");
  log::error("orvo_server_core", "broken");
  orvo::dbg_server_core("restart");
  orvo::dbg_connection("not shown: the group is off");
  log::trace("orvo_server_core", "never");
  // Text that looks like an event, logged by anyone but the publisher, stays text.
  log::info("orvo_server_core::web_server", "{}", R"({"id":"ServerRequestsSelfRestart"})");

  // Each published event comes back as it was sent, stamped.
  std::vector<Event> received;
  while (auto event = subscriber.try_recv()) received.push_back(std::move(*event));
  EXPECT_EQ(subscriber.try_recv().error().kind, orvo::BroadcastRecvError::Kind::Empty);
  // Logging never waits for the idle subscriber.
  for (int i = 0; i < 1000; ++i) log::info("orvo_server_core", "record {}", i);

  auto again = init_logging(std::nullopt, std::nullopt, groups);
  streams.restore();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "a logger is already installed");

  // The lines: each "HH:MM:SS.mmm [LABEL] message", the same on both streams.
  std::vector<std::pair<std::string, std::string>> expected{{"ERROR", "kept"},
                                                            {"", "for the logger"},
                                                            {"INFO", "kept too"},
                                                            {"WARNING", "once installed, at once"}};
  const std::size_t early_lines = expected.size();
  for (const auto& sample : samples)
    expected.emplace_back(orvo_events::event_type_string(sample.event_type),
                          orvo_events::message(sample.event_type));
  expected.insert(expected.end(), {{"INFO", "Setting firewall rules succeeded!"},
                                   {"WARNING", "slow"},
                                   {"ERROR", "broken"},
                                   {"SERVER CORE", "restart"},
                                   {"INFO", R"({"id":"ServerRequestsSelfRestart"})"}});
  const std::vector<std::string> out = streams.out_lines();
  EXPECT_EQ(streams.err_lines(), out);
  for (int i = 0; i < 1000; ++i) expected.emplace_back("INFO", "record " + std::to_string(i));
  ASSERT_EQ(out.size(), expected.size());
  const std::regex line_form(R"(^\d\d:\d\d:\d\d\.\d{3} \[([A-Z ]+)\] (.*)$)");
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (expected[i].first.empty()) {
      EXPECT_EQ(out[i], expected[i].second);  // the second line of a message of the engine's own
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out[i], m, line_form)) << out[i];
    EXPECT_EQ(m[1], expected[i].first) << out[i];
    EXPECT_EQ(m[2], expected[i].second) << out[i];
  }
  EXPECT_EQ(out[early_lines + 3].substr(12), " [STATS] ");

  // The subscriber came after the kept records.
  ASSERT_EQ(received.size(), expected.size() - early_lines - 1000);
  for (std::size_t i = 0; i < received.size(); ++i) {
    const Event& event = received[i];
    const auto& [label, message] = expected[early_lines + i];
    EXPECT_TRUE(std::regex_match(event.timestamp, std::regex(R"(\d\d:\d\d:\d\d\.\d{3})")));
    EXPECT_EQ(orvo_events::event_type_string(event), label);
    EXPECT_EQ(orvo_events::message(event), message);
    if (i < samples.size()) {
      EXPECT_EQ(event.event_type, samples[i].event_type) << samples[i].kind;
    }
  }
  // The idle subscriber learns how many events it lost, then gets the oldest still kept.
  EXPECT_EQ(idle.try_recv().error(),
            (orvo::BroadcastRecvError{orvo::BroadcastRecvError::Kind::Lagged,
                                      expected.size() - early_lines - LOGGING_EVENTS_CAPACITY}));
  auto oldest_kept = idle.try_recv();
  ASSERT_TRUE(oldest_kept);
  EXPECT_EQ(orvo_events::message(*oldest_kept), "record " + std::to_string(1000 - LOGGING_EVENTS_CAPACITY));
}

}  // namespace
