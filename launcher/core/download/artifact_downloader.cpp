#include "core/download/artifact_downloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <mutex>

#include "core/base/files.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

struct DownloadControl {
  std::mutex mutex;
  bool cancelled = false;
  // The transfer while it runs; cancel() reaches it through its thread's event loop.
  QObject* worker = nullptr;
  std::function<void()> stop;
};

namespace {

const QString kInvalidManifest = QStringLiteral("Invalid download manifest.");

// Why a transfer failed, in words that say something: Qt's text for a compressed answer it could
// not unpack ends with an empty reason ("Decompression failed: ").
QString transferFailure(const QNetworkReply& reply) {
  QString reason = reply.errorString().trimmed();
  if (reason.startsWith(QStringLiteral("Decompression failed")))
    return QStringLiteral("the server's answer was marked as compressed but could not be decompressed");
  while (reason.endsWith(QLatin1Char('.')) || reason.endsWith(QLatin1Char(':'))) reason.chop(1);
  return reason;
}

// An entry without a pinned size and digest is named: the release files of this build are not known.
QString manifestError(const PinnedArtifact& artifact) {
  return artifact.pinned() ? kInvalidManifest : artifact.unpinnedSentence();
}
const QString kInvalidResponse = QStringLiteral("The download server returned an invalid response.");
// A resume record is a few hundred bytes; a larger file is not ours and is not read.
constexpr std::int64_t kResumeRecordLimit = 1048575;

// The hosts that serve a pinned file or that a pinned address redirects to.
const char* const kStandardHosts[] = {
    "github.com",                            // the code-hosting site
    "release-assets.githubusercontent.com",  // its release downloads
    "objects.githubusercontent.com",         // its object storage
    "raw.githubusercontent.com",             // its raw files
    "aka.ms",                                // Microsoft's short links
    "download.visualstudio.microsoft.com",
    "download.microsoft.com",
    "cdn.kyv-game.invalid",  // the game maker's content host: not known here, its pin is unpinned
    "znix.xyz",              // the OpenComposite build site
    "opencomposite.znix.xyz",
    "dl.google.com",
    "renderer-release.invalid",  // the Apple renderer's release host: not known here, its pin is unpinned
};

std::mutex policy_mutex;
std::optional<DownloadPolicy> policy_override;

bool allowedAddress(const QUrl& url, const QStringList& hosts) {
  if (!url.isValid() || url.isRelative()) return false;
  if (url.scheme() != QStringLiteral("https")) return false;
  if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
  if (url.port() != -1 && url.port() != 443) return false;
  return hosts.contains(url.host(), Qt::CaseSensitive);
}

fs::path withExtension(const fs::path& file, const char* extension) {
  return file.string() + extension;
}

QString fileName(const PinnedArtifact& artifact) {
  return QString::fromStdString(artifact.name);
}

struct ResumeRecord {
  std::string address;
  std::string validator;
  std::int64_t received = 0;
};

// The record of an interrupted transfer of this artifact; none for anything else (a fresh start).
// Whether the partial body is still as it was left is judged when it is opened.
std::optional<ResumeRecord> readResumeRecord(const fs::path& file, const PinnedArtifact& artifact) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kResumeRecordLimit)
    return std::nullopt;
  const auto text = readWholeFile(file, kResumeRecordLimit);
  if (!text) return std::nullopt;
  const auto parsed = orvo::json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto address = parsed->find("address");
  const auto validator = parsed->find("validator");
  const auto received = parsed->find("received");
  if (address == parsed->end() || !address->is_string() || validator == parsed->end() ||
      !validator->is_string() || received == parsed->end() || !received->is_number_integer())
    return std::nullopt;
  ResumeRecord record{address->get<std::string>(), validator->get<std::string>(),
                      received->get<std::int64_t>()};
  // The validator goes into a request header: visible ASCII and spaces only.
  const bool headerText = std::all_of(record.validator.begin(), record.validator.end(),
                                      [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (record.address != artifact.url.toString(QUrl::FullyEncoded).toStdString() || record.validator.empty() ||
      record.validator.size() > 1024 || !headerText || record.received < 1 ||
      record.received >= artifact.bytes)
    return std::nullopt;
  return record;
}

void writeResumeRecord(const fs::path& file, const ResumeRecord& record) {
  orvo::json::TextWriter writer(orvo::json::TextWriter::Layout::Compact);
  writer.begin_object();
  writer.key("address");
  writer.string(record.address);
  writer.key("validator");
  writer.string(record.validator);
  writer.key("received");
  writer.i64(record.received);
  writer.end_object();
  (void)writeAtomically(file, std::move(writer).text(), kPrivateFile);
}

// The first byte of a "Content-Range: bytes first-last/total" answer.
std::optional<std::int64_t> rangeStart(const QByteArray& header) {
  if (!header.startsWith("bytes ")) return std::nullopt;
  const qsizetype dash = header.indexOf('-');
  if (dash < 0) return std::nullopt;
  bool ok = false;
  const qint64 first = header.mid(6, dash - 6).trimmed().toLongLong(&ok);
  if (!ok || first < 0) return std::nullopt;
  return first;
}

// One transfer, living on the download's own thread.
class TrustedDownload final : public QObject {
 public:
  TrustedDownload(PinnedArtifact artifact, fs::path destination, DownloadPolicy policy,
                  ArtifactDownloader::Progress progress, ArtifactDownloader::Check check)
      : artifact_(std::move(artifact)),
        destination_(std::move(destination)),
        partial_(withExtension(destination_, ".partial")),
        resumeFile_(withExtension(destination_, ".resume")),
        policy_(std::move(policy)),
        progress_(std::move(progress)),
        check_(check) {}
  ~TrustedDownload() override {
    if (reply_) {
      reply_->disconnect(this);
      delete reply_;
    }
    closePartial();
  }

  bool ended() const { return ended_; }
  std::function<void()> onEnd;
  const Result<fs::path>& result() const { return *result_; }

  void begin() {
    const auto resume = readResumeRecord(resumeFile_, artifact_);
    // Appended to (or cut by a whole answer) in place: only the launcher's own file with one name,
    // so that neither reaches a file elsewhere, and only as long as the record says, judged on the
    // descriptor written to; anything else is replaced by a fresh body.
    if (resume) {
      if (const auto own = openOwnFileInPlace(partial_, O_WRONLY | O_APPEND)) {
        struct stat info {};
        if (::fstat(*own, &info) == 0 && info.st_size == resume->received) {
          fd_ = *own;
          offset_ = resume->received;
          validator_ = resume->validator;
        } else {
          ::close(*own);
        }
      }
    }
    if (fd_ < 0) {
      // A fresh body: whatever has this name (a link included) goes first.
      ::unlink(partial_.c_str());
      fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      offset_ = 0;
      if (fd_ < 0) {
        end(Ending::Discard,
            fail(LauncherError::system({errno, std::generic_category()}, "create", partial_)));
        return;
      }
    }

    QNetworkRequest request(artifact_.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    if (offset_ > 0) {
      request.setRawHeader("Range", "bytes=" + QByteArray::number(qint64(offset_)) + "-");
      request.setRawHeader("If-Range", QByteArray::fromStdString(validator_));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!policy_.trustedCertificates.isEmpty())
      tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + policy_.trustedCertificates);
    request.setSslConfiguration(tls);

    reply_ = manager_.get(request);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& next) {
      inactivity_.start();
      if (allowedAddress(next, policy_.allowedHosts)) {
        Q_EMIT reply_->redirectAllowed();
      } else {
        stopTransfer(Ending::Discard, fail(kInvalidResponse));
      }
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { decide(); });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { receive(); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });

    inactivity_.setSingleShot(true);
    inactivity_.setInterval(policy_.inactivityTimeout);
    connect(&inactivity_, &QTimer::timeout, this, [this] { timedOut(); });
    inactivity_.start();
    overall_.setSingleShot(true);
    overall_.setInterval(policy_.overallTimeout);
    connect(&overall_, &QTimer::timeout, this, [this] { timedOut(); });
    overall_.start();
  }

  // Cancellation: what arrived stays for a resume.
  void stop() { stopTransfer(Ending::KeepForResume, fail(LauncherError::cancelled())); }

 private:
  enum class Ending { Complete, KeepForResume, Discard };

  void timedOut() {
    stopTransfer(
        Ending::KeepForResume,
        fail(QStringLiteral("The download of %1 timed out. Retry to continue it.").arg(fileName(artifact_))));
  }

  void stopTransfer(Ending ending, Result<fs::path> result) {
    if (ended_ || stopping_) return;
    stopping_ = true;
    pendingEnding_ = ending;
    pendingResult_ = std::move(result);
    // finished() follows from abort() and ends the download with this outcome; a reply that had
    // already finished emits nothing more.
    if (reply_) reply_->abort();
    if (!ended_ && (!reply_ || reply_->isFinished())) end(pendingEnding_, std::move(*pendingResult_));
  }

  void decide() {
    inactivity_.start();
    if (decided_ || !reply_) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) return;  // a redirect: the next answer decides
    if (status == 0) return;                    // nothing received yet
    decided_ = true;
    if (!allowedAddress(reply_->url(), policy_.allowedHosts) || (status != 200 && status != 206)) {
      stopTransfer(Ending::Discard, fail(kInvalidResponse));
      return;
    }
    if (status == 206) {
      if (rangeStart(reply_->rawHeader("Content-Range")) != offset_) {
        stopTransfer(Ending::Discard, fail(kInvalidResponse));
        return;
      }
      rangesSupported_ = true;
    } else {
      // The whole file: a range request answered this way starts over.
      if (offset_ > 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) {
        stopTransfer(Ending::Discard,
                     fail(LauncherError::system({errno, std::generic_category()}, "write", partial_)));
        return;
      }
      offset_ = 0;
      rangesSupported_ = reply_->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
    }
    // A weak entity tag cannot make a range request conditional; the date can.
    const QByteArray tag = reply_->rawHeader("ETag").trimmed();
    const QByteArray date = reply_->rawHeader("Last-Modified").trimmed();
    validator_ = !tag.isEmpty() && !tag.startsWith("W/") ? tag.toStdString() : date.toStdString();
    accepted_ = true;
  }

  void receive() {
    decide();
    if (!reply_ || stopping_) return;
    const QByteArray data = reply_->readAll();
    if (!accepted_ || data.isEmpty()) return;
    if (offset_ + received_ + data.size() > artifact_.bytes) {
      // Larger than pinned: nothing of it is kept.
      stopTransfer(
          Ending::Discard,
          fail(QStringLiteral("Invalid download size: %1. Nothing was installed.").arg(fileName(artifact_))));
      return;
    }
    if (!writeAll(fd_, data.constData(), static_cast<std::size_t>(data.size()))) {
      const std::error_code error(errno, std::generic_category());
      // Back to what was written whole, which a resume can build on.
      (void)::ftruncate(fd_, offset_ + received_);
      stopTransfer(Ending::KeepForResume, fail(LauncherError::system(error, "write", partial_)));
      return;
    }
    received_ += data.size();
    if (progress_) progress_(std::min(1.0, double(offset_ + received_) / double(artifact_.bytes)));
  }

  void finished() {
    if (ended_) return;
    if (!stopping_) receive();
    if (stopping_) {
      end(pendingEnding_, std::move(*pendingResult_));
      return;
    }
    if (reply_->error() != QNetworkReply::NoError) {
      end(Ending::KeepForResume, fail(QStringLiteral("The download of %1 failed: %2.")
                                          .arg(fileName(artifact_), transferFailure(*reply_))));
      return;
    }
    decide();
    if (!accepted_) {
      end(Ending::Discard, fail(kInvalidResponse));
      return;
    }
    end(Ending::Complete, destination_);
  }

  bool resumable() const {
    const std::int64_t total = offset_ + received_;
    return accepted_ && rangesSupported_ && !validator_.empty() && total > 0 && total < artifact_.bytes;
  }

  void closePartial() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void end(Ending ending, Result<fs::path> result) {
    ended_ = true;
    inactivity_.stop();
    overall_.stop();
    if (ending == Ending::Complete) {
      result = complete();
    } else if (ending == Ending::KeepForResume && resumable()) {
      closePartial();
      writeResumeRecord(resumeFile_, {artifact_.url.toString(QUrl::FullyEncoded).toStdString(), validator_,
                                      offset_ + received_});
    } else {
      closePartial();
      ::unlink(partial_.c_str());
    }
    result_ = std::move(result);
    if (onEnd) onEnd();
  }

  // The whole body arrived: verified before it gets its name.
  Result<fs::path> complete() {
    const bool flushed = ::fsync(fd_) == 0;
    closePartial();
    Result<void> verified =
        !flushed ? fail(LauncherError::system({errno, std::generic_category()}, "write", partial_))
        : check_ == ArtifactDownloader::Check::sizeAndDigest ? artifact_.verify(partial_)
                                                             : Result<void>{};
    if (!verified) {
      ::unlink(partial_.c_str());
      return fail(verified.error());
    }
    std::error_code ec;
    fs::rename(partial_, destination_, ec);
    if (ec) {
      ::unlink(partial_.c_str());
      return fail(LauncherError::system(ec, "move", partial_));
    }
    fs::remove(resumeFile_, ec);
    return destination_;
  }

  PinnedArtifact artifact_;
  fs::path destination_;
  fs::path partial_;
  fs::path resumeFile_;
  DownloadPolicy policy_;
  ArtifactDownloader::Progress progress_;
  ArtifactDownloader::Check check_;

  QNetworkAccessManager manager_;
  QNetworkReply* reply_ = nullptr;
  QTimer inactivity_;
  QTimer overall_;
  int fd_ = -1;
  std::int64_t offset_ = 0;    // bytes of the partial body before this answer's
  std::int64_t received_ = 0;  // bytes of this answer's body written
  std::string validator_;
  bool decided_ = false;
  bool accepted_ = false;
  bool rangesSupported_ = false;
  bool stopping_ = false;
  Ending pendingEnding_ = Ending::Discard;
  std::optional<Result<fs::path>> pendingResult_;
  bool ended_ = false;
  std::optional<Result<fs::path>> result_;
};

Result<fs::path> runDownload(DownloadControl& control, const PinnedArtifact& artifact, const fs::path& folder,
                             const ArtifactDownloader::Progress& progress, const DownloadPolicy& policy,
                             ArtifactDownloader::Check check) {
  if (!allowedAddress(artifact.url, policy.allowedHosts) || !ArtifactDownloader::validManifest(artifact))
    return fail(manifestError(artifact));
  if (auto made = createFolders(folder); !made) return fail(made.error());
  const fs::path destination = folder / artifact.name;
  std::error_code ec;
  if (check == ArtifactDownloader::Check::sizeAndDigest && fs::exists(fs::symlink_status(destination, ec))) {
    if (auto verified = artifact.verify(destination); !verified) return fail(verified.error());
    return destination;
  }

  QEventLoop loop;
  TrustedDownload download(artifact, destination, policy, progress, check);
  download.onEnd = [&loop] { loop.quit(); };
  {
    std::lock_guard lock(control.mutex);
    if (control.cancelled) return fail(LauncherError::cancelled());
    control.worker = &download;
    control.stop = [&download] { download.stop(); };
  }
  download.begin();
  if (!download.ended()) loop.exec();
  {
    std::lock_guard lock(control.mutex);
    control.worker = nullptr;
    control.stop = nullptr;
  }
  return download.result();
}

// Awaits a download started on its own thread; cancelling the awaiting task cancels it.
class FetchAwaiter {
 public:
  FetchAwaiter(PinnedArtifact artifact, fs::path folder, ArtifactDownloader::Progress progress)
      : artifact_(std::move(artifact)), folder_(std::move(folder)), progress_(std::move(progress)) {}

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> caller) {
    cancellation_ = caller.promise().cancellation;
    if (cancellation_ && cancellation_->cancelled()) {
      *result_ = fail(LauncherError::cancelled());
      return false;
    }
    auto onMainThread = [progress = progress_](double value) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [progress, value] { progress(value); }, Qt::QueuedConnection);
    };
    job_ = ArtifactDownloader::start(artifact_, folder_,
                                     progress_ ? ArtifactDownloader::Progress(onMainThread) : nullptr,
                                     [result = result_, caller](Result<fs::path> outcome) {
                                       *result = std::move(outcome);
                                       resumeOnMainThread(caller);
                                     });
    if (cancellation_) handler_ = cancellation_->onCancel([job = job_.get()] { job->cancel(); });
    return true;
  }
  Result<fs::path> await_resume() {
    if (cancellation_) cancellation_->removeHandler(handler_);
    job_.reset();  // its thread has ended or is about to
    return std::move(**result_);
  }

 private:
  PinnedArtifact artifact_;
  fs::path folder_;
  ArtifactDownloader::Progress progress_;
  std::shared_ptr<std::optional<Result<fs::path>>> result_ =
      std::make_shared<std::optional<Result<fs::path>>>();
  std::unique_ptr<DownloadCancellation> job_;
  std::shared_ptr<Cancellation> cancellation_;
  std::uint64_t handler_ = 0;
};

}  // namespace

DownloadPolicy DownloadPolicy::standard() {
  DownloadPolicy policy;
  for (const char* host : kStandardHosts) policy.allowedHosts << QString::fromLatin1(host);
  return policy;
}

DownloadPolicy currentDownloadPolicy() {
  std::lock_guard lock(policy_mutex);
  return policy_override ? *policy_override : DownloadPolicy::standard();
}

DownloadPolicyOverride::DownloadPolicyOverride(DownloadPolicy policy) {
  std::lock_guard lock(policy_mutex);
  previous_ = std::exchange(policy_override, std::move(policy));
}

DownloadPolicyOverride::~DownloadPolicyOverride() {
  std::lock_guard lock(policy_mutex);
  policy_override = previous_;
}

DownloadCancellation::~DownloadCancellation() {
  wait();
}

void DownloadCancellation::cancel() {
  std::lock_guard lock(control_->mutex);
  control_->cancelled = true;
  if (control_->worker) {
    // Run on the transfer's own thread; an event for a transfer that ended meanwhile is dropped
    // with it.
    QMetaObject::invokeMethod(control_->worker, control_->stop, Qt::QueuedConnection);
  }
}

void DownloadCancellation::wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::unique_ptr<DownloadCancellation> ArtifactDownloader::start(PinnedArtifact artifact, fs::path folder,
                                                                Progress progress,
                                                                std::function<void(Result<fs::path>)> done,
                                                                Check check) {
  std::unique_ptr<DownloadCancellation> job(new DownloadCancellation);
  job->control_ = std::make_shared<DownloadControl>();
  job->thread_ =
      std::thread([control = job->control_, artifact = std::move(artifact), folder = std::move(folder),
                   progress = std::move(progress), done = std::move(done), policy = currentDownloadPolicy(),
                   check] { done(runDownload(*control, artifact, folder, progress, policy, check)); });
  return job;
}

Task<Result<fs::path>> ArtifactDownloader::fetch(PinnedArtifact artifact, fs::path folder,
                                                 Progress progress) {
  if (!validManifest(artifact)) co_return fail(manifestError(artifact));
  co_return co_await FetchAwaiter(std::move(artifact), std::move(folder), std::move(progress));
}

bool ArtifactDownloader::invalidResponse(const LauncherError& error) {
  return error.isInstallationError(kInvalidResponse);
}

bool ArtifactDownloader::validDownloadURL(const QUrl& url) {
  return allowedAddress(url, currentDownloadPolicy().allowedHosts);
}

bool ArtifactDownloader::validManifest(const PinnedArtifact& artifact) {
  const std::string& name = artifact.name;
  return validDownloadURL(artifact.url) && !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos && artifact.pinned();
}

}  // namespace kyv::launcher
