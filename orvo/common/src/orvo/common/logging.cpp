/*
 * Maps between the log facade's levels and the engine's severities, decides from a record's target
 * whether a debug group keeps it, raises error dialogs while skipping an immediate repeat of the
 * same text, and builds the panic report. Every panic goes through run_panic_hook, which writes
 * one line to standard error until set_panic_hook turns on the engine report and installs a
 * terminate handler. That handler recognises a Panic that escaped, because panic already reported
 * it before throwing. The last dialog text is state shared between threads, guarded by its own
 * mutex.
 */
#include "orvo/common/logging.hpp"

#include "orvo/record/define.hpp"

#include <atomic>
#include <boost/stacktrace.hpp>
#include <cstdio>
#include <exception>
#include <mutex>

#include "orvo/common/dialog.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/logging.def"
#define ORVO_SECTION_NAME logging
#include "orvo/record/define_section.hpp"

namespace {

struct GroupLabel {
  std::string_view label;
  bool DebugGroupsConfig::*flag;
};

// Expanded from ORVO_DEBUG_GROUPS, so the entries follow that list's order; group_flag scans them
// linearly and matches whole labels only.
constexpr GroupLabel kGroups[] = {
#define ORVO_DEBUG_GROUP_ENTRY_(X, flag, NAME, label) {label, &DebugGroupsConfig::flag},
    ORVO_DEBUG_GROUPS(ORVO_DEBUG_GROUP_ENTRY_, _)};

// The flag of the group whose label is exactly `target`, or null for a target that is no label.
bool DebugGroupsConfig::*group_flag(std::string_view target) {
  for (const auto& group : kGroups) {
    if (group.label == target) return group.flag;
  }
  return nullptr;
}

// The text of the last error dialog raised (not of the last error logged).
struct LastMessageboxError {
  std::mutex mutex;
  std::string text;
};
// A function-local static, built on first use whatever order the files' statics are initialised
// in.
LastMessageboxError& LAST_MESSAGEBOX_ERROR() {
  static LastMessageboxError last;
  return last;
}

// Set once by set_panic_hook and never cleared; read on every panic to choose the report.
std::atomic<bool> g_engine_panic_hook{false};

// The engine's panic report, in the panicking thread; takes no lock of its own.
void report_panic(const std::string& description) {
  const auto trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  const std::string report = "What happened:\n" + description + "\n\nBacktrace:\n" + trace;
  // The log record gets the backtrace; the dialog below gets only the description.
  log::write(log::Level::Error, LOGGING_TARGET, "Orvo panicked: " + report);
  // Every panic raises its own dialog; repeats are not merged as error dialogs are.
  show_dialog_detached(Dialog{"Orvo panicked", description, DialogLevel::Error});
}

void run_panic_hook(const std::string& description) {
  if (g_engine_panic_hook.load()) {
    report_panic(description);
  } else {
    std::fprintf(stderr, "thread %s\n", description.c_str());
  }
}

[[noreturn]] void on_terminate() {
  std::string description = "panicked at an unknown location";
  // When terminate is reached with no current exception, the "unknown location" text stays.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic&) {
      description.clear();  // already reported where it was raised
    } catch (const std::exception& e) {
      description += std::string(":\n") + e.what();
    } catch (...) {
    }
  }
  // Any exception other than Panic is reported here: a std::runtime_error("boom") gives "panicked
  // at an unknown location:\nboom".
  if (!description.empty()) run_panic_hook(description);
  std::abort();  // the report above replaces the runtime's own "terminate called" text
}

}  // namespace

// Debug and Trace both end at the return after the switch, so Trace becomes Debug, and
// into_log_level gives it back as Debug.
LogSeverity from_log_level(log::Level level) {
  switch (level) {
    case log::Level::Error:
      return LogSeverity::Error;
    case log::Level::Warn:
      return LogSeverity::Warning;
    case log::Level::Info:
      return LogSeverity::Info;
    case log::Level::Debug:
    case log::Level::Trace:
      break;
  }
  return LogSeverity::Debug;
}

log::Level into_log_level(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::Debug:
      break;
    case LogSeverity::Info:
      return log::Level::Info;
    case LogSeverity::Warning:
      return log::Level::Warn;
    case LogSeverity::Error:
      return log::Level::Error;
  }
  return log::Level::Debug;
}

// A target that is no group's label passes here, while is_enabled_debug_group refuses it, so
// ordinary debug records are kept and only group records depend on their flag.
bool filter_debug_groups(std::string_view target, const DebugGroupsConfig& groups) {
  const auto flag = group_flag(target);
  return flag ? groups.*flag : true;
}

bool is_enabled_debug_group(std::string_view target, const DebugGroupsConfig& groups) {
  const auto flag = group_flag(target);
  return flag ? groups.*flag : false;
}

void show_e_block(std::string_view text, bool blocking) {
  log::write(log::Level::Error, LOGGING_TARGET, text);
  auto& last = LAST_MESSAGEBOX_ERROR();
  std::lock_guard lock(last.mutex);
  // The record above is written before this check, so a repeated error still reaches the log each
  // time; only its dialog is skipped.
  if (last.text == text) return;
  Dialog dialog{"Orvo error", std::string(text), DialogLevel::Error};
  if (blocking) {
    show_dialog(dialog);
  } else {
    show_dialog_detached(std::move(dialog));
  }
  // Stored only after the dialog is raised: the same text is skipped again until a different one
  // has been shown.
  last.text = text;
}

std::string panic_description(const std::source_location& location,
                              const std::optional<std::string>& message) {
  // For example, "panicked at src/a.cpp:12:5", and with the message "x", "panicked at
  // src/a.cpp:12:5:\nx".
  std::string out = "panicked at " + std::string(location.file_name()) + ":" +
                    std::to_string(location.line()) + ":" + std::to_string(location.column());
  if (message) out += ":\n" + *message;
  return out;
}

void panic(std::string message, std::source_location location) {
  const std::string description = panic_description(location, message);
  // The report is made before the throw, so it happens even when the Panic is caught later;
  // on_terminate skips Panic so it is not reported twice.
  run_panic_hook(description);
  throw Panic(description);
}

void set_panic_hook() {
  // exchange installs the terminate handler only on the first call, however often or from how many
  // threads this is called.
  if (!g_engine_panic_hook.exchange(true)) std::set_terminate(on_terminate);
}

}  // namespace orvo
