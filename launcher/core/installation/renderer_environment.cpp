/*
 * Prepares the renderer side of the Windows environment. installRenderer downloads the pinned
 * renderer archive, checks its SHA-256, unpacks it with tar into a uniquely named folder and
 * renames that folder to AppleEngine. initializePrefix runs "wineboot -u" in the configured
 * prefix, stops its server with "wineserver -k" and judges success by the update stamp alone.
 * copyFolder clone-copies into a temporary sibling before renaming it into place, and
 * markInitialized, initialized and placeRuntimeFiles handle files inside a prefix. Output from
 * every outside program is appended to the environment's log through a LogFile opened for that
 * call.
 */
#include "core/installation/renderer_environment.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/development_configuration.hpp"
#include "core/files.hpp"
#include "core/installation/artifact_downloader.hpp"
#include "core/installation/pinned_artifact.hpp"
#include "core/platform.hpp"
#include "core/uuid_text.hpp"
#include "orvo/common/process.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Written by markInitialized; initialized tests only that the marker exists, never its content.
constexpr char kMarkerContent[] = "Game-Porting-Toolkit-3.0-3";
// Lives in the prefix; its presence after the update is the only test that the update worked.
constexpr char kUpdateStamp[] = ".update-timestamp";
// Used both while waiting for wineboot and while collecting it after the stop step, so with
// kCollectPolls the collection waits at most 10 × 200 ms = 2 s.
constexpr auto kUpdatePoll = 200ms;
// After the stop step the update has ended with its server; it is collected when it did.
constexpr int kCollectPolls = 10;

// Start and wait failures of child processes become installation messages carrying the library's
// own text.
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
  // Only the moved-to object keeps the descriptor, since the source's becomes -1, so it is closed
  // exactly once; assignment is deleted.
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

// symlink_status makes a dangling link count as present; an error reading the entry counts as
// absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

RendererEnvironment::RendererEnvironment(fs::path root, RendererEnvironmentTexts texts)
    : root_(std::move(root)), texts_(std::move(texts)) {}

// Each call opens the log afresh and waits for the child with no deadline; any code other than 0
// is a failure.
Result<void> RendererEnvironment::command(const fs::path& program,
                                          const std::vector<std::string>& arguments) const {
  auto log = LogFile::open(this->log());
  if (!log) return fail(log.error());
  orvo::StartOptions options;
  options.output_fd = log->fd();
  auto child = orvo::ChildProcess::start(program, arguments, options);
  if (!child) return fail(startError(child.error()));
  const auto status = child->wait();
  if (!status) return fail(startError(status.error()));
  // A program ended by a signal reports the signal's number.
  if (status->code() != 0) return fail(texts_.commandFailed.arg(status->code()));
  return {};
}

Result<void> RendererEnvironment::initializePrefix(const DevelopmentConfiguration& configuration,
                                                   std::chrono::milliseconds updateLimit) const {
  auto log = LogFile::open(this->log());
  if (!log) return fail(log.error());
  // A stamp of an earlier run never counts.
  const fs::path stamp = configuration.prefix() / kUpdateStamp;
  std::error_code ec;
  // Removing a missing stamp returns false with no error code, so only a real error fails here.
  if (!fs::remove(stamp, ec) && ec) return fail(LauncherError::system(ec, "remove", stamp));

  orvo::StartOptions options;
  options.output_fd = log->fd();
  // The configuration's values win over the launcher's own (WINEPREFIX above all).
  options.environment.set = configuration.wineEnvironment(VRGraphicsMode::performance);
  const std::vector<std::string> update{"wineboot", "-u"};
  auto wineboot = orvo::ChildProcess::start(configuration.wine(), update, options);
  if (!wineboot) return fail(startError(wineboot.error()));
  // An update waiting for the user (an installer asking to restart) is left to the stop step.
  const auto deadline = std::chrono::steady_clock::now() + updateLimit;
  // The wait ends at updateLimit even if wineboot still runs; the stop step then ends it.
  while (wineboot->running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kUpdatePoll);

  const std::vector<std::string> stop{"-k"};
  // The server program sits beside the wine program, e.g. ".../bin/wine" gives
  // ".../bin/wineserver"; its exit status is not looked at.
  auto wineserver =
      orvo::ChildProcess::start(configuration.wine().parent_path() / "wineserver", stop, options);
  if (!wineserver) return fail(startError(wineserver.error()));
  (void)wineserver->wait();
  for (int poll = 0; poll < kCollectPolls && wineboot->running(); ++poll)
    std::this_thread::sleep_for(kUpdatePoll);

  // wineboot's exit code is never read: the stamp decides.
  if (!entryExists(stamp)) return fail(texts_.notInitialized);
  return {};
}

Result<void> RendererEnvironment::installRenderer(const Progress& progress) const {
  progress(texts_.downloading);
  const PinnedArtifact artifact = PinnedArtifact::appleRenderer();
  // The callback fills this promise, and the calling thread blocks on its future until the
  // download reports.
  std::promise<Result<fs::path>> arrived;
  auto download = ArtifactDownloader::start(
      artifact, root_, {}, [&arrived](Result<fs::path> outcome) { arrived.set_value(std::move(outcome)); },
      ArtifactDownloader::Check::sizeLimit);
  const Result<fs::path> archive = arrived.get_future().get();
  // The downloader, whose callback refers to the promise, is released before the promise goes out
  // of scope.
  download.reset();
  if (!archive) {
    // An invalid response gets the texts' own sentence; every other error passes through
    // unchanged.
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
                                {"-xJf", archive->string(), "-C", unpack.string()});
        !untarred)
      return untarred;
    // The archive's contents are checked before AppleEngine is touched, so an incomplete archive
    // leaves the existing engine in place.
    if (!isExecutableFile(unpack / kRendererWine64) || !fileExists(unpack / kRendererD3DMetal))
      return fail(texts_.incomplete);
    const fs::path engine = root_ / "AppleEngine";
    std::error_code ec;
    // remove_all reports an error by returning (uintmax_t)-1.
    if (entryExists(engine) && fs::remove_all(engine, ec) == static_cast<std::uintmax_t>(-1))
      return fail(LauncherError::system(ec, "remove", engine));
    fs::rename(unpack, engine, ec);
    if (ec) return fail(LauncherError::system(ec, "move", unpack));
    return {};
  }();
  // On any failure the unpack folder goes, while the downloaded archive stays.
  if (!extracted) {
    std::error_code ignored;
    fs::remove_all(unpack, ignored);
    return extracted;
  }
  std::error_code ec;
  // The archive is deleted only after the engine has been moved into place.
  if (!fs::remove(*archive, ec) && ec) return fail(LauncherError::system(ec, "remove", *archive));
  return {};
}

Result<void> RendererEnvironment::copyFolder(const fs::path& source, const fs::path& destination,
                                             std::string_view temporaryPrefix) const {
  const fs::path parent = destination.parent_path();
  if (auto made = createFolders(parent); !made) return made;
  // The copy is made in the destination's own parent so that the final rename stays within one
  // folder.
  const fs::path copy = parent / (std::string(temporaryPrefix) + newUuidText());
  const auto clone = platform::cloneCopy(source, copy);
  auto copied = command(clone.program, clone.arguments);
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
  // Each file is read from the engine and written under drive_c; if the second fails, the first
  // stays written.
  for (const char* name : {"kyv_openxr.dll", "kyv_openxr.json"}) {
    const auto content = readWholeFile(engine / name);
    if (!content) return fail(content.error());
    if (auto written = writeAtomically(prefix / "drive_c" / name, *content, kSharedFile); !written)
      return written;
  }
  return {};
}

}  // namespace kyv::launcher
