// The setup runner: every outside program of a setup step, with its log, deadline and live output.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "core/base/command_output.hpp"
#include "core/base/files.hpp"
#include "core/base/uuid_text.hpp"
#include "core/environment/wine_server.hpp"
#include "core/installation/command_log.hpp"
#include "core/installation/setup_controller.hpp"
#include "orvo/common/process.hpp"
#include "orvo/text/utf8.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollPeriod = 100ms;
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kOutputCharacters = 4096;
// Waits of one poll period after SIGTERM before SIGKILL.
constexpr int kTerminationWaits = 20;
// How long the killed processes may take to go, and the output's last writers to close it.
constexpr auto kEndLimit = 10s;
constexpr auto kOutputLimit = 5s;

const QString kTookTooLong = QStringLiteral("Setup took too long. Check the setup log and retry.");

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "exit code 3", or the signal that ended the program: "ended by SIGKILL, signal 9".
QString howItEnded(const orvo::ExitStatus& status) {
  if (status.exit_code) return QStringLiteral("exit code %1").arg(*status.exit_code);
  return fromUtf8(endedBySignal(status.signal));
}

// What the runner makes of a finished log, off the main thread.
struct FinishedLog {
  // This command's output, cleaned (`asWritten`: as written), or why it could not be read back.
  Result<std::string> output;
  // The last characters of the cleaned output, for the view and a failure's sentence.
  std::string shown;
};

// The whole log through one descriptor, held open until the cleaned text has replaced it (so
// the read-back is one stretch of work on the log, on its worker thread).
class LogReader {
 public:
  explicit LogReader(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~LogReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  Result<std::string> readAll(const fs::path& path, std::size_t limit) const {
    if (fd_ < 0) return fail(LauncherError::system({errno, std::generic_category()}, "read", path));
    std::string text;
    char piece[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(LauncherError::system({errno, std::generic_category()}, "read", path));
      if (n == 0) return text;
      text.append(piece, static_cast<std::size_t>(n));
      if (text.size() > limit)
        return fail(LauncherError::system(std::make_error_code(std::errc::file_too_large), "read", path));
    }
  }

 private:
  int fd_;
};

// Waits for the output's end, then replaces this command's part of the log by its cleaned text.
// Bounded: the log holds at most CommandLog's head and tail.
FinishedLog finishLog(CommandLog& log, const fs::path& path, bool asWritten) {
  FinishedLog finished{fail(QString()), {}};
  if (auto ended = log.finish(kOutputLimit); !ended) {
    finished.output = fail(ended.error());
    return finished;
  }
  const LogReader reader(path);
  auto whole = reader.readAll(path, CommandLog::kHeadBytes + 2 * CommandLog::kKeptTailBytes + log.start());
  if (!whole) {
    finished.output = fail(whole.error());
    return finished;
  }
  const std::string before = whole->substr(0, std::min<std::size_t>(whole->size(), log.start()));
  const std::string written = orvo::utf8_lossy(std::string_view(*whole).substr(before.size()));
  const std::string cleaned = userFacingCommandOutput(written);
  const std::string separator = before.empty() || cleaned.empty() ? "" : "\n";
  if (auto saved = writeAtomically(path, before + separator + cleaned, kPrivateFile); !saved) {
    finished.output = fail(saved.error());
    return finished;
  }
  finished.shown = lastCharacters(cleaned, kOutputCharacters);
  finished.output = asWritten ? written : cleaned;
  return finished;
}

}  // namespace

Task<Result<QString>> SetupController::command(fs::path program, std::vector<std::string> arguments,
                                               std::map<std::string, std::string> environment,
                                               std::chrono::milliseconds timeout,
                                               std::optional<fs::path> directory,
                                               std::set<int> acceptedExitCodes) {
  co_return co_await runCommand(std::move(program), std::move(arguments), std::move(environment), timeout,
                                std::move(directory), std::move(acceptedExitCodes), CommandText::cleaned,
                                std::nullopt);
}

Task<Result<QString>> SetupController::runCommand(fs::path program, std::vector<std::string> arguments,
                                                  std::map<std::string, std::string> environment,
                                                  std::chrono::milliseconds timeout,
                                                  std::optional<fs::path> directory,
                                                  std::set<int> acceptedExitCodes, CommandText text,
                                                  std::optional<fs::path> sharedLog) {
  const fs::path logPath =
      sharedLog ? *sharedLog : layout_.root() / ("setup-command-" + newUuidText() + ".log");
  setLatestCommandLog(logPath);
  setCommandOutput(QString());
  setCommandElapsed(0);

  auto opened = CommandLog::open(logPath, sharedLog.has_value());
  if (!opened) co_return fail(opened.error());
  // Shared with the worker that finishes it: the task may end (cancelled) before the worker.
  std::shared_ptr<CommandLog> log = std::move(*opened);
  orvo::StartOptions options;
  options.output_fd = log->programOutput();
  options.environment.set = environment;
  if (directory) options.working_directory = *directory;
  // The program and everything it starts (wine, an installer under a shell, a daemon that left
  // the group) can be ended together.
  auto child = orvo::ContainedProcess::start(program, arguments, options);
  log->programStarted();
  if (!child) {
    (void)log->finish(kOutputLimit);
    co_return fail(InstallationError::message(QString::fromStdString(child.error().to_string())));
  }

  const auto cancellation = co_await currentCancellation();
  const auto started = clock_();
  const auto deadline = started + timeout;
  std::optional<LauncherError> stopped;
  std::optional<orvo::ExitStatus> status;
  for (;;) {
    auto polled = child->poll();
    if (!polled) {
      stopped = InstallationError::message(QString::fromStdString(polled.error().to_string()));
      break;
    }
    if (*polled) {
      status = **polled;
      break;
    }
    if (cancellation && cancellation->cancelled()) {
      stopped = LauncherError::cancelled();
      break;
    }
    const auto now = clock_();
    if (now >= deadline) {
      stopped = InstallationError::message(kTookTooLong);
      break;
    }
    const int elapsed =
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
    if (elapsed != commandElapsed_) {
      setCommandElapsed(elapsed);
      // The tail may begin inside a character: that piece reads as U+FFFD.
      setCommandOutput(fromUtf8(userFacingCommandOutput(orvo::utf8_lossy(log->lastBytes(kTailBytes)))));
    }
    if (!co_await sleepFor(kPollPeriod)) {
      stopped = LauncherError::cancelled();
      break;
    }
  }

  const bool wine = environment.contains("WINEPREFIX");
  // What the command started under Wine may live on in its prefix. The server is the one the
  // command was told to use, else the one beside the program, else the installation's.
  auto endPrefixServer = [&]() -> Task<void> {
    std::vector<fs::path> wines{program, layout_.wine()};
    (void)co_await endWineServer(environment, std::move(wines));
  };
  // SIGTERM to everything, up to 2 seconds for `done`, then SIGKILL to whatever is left. The grace
  // is kept also when the task was cancelled: installers get their chance to stop.
  auto endEverything = [&](std::function<bool()> done) -> Task<void> {
    (void)child->signal_all(SIGTERM);
    for (int wait = 0; wait < kTerminationWaits && !done(); ++wait)
      co_await sleepFor(kPollPeriod, Sleep::Kind::uncancellable);
    (void)child->kill_all();
    const auto limit = std::chrono::steady_clock::now() + kEndLimit;
    while (child->anything_running() && std::chrono::steady_clock::now() < limit)
      co_await sleepFor(10ms, Sleep::Kind::uncancellable);
  };
  if (stopped) {
    co_await endEverything([&] { return !child->running(); });
    if (wine) co_await endPrefixServer();
  } else {
    // The program has ended. After a Wine program its prefix's server goes, and is waited for,
    // before the next program of the prefix can start: one started while the server still closes
    // the desktop finds none and cannot open a window. Also when nothing of the command runs any
    // more: the server it used may be one it did not start, or one that left the program's group
    // where the keeper cannot adopt it. The server is ended first (it saves the prefix's
    // registry), background children then as a stop ends them.
    if (wine) co_await endPrefixServer();
    if (child->anything_running()) co_await endEverything([&] { return !child->anything_running(); });
  }

  if (stopped) {
    // The log stays as the program wrote it.
    std::function<bool()> drain = [log] { return log->finish(kOutputLimit).has_value(); };
    auto drained = onWorkerThread(std::move(drain));
    (void)co_await drained;
    co_return fail(*stopped);
  }

  const bool asWritten = text == CommandText::asWritten;
  std::function<FinishedLog()> finish = [log, logPath, asWritten] {
    return finishLog(*log, logPath, asWritten);
  };
  auto finishing = onWorkerThread(std::move(finish));
  FinishedLog finished = co_await finishing;
  if (!finished.output) co_return fail(finished.output.error());
  setCommandOutput(fromUtf8(finished.shown));

  if (acceptedExitCodes.contains(status->code())) co_return fromUtf8(*finished.output);
  // The end of the output only: the whole log stays in its file, and the sentence is saved as the
  // record's failure.
  co_return fail(QStringLiteral("Setup command failed: %1 (%2).\n%3")
                     .arg(fromUtf8(commandLabel(program.string(), arguments)), howItEnded(*status),
                          finished.shown.empty()
                              ? QStringLiteral("No additional error details were reported.")
                              : fromUtf8(finished.shown)));
}

}  // namespace kyv::launcher
