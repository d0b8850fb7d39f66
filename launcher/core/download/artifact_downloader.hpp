#pragma once

// The one downloader of pinned files. Only HTTPS addresses on a fixed list of hosts, every redirect
// checked against it, nothing larger than the pin, size and digest verified before the file gets
// its name in the target folder. An interrupted download leaves "<name>.partial" (the body so far)
// and "<name>.resume" (0600: the address, the server's validator, the bytes received), and the next
// fetch asks the server for the rest.

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/launcher_error.hpp"
#include "core/base/task.hpp"
#include "core/download/pinned_artifact.hpp"

namespace kyv::launcher {

// What a download may reach and how long it may take.
struct DownloadPolicy {
  // Host names compared whole.
  QStringList allowedHosts;
  // Trusted besides the system's certificate authorities.
  QList<QSslCertificate> trustedCertificates;
  // A transfer that receives nothing for this long fails; so does one that lasts longer in all.
  std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds overallTimeout = std::chrono::seconds(1800);

  // The public download hosts of the pinned files and the system's authorities.
  static DownloadPolicy standard();
};

// The policy in force: the standard one, or a test's.
DownloadPolicy currentDownloadPolicy();

// Tests download from their own server for as long as the object lives.
class DownloadPolicyOverride {
 public:
  explicit DownloadPolicyOverride(DownloadPolicy policy);
  ~DownloadPolicyOverride();
  DownloadPolicyOverride(const DownloadPolicyOverride&) = delete;
  DownloadPolicyOverride& operator=(const DownloadPolicyOverride&) = delete;

 private:
  std::optional<DownloadPolicy> previous_;
};

struct DownloadControl;

// One running download on a thread of its own. Destroying it waits for that thread to end.
class DownloadCancellation {
 public:
  ~DownloadCancellation();
  DownloadCancellation(const DownloadCancellation&) = delete;
  DownloadCancellation& operator=(const DownloadCancellation&) = delete;

  // Stops the transfer (any thread; also before it began), keeping what arrived for a resume.
  void cancel();
  // Waits until the download has ended (not from its own callbacks).
  void wait();

 private:
  friend class ArtifactDownloader;
  DownloadCancellation() = default;
  std::shared_ptr<DownloadControl> control_;
  std::thread thread_;
};

class ArtifactDownloader {
 public:
  using Progress = std::function<void(double)>;

  // What a finished transfer must pass before it gets its name: the pin's size and digest; or, for
  // a caller that judges the digest itself and keeps a file that fails it, the pin's size only as
  // the most that is received. Then a file already there is not reused but replaced.
  enum class Check { sizeAndDigest, sizeLimit };

  // The verified file "<folder>/<name>": a verified copy already there is returned without any
  // transfer (a copy that fails the check fails the fetch and stays). `progress` (bytes so far over
  // the pinned size, at most 1) runs on the main thread. Awaited in a task: cancelling the task
  // stops the transfer with the cancellation error.
  static Task<Result<std::filesystem::path>> fetch(PinnedArtifact artifact, std::filesystem::path folder,
                                                   Progress progress);

  // The same from any thread: the download runs on a thread of its own, where `progress` and then
  // `done` (once) are called.
  static std::unique_ptr<DownloadCancellation> start(PinnedArtifact artifact, std::filesystem::path folder,
                                                     Progress progress,
                                                     std::function<void(Result<std::filesystem::path>)> done,
                                                     Check check = Check::sizeAndDigest);

  // Whether a fetch failed because the server's answer was not the file: a status other than 200 or
  // 206, or a redirect to an address that is not allowed.
  static bool invalidResponse(const LauncherError& error);

  // An HTTPS address without user or password, on port 443, on an allowed host.
  static bool validDownloadURL(const QUrl& url);
  // The address allowed, the name a plain file name other than "." and "..", pinned size and digest.
  static bool validManifest(const PinnedArtifact& artifact);
};

}  // namespace kyv::launcher
