/*
 * Holds the process's single logger and its level filter in atomics and routes records to that
 * logger. Until set_logger runs, write drops records, while write_kept stores up to
 * KEPT_RECORDS_LIMIT of them. set_logger hands the stored records to the new logger. A mutex
 * orders kept writes against the installation.
 */
#include "orvo/common/log.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::log {

namespace {

std::atomic<Logger*> g_logger{nullptr};
// Off until set_max_level is called, so nothing is written before then.
std::atomic<LevelFilter> g_max_level{LevelFilter::Off};

struct KeptRecord {
  Level level;
  std::string target;
  std::string message;
};

// Records written with `write_kept` before a logger was installed; the mutex also orders a kept
// write against the installation, so that a record is either kept and delivered, or written.
struct Kept {
  std::mutex mutex;
  std::vector<KeptRecord> records;
};

Kept& kept() {
  static auto* value = new Kept;  // never destroyed: records may come from threads at exit
  return *value;
}

}  // namespace

std::string_view to_string(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // Reached only for a value that matches none of the cases above.
  return "?";
}

Result<void> set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // Only the first call installs its logger. A later call fails, and its logger is destroyed when
  // the unique_ptr goes out of scope.
  if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
    return fail("a logger is already installed");
  // Released only after the exchange succeeded, so the failure path still owns and frees its
  // logger.
  Logger* installed = logger.release();  // lives for the rest of the process
  std::vector<KeptRecord> waiting;
  {
    std::lock_guard lock(kept().mutex);
    // The pointer is already set, so any write_kept from now on writes directly. The records taken
    // here are handed to the logger after the lock is released.
    waiting.swap(kept().records);
  }
  // The stored records go straight to the logger, without the max_level check that write applies.
  for (const KeptRecord& r : waiting) installed->log(Record{r.level, r.target, r.message});
  return {};
}

bool has_logger() {
  return g_logger.load(std::memory_order_acquire) != nullptr;
}

void set_max_level(LevelFilter filter) {
  g_max_level.store(filter, std::memory_order_relaxed);
}

LevelFilter max_level() {
  return g_max_level.load(std::memory_order_relaxed);
}

// A level passes when its number is at most the filter's number and a logger is installed.
bool enabled(Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level()) &&
         g_logger.load(std::memory_order_acquire) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  g_logger.load(std::memory_order_acquire)->log(Record{level, target, message});
}

void write_kept(Level level, std::string_view target, std::string_view message) {
  {
    std::lock_guard lock(kept().mutex);
    if (g_logger.load(std::memory_order_acquire) == nullptr) {
      // Once the limit is reached, further records are dropped without notice.
      if (kept().records.size() < KEPT_RECORDS_LIMIT)
        kept().records.push_back({level, std::string(target), std::string(message)});
      return;
    }
  }
  // Outside the lock, and still subject to the level filter.
  write(level, target, message);
}

void publish_event(std::string_view target, std::string_view event_json) {
  if (!enabled(Level::Info)) return;
  // This path alone sets the record's trailing flag to true.
  g_logger.load(std::memory_order_acquire)->log(Record{Level::Info, target, event_json, true});
}

}  // namespace orvo::log
