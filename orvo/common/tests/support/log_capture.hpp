#pragma once

// The test process's logger: keeps every record so that a test can look at what was logged. Tests
// of engine modules include it from orvo/common/tests/support.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvo/common/log.hpp"

namespace orvo::testing {

struct LoggedRecord {
  log::Level level;
  std::string target;
  std::string message;
  friend bool operator==(const LoggedRecord&, const LoggedRecord&) = default;
};

class LogCapture final : public log::Logger {
 public:
  // The one capture of the process, installed on first use with every level passing.
  static LogCapture& get() {
    static LogCapture* capture = [] {
      auto owned = std::make_unique<LogCapture>();
      LogCapture* raw = owned.get();
      if (!log::set_logger(std::move(owned))) std::abort();
      log::set_max_level(log::LevelFilter::Trace);
      return raw;
    }();
    return *capture;
  }

  void log(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }

  // The records logged since the last call.
  std::vector<LoggedRecord> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }

  // The messages logged since the last call.
  std::vector<std::string> take_messages() {
    std::vector<std::string> out;
    for (auto& r : take()) out.push_back(std::move(r.message));
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedRecord> records_;
};

}  // namespace orvo::testing
