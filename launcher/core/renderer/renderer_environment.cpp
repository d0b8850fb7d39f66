#include "core/renderer/renderer_environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <future>
#include <thread>

#include "core/base/command_output.hpp"
#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/download/artifact_downloader.hpp"
#include "core/download/pinned_artifact.hpp"
#include "core/environment/development_configuration.hpp"
#include "orvo/common/process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kMarkerContent[] = "Game-Porting-Toolkit-3.0-3";
constexpr char kUpdateStamp[] = ".update-timestamp";
constexpr auto kUpdatePoll = 200ms;
constexpr auto kPoll = 100ms;
// SIGTERM's grace before SIGKILL, and how long killed processes may take to go.
constexpr auto kTerminationGrace = 2s;
constexpr auto kEndLimit = 10s;
// The stop step's own bound: a server that does not end is killed with the rest.
constexpr auto kStopLimit = 30s;

LauncherError startError(const orvo::Error& error) {
  return InstallationError::message(QString::fromStdString(error.to_string()));
}

// The log, created when missing, for appending; its descriptor closes with the object.
class LogFile {
 public:
  static Result<LogFile> open(const fs::path& path) {
    // Appended to in place: a hard link there would carry the output into a file elsewhere.
    const auto fd = openOwnFileInPlace(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!fd) return fail(fd.error());
    return LogFile(*fd);
  }
  LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LogFile& operator=(LogFile&&) = delete;
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_;
};

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Ends everything of a program: SIGTERM, up to 2 seconds for it to go, then SIGKILL, and waits for
// the last of it.
void endEverything(orvo::ContainedProcess& child) {
  (void)child.signal_all(SIGTERM);
  for (auto waited = 0ms; waited < kTerminationGrace && child.anything_running(); waited += kPoll)
    std::this_thread::sleep_for(kPoll);
  (void)child.kill_all();
  (void)child.wait_all(kEndLimit);
}

enum class Ending { ended, stopped, timedOut };

// Waits for the program's end, the stop or the limit, looking every `period`. What the program
// left, or the program itself when it did not end, is ended with everything it started.
Ending waitForEnd(orvo::ContainedProcess& child, std::chrono::milliseconds limit, const std::stop_token& stop,
                  std::chrono::milliseconds period = kPoll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Ending ending = Ending::ended;
  while (child.running()) {
    if (stop.stop_requested()) {
      ending = Ending::stopped;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ending = Ending::timedOut;
      break;
    }
    std::this_thread::sleep_for(period);
  }
  if (child.anything_running()) endEverything(child);
  return ending;
}

// "code 2", or the signal that ended the program: "ended by SIGKILL, signal 9".
QString howProgramEnded(const orvo::ExitStatus& status) {
  if (status.exit_code) return QStringLiteral("code %1").arg(*status.exit_code);
  return QString::fromStdString(endedBySignal(status.signal));
}

}  // namespace

RendererEnvironment::RendererEnvironment(fs::path root, RendererEnvironmentTexts texts, std::stop_token stop)
    : root_(std::move(root)), texts_(std::move(texts)), stop_(std::move(stop)) {}

Result<void> RendererEnvironment::removeLeftovers(std::initializer_list<std::string_view> prefixes) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_, ec)) {
    const std::string name = entry.path().filename().string();
    for (const std::string_view prefix : prefixes) {
      // Exactly a prefix and a UUID: nothing of the user's matches by chance.
      if (!name.starts_with(prefix) || !isUuidText(std::string_view(name).substr(prefix.size()))) continue;
      std::error_code removed;
      fs::remove_all(entry.path(), removed);
      if (removed) return fail(LauncherError::system(removed, "remove", entry.path()));
    }
  }
  return {};
}

Result<void> RendererEnvironment::command(const fs::path& program, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit) const {
  auto log = LogFile::open(this->log());
  if (!log) return fail(log.error());
  orvo::StartOptions options;
  options.output_fd = log->fd();
  auto child = orvo::ContainedProcess::start(program, arguments, options);
  if (!child) return fail(startError(child.error()));
  const Ending ending = waitForEnd(*child, limit, stop_);
  if (ending == Ending::stopped) return fail(LauncherError::cancelled());
  if (ending == Ending::timedOut) return fail(texts_.tookTooLong);
  const auto status = child->poll();
  if (!status || !*status) return fail(startError(status ? orvo::Error("no exit status") : status.error()));
  if (!(*status)->success()) return fail(texts_.commandFailed.arg(howProgramEnded(**status)));
  return {};
}

Result<void> RendererEnvironment::initializePrefix(const DevelopmentConfiguration& configuration,
                                                   std::chrono::milliseconds updateLimit) const {
  auto log = LogFile::open(this->log());
  if (!log) return fail(log.error());
  // A stamp of an earlier run never counts.
  const fs::path stamp = configuration.prefix() / kUpdateStamp;
  std::error_code ec;
  if (!fs::remove(stamp, ec) && ec) return fail(LauncherError::system(ec, "remove", stamp));

  orvo::StartOptions options;
  options.output_fd = log->fd();
  // The configuration's values win over the launcher's own (WINEPREFIX above all).
  options.environment.set = configuration.wineEnvironment(VRGraphicsMode::performance);
  const std::vector<std::string> update{"wineboot", "-u"};
  auto wineboot = orvo::ContainedProcess::start(configuration.wine(), update, options);
  if (!wineboot) return fail(startError(wineboot.error()));
  // An update waiting for the user (an installer asking to restart) is left to the stop step.
  const auto deadline = std::chrono::steady_clock::now() + updateLimit;
  while (wineboot->running() && std::chrono::steady_clock::now() < deadline && !stop_.stop_requested())
    std::this_thread::sleep_for(kUpdatePoll);

  // The stop step also ends the update when it was stopped: the prefix's server ends every program
  // of the prefix, wherever it was started.
  const fs::path server = configuration.wine().parent_path() / "wineserver";
  const std::vector<std::string> stopArguments{"-k"};
  auto wineserver = orvo::ContainedProcess::start(server, stopArguments, options);
  if (wineserver) (void)waitForEnd(*wineserver, kStopLimit, {});
  // What the update left (its server among it) ends with it.
  (void)waitForEnd(*wineboot, kTerminationGrace, {});
  if (!wineserver) return fail(startError(wineserver.error()));
  // A program of the update that was still starting when the server went brings a server back,
  // which no keeper here may hold. The next Windows program of the prefix (a VR session's game)
  // must not start while it still closes the desktop: it would find none. Waited for as a
  // session's end waits, once nothing of the update is left to keep it.
  const std::vector<std::string> waitArguments{"-w"};
  if (auto waiting = orvo::ContainedProcess::start(server, waitArguments, options))
    (void)waitForEnd(*waiting, kStopLimit, {});
  if (stop_.stop_requested()) return fail(LauncherError::cancelled());

  if (!entryExists(stamp)) return fail(texts_.notInitialized);
  return {};
}

Result<void> RendererEnvironment::installRenderer(const Progress& progress) const {
  progress(texts_.downloading);
  const PinnedArtifact artifact = PinnedArtifact::appleRenderer();
  std::promise<Result<fs::path>> arrived;
  auto download = ArtifactDownloader::start(
      artifact, root_, {}, [&arrived](Result<fs::path> outcome) { arrived.set_value(std::move(outcome)); },
      ArtifactDownloader::Check::sizeLimit);
  const Result<fs::path> archive = arrived.get_future().get();
  download.reset();
  if (!archive) {
    if (ArtifactDownloader::invalidResponse(archive.error())) return fail(texts_.downloadFailed);
    return fail(archive.error());
  }
  const auto digest = sha256OfFile(*archive);
  if (!digest) return fail(digest.error());
  // The archive stays for a look; the next run replaces it.
  if (*digest != artifact.sha256) return fail(texts_.checksumMismatch);

  progress(texts_.extracting);
  const fs::path unpack = root_ / (texts_.unpackFolderPrefix + newUuidText());
  if (auto made = createFolders(unpack); !made) return made;
  auto extracted = [&]() -> Result<void> {
    if (auto untarred = command(platform::toolProgram(platform::Tool::Tar),
                                {"-xJf", archive->string(), "-C", unpack.string()}, kExtractionLimit);
        !untarred)
      return untarred;
    if (!isExecutableFile(unpack / kRendererWine64) || !fileExists(unpack / kRendererD3DMetal))
      return fail(texts_.incomplete);
    const fs::path engine = root_ / "AppleEngine";
    std::error_code ec;
    if (entryExists(engine) && fs::remove_all(engine, ec) == static_cast<std::uintmax_t>(-1))
      return fail(LauncherError::system(ec, "remove", engine));
    fs::rename(unpack, engine, ec);
    if (ec) return fail(LauncherError::system(ec, "move", unpack));
    return {};
  }();
  if (!extracted) {
    std::error_code ignored;
    fs::remove_all(unpack, ignored);
    return extracted;
  }
  std::error_code ec;
  if (!fs::remove(*archive, ec) && ec) return fail(LauncherError::system(ec, "remove", *archive));
  return {};
}

Result<void> RendererEnvironment::copyFolder(const fs::path& source, const fs::path& destination,
                                             std::string_view temporaryPrefix) const {
  const fs::path parent = destination.parent_path();
  if (auto made = createFolders(parent); !made) return made;
  const fs::path copy = parent / (std::string(temporaryPrefix) + newUuidText());
  const auto clone = platform::cloneCopy(source, copy);
  auto copied = command(clone.program, clone.arguments, kCopyLimit);
  if (copied) {
    std::error_code ec;
    fs::rename(copy, destination, ec);
    if (ec) copied = fail(LauncherError::system(ec, "move", copy));
  }
  if (!copied) {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
  }
  return copied;
}

bool RendererEnvironment::initialized(const fs::path& prefix) {
  return entryExists(prefix / kRendererMarker);
}

Result<void> RendererEnvironment::markInitialized(const fs::path& prefix) {
  return writeAtomically(prefix / kRendererMarker, kMarkerContent, kSharedFile);
}

Result<void> RendererEnvironment::placeRuntimeFiles(const fs::path& engine, const fs::path& prefix) {
  for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json"}) {
    const auto content = readWholeFile(engine / name);
    if (!content) return fail(content.error());
    if (auto written = writeAtomically(prefix / "drive_c" / name, *content, kSharedFile); !written)
      return written;
  }
  return {};
}

}  // namespace kyv::launcher
