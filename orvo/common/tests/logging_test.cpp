/*
 * Exercises the logging layer against a process-wide CaptureLogger and a per-test CountingSink.
 * Covered are severity and level conversion, debug group filtering, group logging functions, error
 * dialogs that merge repeats of the last text, a blocking dialog that holds other callers back,
 * and the panic hook's report. The logger is installed on the first call to capture() and cannot
 * be replaced, so each fixture test drains it in SetUp. The dialog sink is swapped in for the test
 * and the previous one restored afterwards. Non-blocking dialogs are shown on other threads, so
 * tests wait for dialogs_in_flight to reach zero before reading what was shown.
 */
#include "orvo/common/logging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "kyv/test_support/eventually.hpp"
#include "orvo/common/dialog.hpp"
#include "orvo/common/enum_name.hpp"

namespace {

using namespace orvo;

// Owned copies of one record's fields, so they stay readable after log returns.
struct Captured {
  log::Level level;
  std::string target;
  std::string message;
};

// The process's logger for these tests: keeps every record.
class CaptureLogger final : public log::Logger {
 public:
  // Appends under the lock and wakes wait_for; echo also prints the message to standard error,
  // which is what a death test can match.
  void log(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    if (echo) fprintf(stderr, "%s\n", std::string(r.message).c_str());
    logged_.notify_all();
  }
  // Hands over everything logged so far and leaves the list empty, so the next take sees only
  // newer records.
  std::vector<Captured> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }
  // Waits until a record with this message has been logged (and keeps it).
  void wait_for(std::string_view message) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on every notify, and matching records stay in the list.
    logged_.wait(lock, [&] {
      return std::ranges::any_of(records_, [&](const Captured& c) { return c.message == message; });
    });
  }
  bool echo = false;

 private:
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<Captured> records_;
};

CaptureLogger& capture() {
  // The initializer runs once: ownership moves to the facade, and the raw pointer keeps the logger
  // reachable afterwards. The maximum level is raised to Trace so debug records pass.
  static CaptureLogger* logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    auto* raw = owned.get();
    EXPECT_TRUE(log::set_logger(std::move(owned)));
    log::set_max_level(log::LevelFilter::Trace);
    return raw;
  }();
  return *logger;
}

class CountingSink final : public DialogSink {
 public:
  // Records the dialog and the thread that showed it, which lets tests tell detached dialogs from
  // blocking ones; both lists grow together, so their indexes line up.
  void show(const Dialog& d) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(d);
    threads_.push_back(std::this_thread::get_id());
  }
  // Waits until every detached dialog is closed, then hands over what was shown.
  std::vector<Dialog> settle() {
    // Polls every millisecond for up to ten seconds.
    EXPECT_TRUE(kyv::test::eventually([] { return dialogs_in_flight() == 0; }, std::chrono::seconds(10),
                                      std::chrono::milliseconds(1)))
        << dialogs_in_flight() << " dialogs still shown";
    std::lock_guard lock(mutex_);
    return std::exchange(shown_, {});
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Dialog> shown_;
  std::vector<std::thread::id> threads_;
};

// A multiset, because detached dialogs may arrive in any order and descriptions can repeat.
std::multiset<std::string> descriptions(const std::vector<Dialog>& dialogs) {
  std::multiset<std::string> out;
  for (const auto& d : dialogs) out.insert(d.description);
  return out;
}

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops records left by earlier tests; set_dialog_sink returns the old sink, which TearDown
    // restores.
    capture().take();
    previous_ = set_dialog_sink(sink_);
  }
  void TearDown() override { set_dialog_sink(previous_); }

  std::shared_ptr<CountingSink> sink_ = std::make_shared<CountingSink>();
  std::shared_ptr<DialogSink> previous_;
};

TEST(LogSeverity, ConvertsToAndFromFacadeLevels) {
  struct Case {
    log::Level level;
    LogSeverity severity;
    log::Level back;
  };
  // Trace has no severity of its own: it maps to Debug and comes back as Debug, so only Trace
  // fails to round-trip.
  const Case cases[] = {
      {log::Level::Error, LogSeverity::Error, log::Level::Error},
      {log::Level::Warn, LogSeverity::Warning, log::Level::Warn},
      {log::Level::Info, LogSeverity::Info, log::Level::Info},
      {log::Level::Debug, LogSeverity::Debug, log::Level::Debug},
      {log::Level::Trace, LogSeverity::Debug, log::Level::Debug},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_log_level(c.level), c.severity) << log::to_string(c.level);
    EXPECT_EQ(into_log_level(c.severity), c.back) << enum_name(c.severity);
  }
  // The underlying values run opposite to the facade order: Error is 3.
  EXPECT_EQ(static_cast<int>(LogSeverity::Error), 3);
  EXPECT_EQ(enum_name(LogSeverity::Warning), "Warning");
}

TEST(DebugGroups, FilterAndEnabledGroup) {
  DebugGroupsConfig none;
  DebugGroupsConfig all{true, true, true, true, true, true, true, true, true, true};
  DebugGroupsConfig decoder_only;
  decoder_only.decoder = true;
  DebugGroupsConfig connection_off = all;
  connection_off.connection = false;

  struct Case {
    std::string_view target;
    const DebugGroupsConfig& groups;
    bool filter;
    bool enabled;
  };
  // A target equal to a group label, such as "DECODER", passes the filter only when that group's
  // flag is on, and is then an enabled group. The other targets here pass the filter but are not
  // groups: lowercase names, a label with a trailing space, and the empty string.
  const Case cases[] = {
      {"CONNECTION", connection_off, false, false},
      {"connection", connection_off, true, false},  // no label: passes, but is no group
      {"orvo_server_core", none, true, false},
      {"orvo_server_core", all, true, false},
      {"DECODER", decoder_only, true, true},
      {"ENCODER", decoder_only, false, false},
      {"SERVER CORE", all, true, true},
      {"SERVER CORE ", all, true, false},
      {"", all, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_debug_groups(c.target, c.groups), c.filter) << '"' << c.target << '"';
    EXPECT_EQ(is_enabled_debug_group(c.target, c.groups), c.enabled) << '"' << c.target << '"';
  }
}

TEST_F(Logging, GroupFunctionsLogDebugRecordsUnderTheirLabel) {
  // Each group function logs at Debug with the group's label as target and formats its arguments.
  dbg_connection("handshake with {}", "10.0.0.2");
  dbg_server_gfx("frame {}", 7);
  // At Info, the Debug record of dbg_decoder is dropped before reaching the logger while the Info
  // record still passes; Trace is restored so later tests see debug output.
  log::set_max_level(log::LevelFilter::Info);
  dbg_decoder("dropped below the maximum level");
  log::info("orvo_test", "kept {}", 1);
  log::set_max_level(log::LevelFilter::Trace);

  auto records = capture().take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "CONNECTION");
  EXPECT_EQ(records[0].message, "handshake with 10.0.0.2");
  EXPECT_EQ(records[1].target, "SERVER GFX");
  EXPECT_EQ(records[2].message, "kept 1");
  // set_logger succeeds only once per process, and capture() has already used that slot.
  EXPECT_FALSE(log::set_logger(std::make_unique<CaptureLogger>())) << "a second logger must be refused";
}

// Dialog merging depends on the one process-wide "last dialog" text, so the whole sequence runs in
// one test, starting from the fresh state.
TEST_F(Logging, RepeatedErrorsRaiseOneDialog) {
  show_e("");  // equals the initial stored text: logged, no dialog
  EXPECT_TRUE(sink_->settle().empty());

  // Against the stored last text: A shows, the repeated A does not, B shows, and the first context
  // A shows because it differs from B. The empty text then shows because it differs from A. That
  // gives four dialogs from these six calls.
  show_e("A");
  show_e("A");
  show_e("B");
  show_e(Error("A").context("first"));
  show_e(Error("A").context("second"));  // same plain text as the one before
  show_e("");
  // Detached dialogs may show in any order.
  auto dialogs = sink_->settle();
  EXPECT_EQ(descriptions(dialogs), (std::multiset<std::string>{"A", "B", "A", ""}));
  for (std::size_t i = 0; i < dialogs.size(); ++i) {
    EXPECT_EQ(dialogs[i].title, "Orvo error");
    EXPECT_EQ(dialogs[i].level, DialogLevel::Error);
    // Non-blocking dialogs are shown on a thread other than the caller's.
    EXPECT_NE(sink_->threads()[i], std::this_thread::get_id());
  }

  auto records = capture().take();
  ASSERT_EQ(records.size(), 7u);  // every call logs, dialog or not
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Error);
    EXPECT_EQ(r.target, "orvo_common::logging");
  }
  EXPECT_EQ(records[4].message, "A");  // the plain form, without the context chain

  // show_err passes a success value through; on failure it logs and shows the error and returns a
  // result that tests false. C differs from the stored empty text, so it shows.
  EXPECT_EQ(show_err(Result<int>(5)), 5);
  EXPECT_FALSE(show_err(Result<int>(std::unexpected(Error("C")))));
  EXPECT_TRUE(show_err(Result<void>()));
  show_e_block("D", true);  // shown in this thread, before returning
  EXPECT_EQ(sink_->threads().back(), std::this_thread::get_id());
  EXPECT_EQ(descriptions(sink_->settle()), (std::multiset<std::string>{"C", "D"}));
}

TEST_F(Logging, ConcurrentEqualErrorsRaiseOneDialog) {
  std::vector<std::thread> threads;
  // Eight threads report the same text at once; all eight calls log but only one dialog is raised.
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { show_e("link lost"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sink_->settle().size(), 1u);
  EXPECT_EQ(capture().take().size(), 8u);
}

// A dialog that stays open until the test closes it.
class GateSink final : public DialogSink {
 public:
  // Blocks the showing thread until close_all, counting each opening so the test can wait for it.
  void show(const Dialog&) override {
    std::unique_lock lock(mutex_);
    ++opened_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_; });
  }
  void wait_opened(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_ >= n; });
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
  bool closed_ = false;
};

TEST_F(Logging, BlockingDialogHoldsOtherCallersBackUntilClosed) {
  auto gate = std::make_shared<GateSink>();
  set_dialog_sink(gate);
  // A blocking show runs in its caller's thread, so the gate holds this thread inside show until
  // closed.
  std::thread blocking([] { show_e_block("disk full", true); });
  gate->wait_opened(1);
  std::atomic<bool> returned{false};
  std::thread other([&] {
    // This non-blocking error must not return while the blocking dialog is open.
    show_e("port in use");
    returned = true;
  });
  // The other caller logs its record before it waits for the open dialog.
  capture().wait_for("port in use");
  EXPECT_FALSE(returned.load()) << "show_e returned while a blocking dialog was open";
  // Closing the gate lets the blocking call return and releases the other caller; its own dialog
  // also goes to the gate, which now returns at once because closed_ stays true.
  gate->close_all();
  blocking.join();
  other.join();
  EXPECT_TRUE(returned.load());
  sink_->settle();  // waits for the detached dialog of "port in use"
}

int panic_line = 0;
void fail_deep_inside() {
  // __LINE__ + 1 is the line of the panic call, which the report must name as its location.
  panic_line = __LINE__ + 1;
  panic("encoder state is corrupt");
}

TEST_F(Logging, PanicReportWithStackTrace) {
  // Before the hook: the default report on standard error, no record, no dialog.
  ::testing::internal::CaptureStderr();
  // Without the hook, panic writes the default report to standard error and throws Panic, with
  // nothing logged and no dialog.
  EXPECT_THROW(fail_deep_inside(), Panic);
  const std::string plain = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(plain.find("panicked at "), std::string::npos) << plain;
  EXPECT_TRUE(capture().take().empty());
  EXPECT_TRUE(sink_->settle().empty());

  set_panic_hook();
  std::vector<std::string> descriptions;
  // Panic is still thrown with the hook set, so each call is caught here and its what() holds the
  // full description.
  for (int i = 0; i < 2; ++i) {
    try {
      fail_deep_inside();
      ADD_FAILURE() << "panic returned";
    } catch (const Panic& p) {
      descriptions.push_back(p.what());
    }
  }
  ASSERT_EQ(descriptions.size(), 2u);
  const std::string& description = descriptions[0];
  // The description starts with "panicked at file:line:" and ends with the message after a
  // newline; the column between them is not pinned.
  const std::string location =
      std::string("panicked at ") + __FILE__ + ":" + std::to_string(panic_line) + ":";
  EXPECT_TRUE(description.starts_with(location)) << description;
  EXPECT_TRUE(description.ends_with(":\nencoder state is corrupt")) << description;

  auto records = capture().take();
  ASSERT_EQ(records.size(), 2u);
  const auto& message = records[0].message;
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "orvo_common::logging");
  // The logged record wraps the description in a header and appends the backtrace, which must name
  // the panicking function.
  EXPECT_TRUE(message.starts_with("Orvo panicked: What happened:\n" + description + "\n\nBacktrace:\n"))
      << message;
  EXPECT_NE(message.find("fail_deep_inside"), std::string::npos)
      << "the trace names the functions: " << message;

  // Every panic raises its own dialog, without the trace.
  auto dialogs = sink_->settle();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.title, "Orvo panicked");
    EXPECT_EQ(d.description, description);
  }
}

TEST_F(Logging, UncaughtExceptionIsReportedAsPanic) {
  // EXPECT_DEATH runs the block in a child process. The exception escaping the worker thread
  // reaches the hook with no location, and the process dies. echo copies the logged report to
  // standard error, where the death test matches it.
  EXPECT_DEATH(
      {
        capture().echo = true;
        set_panic_hook();
        std::thread([] { throw std::runtime_error("worker gave up"); }).join();
      },
      "Orvo panicked: What happened:\npanicked at an unknown location:\nworker gave up\n\nBacktrace:\n");
}

}  // namespace
