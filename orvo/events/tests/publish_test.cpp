/*
 * Checks send_event, which publishes an event's JSON through the process-wide orvo::log backend. A
 * CaptureLogger is installed once, through capture(), and records the level, target, message and
 * published-event mark of every record. Each test then sets the maximum level, publishes, and
 * drains the captured records with take(). The tests depend on their order: the first expects that
 * no logger has been installed yet and that the level starts at Off, so it must run before any
 * other test calls capture().
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvo/common/log.hpp"
#include "orvo/events/event.hpp"

namespace {

using namespace orvo_events;
namespace log = orvo::log;

// A copy of one log record, owning its text, so it outlives the record passed to the logger.
struct Captured {
  log::Level level;
  std::string target;
  std::string message;
  // True only for records that send_event produced, not for the same text logged in another way.
  bool published_event;
};

// Appends every record it receives under a mutex, so records logged from any thread are collected.
class CaptureLogger final : public log::Logger {
 public:
  void log(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message), r.published_event});
  }
  // Hands over the records captured so far and leaves the list empty for the next test.
  std::vector<Captured> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Captured> records_;
};

// Installs the logger on the first call only, through the static initialiser; later calls return
// the same instance.
CaptureLogger& capture() {
  static CaptureLogger* logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    auto* raw = owned.get();
    // The backend takes ownership, and the raw pointer stays in use for reading the captured
    // records.
    EXPECT_TRUE(log::set_logger(std::move(owned)));
    return raw;
  }();
  return *logger;
}

// A writable event whose JSON is short enough to compare in full.
const EventType ADB{EventType::Adb{{0.5f}}};

// First in this file: in a process where no logger was installed, publishing does nothing.
TEST(SendEvent, BeforeTheBackendIsInstalledNothingIsLogged) {
  // Publishing is gated first by the level and then by whether a logger exists; this test checks
  // each gate in turn.
  EXPECT_EQ(log::max_level(), log::LevelFilter::Off);
  send_event(ADB);
  // The level now admits the record, but with no logger installed it goes nowhere.
  log::set_max_level(log::LevelFilter::Debug);
  send_event(ADB);  // still no logger
  log::set_max_level(log::LevelFilter::Off);
  capture();
  // The logger is now installed, but the level is Off again, so nothing reaches it.
  send_event(ADB);  // a logger, but nothing admitted
  EXPECT_TRUE(capture().take().empty());
}

TEST(SendEvent, LogsTheEventJsonAsAMarkedInformationRecord) {
  capture();
  log::set_max_level(log::LevelFilter::Debug);
  send_event(ADB);
  // Same text, logged directly at info level, to show that the mark comes only from send_event.
  log::info("anywhere", "{}", R"({"id":"Adb","data":{"download_progress":0.5}})");
  auto records = capture().take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  // Events are logged under the orvo_events target at Info level.
  EXPECT_EQ(records[0].target, "orvo_events");
  EXPECT_EQ(records[0].message, R"({"id":"Adb","data":{"download_progress":0.5}})");
  EXPECT_TRUE(records[0].published_event);
  // The same text logged any other way is only text.
  EXPECT_EQ(records[1].message, records[0].message);
  EXPECT_FALSE(records[1].published_event);
}

TEST(SendEvent, NothingWhileInformationIsNotAdmitted) {
  capture();
  // Warn admits warnings and errors but not Info, and Info is the level events are published at.
  log::set_max_level(log::LevelFilter::Warn);
  send_event(ADB);
  EXPECT_TRUE(capture().take().empty());
}

TEST(SendEvent, AnEventThatCannotBeWrittenIsReportedInstead) {
  capture();
  log::set_max_level(log::LevelFilter::Debug);
  // A lone 0xc3 byte begins a two-byte UTF-8 sequence that never ends, so the event cannot be
  // written as JSON.
  send_event(EventType{EventType::DriversList{{std::string("/drivers/\xc3")}}});
  auto records = capture().take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_FALSE(records[0].published_event);
  // The warning starts with the event's label, followed by the writer's error text.
  EXPECT_EQ(records[0].message, "DRV LIST event not published: path contains invalid UTF-8 characters");
}

}  // namespace
