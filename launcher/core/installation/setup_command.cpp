// The setup runner: every outside program of a setup step, with its log, deadline and live output.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "core/files.hpp"
#include "core/installation/command_output.hpp"
#include "core/installation/setup_controller.hpp"
#include "core/uuid_text.hpp"
#include "core/wine_server.hpp"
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

const QString kTookTooLong = QStringLiteral("Setup took too long. Check the setup log and retry.");

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The cleaned end of the log, or nothing when it cannot be read (the live view then stays as it was).
std::optional<QString> cleanedTail(const fs::path& log) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<QString> tail;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size >= 0) {
    const off_t from = size > off_t(kTailBytes) ? size - off_t(kTailBytes) : 0;
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), from);
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      // The tail may begin inside a character: that piece reads as U+FFFD.
      tail = fromUtf8(userFacingCommandOutput(orvo::utf8_lossy(bytes)));
    }
  }
  ::close(fd);
  return tail;
}

}  // namespace

Task<Result<QString>> SetupController::command(fs::path program, std::vector<std::string> arguments,
                                               std::map<std::string, std::string> environment,
                                               std::chrono::milliseconds timeout,
                                               std::optional<fs::path> directory,
                                               std::set<int> acceptedExitCodes) {
  const fs::path log = layout_.root() / ("setup-command-" + newUuidText() + ".log");
  setLatestCommandLog(log);
  setCommandOutput(QString());
  setCommandElapsed(0);

  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) co_return fail(LauncherError::system({errno, std::generic_category()}, "create", log));
  orvo::StartOptions options;
  options.output_fd = fd;
  options.environment.set = environment;
  if (directory) options.working_directory = *directory;
  // Everything the program starts (wine, an installer under a shell) can be signalled at once.
  options.own_process_group = true;
  auto child = orvo::ChildProcess::start(program, arguments, options);
  // The program writes through its own copy of the descriptor.
  ::close(fd);
  if (!child) co_return fail(InstallationError::message(QString::fromStdString(child.error().to_string())));

  const auto cancellation = co_await currentCancellation();
  const auto started = clock_();
  const auto deadline = started + timeout;
  std::optional<LauncherError> stopped;
  std::optional<orvo::ExitStatus> status;
  for (;;) {
    auto polled = child->poll();
    if (!polled)
      co_return fail(InstallationError::message(QString::fromStdString(polled.error().to_string())));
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
      if (auto tail = cleanedTail(log)) setCommandOutput(*tail);
    }
    if (!co_await sleepFor(kPollPeriod)) {
      stopped = LauncherError::cancelled();
      break;
    }
  }

  if (stopped) {
    (void)child->signal_group(SIGTERM);
    // The grace is kept also when the task was cancelled: installers get their chance to stop.
    for (int wait = 0; wait < kTerminationWaits && child->running(); ++wait)
      co_await sleepFor(kPollPeriod, Sleep::Kind::uncancellable);
    // Also what the program left running after its own end.
    (void)child->signal_group(SIGKILL);
    (void)child->wait();
    // What the command started under Wine may live on in its prefix. The server is the one the
    // command was told to use, else the one beside the program, else the installation's.
    if (environment.contains("WINEPREFIX")) {
      std::vector<fs::path> wines{program, layout_.wine()};
      (void)co_await endWineServer(environment, std::move(wines));
    }
    co_return fail(*stopped);
  }

  const auto raw = readWholeFile(log);
  if (!raw) co_return fail(raw.error());
  const std::string cleaned = userFacingCommandOutput(orvo::utf8_lossy(*raw));
  if (auto written = writeAtomically(log, cleaned, kPrivateFile); !written) co_return fail(written.error());
  const std::string shown = lastCharacters(cleaned, kOutputCharacters);
  setCommandOutput(fromUtf8(shown));

  if (acceptedExitCodes.contains(status->code())) co_return fromUtf8(cleaned);
  // The end of the output only: the whole log stays in its file, and the sentence is saved as the
  // record's failure.
  co_return fail(QStringLiteral("Setup command failed: %1 (exit code %2).\n%3")
                     .arg(fromUtf8(commandLabel(program.string(), arguments)),
                          QString::number(status->code()),
                          shown.empty() ? QStringLiteral("No additional error details were reported.")
                                        : fromUtf8(shown)));
}

}  // namespace kyv::launcher
