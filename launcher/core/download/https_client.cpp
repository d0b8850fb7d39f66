/*
 * Sends one HTTPS request through Qt Network and reports at most one outcome to its completion.
 * The constructor fixes the certificate authorities once. In send, the exchange can end in four
 * ways: a refusal before sending, the body passing its limit, the reply finishing, or the deadline
 * timer. A shared Exchange record holds the body read so far and an `over` flag that each of these
 * checks and sets, so the first to run calls `done` and the later ones do nothing.
 */
#include "core/download/https_client.hpp"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace kyv::launcher {

HttpsClient::HttpsClient(const std::filesystem::path& trustedCA)
    : manager_(std::make_unique<QNetworkAccessManager>()),
      tls_(std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration())) {
  if (!trustedCA.empty()) {
    const auto authorities = QSslCertificate::fromPath(QString::fromStdString(trustedCA.string()), QSsl::Pem,
                                                       QSslCertificate::PatternSyntax::FixedString);
    // A file holding no readable PEM certificate is recorded rather than thrown; send then refuses
    // every request with this text.
    if (authorities.isEmpty()) {
      trustError_ = QStringLiteral("No trusted certificate authority could be read from ") +
                    QString::fromStdString(trustedCA.string()) + u'.';
    }
    tls_->setCaCertificates(authorities);
  }
}

HttpsClient::~HttpsClient() = default;

void HttpsClient::send(const HttpsRequest& request, Completion done) {
  // Posts the failure through the manager's event loop so `done` never runs inside send itself;
  // `done` is moved into the posted call, which is why each use returns at once.
  auto failLater = [this, &done](QString why) {
    QMetaObject::invokeMethod(
        manager_.get(), [done = std::move(done), why = std::move(why)] { done(std::unexpected(why)); },
        Qt::QueuedConnection);
  };
  if (!trustError_.isEmpty()) return failLater(trustError_);
  if (request.url.scheme() != u"https") return failLater(QStringLiteral("Only HTTPS addresses are used."));

  QNetworkRequest networkRequest(request.url);
  networkRequest.setSslConfiguration(*tls_);
  // Qt's transfer time-out serves as the idle limit: the reply fails once no byte moves for this
  // long, 15000 ms by default.
  networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // NoLessSafeRedirectPolicy follows redirects but not from HTTPS to HTTP; the manual policy hands
  // the 3xx status back as the response.
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                      : QNetworkRequest::ManualRedirectPolicy);
  if (!request.accept.isEmpty()) networkRequest.setRawHeader("Accept", request.accept);
  if (!request.contentType.isEmpty()) {
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
  }

  QNetworkReply* reply = manager_->sendCustomRequest(networkRequest, request.method, request.body);
  // Qt stops reading from the socket while this much is waiting; readyRead drains it.
  reply->setReadBufferSize(request.bodyLimit + 1);

  struct Exchange {
    QByteArray body;
    bool over = false;
  };
  auto exchange = std::make_shared<Exchange>();
  // One byte beyond the limit is kept so an oversized body shows: with bodyLimit 16384, keep is
  // 16385, and a 20000-byte body stops at 16385 bytes.
  const qsizetype keep = request.bodyLimit + 1;

  auto finish = [reply, exchange, done](bool stoppedEarly) {
    if (exchange->over) return;
    exchange->over = true;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are those of the connection (socket, TLS, proxy, timeout): no whole answer
    // came. Larger codes are HTTP answers with their status, passed on.
    const auto error = reply->error();
    // QNetworkReply codes below ContentAccessDenied (201) are connection failures, the idle
    // time-out included, and yield the error text; HTTP error statuses fall through as responses.
    if (!stoppedEarly && error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
      return done(std::unexpected(reply->errorString()));
    }
    if (!status.isValid())
      return done(std::unexpected(QStringLiteral("The answer was not an HTTP response.")));
    done(HttpsResponse{status.toInt(), reply->url(), std::move(exchange->body)});
  };

  // Qt's transfer time-out restarts with every byte; this one does not. Parented to the reply, it
  // goes with it.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  // `over` is set before abort because abort emits finished, whose handler must then do nothing;
  // the message gives the limit in seconds, so 60000 ms prints as 60.
  QObject::connect(deadline, &QTimer::timeout, reply, [reply, exchange, done, limit = request.deadline] {
    if (exchange->over) return;
    exchange->over = true;
    reply->deleteLater();
    reply->abort();
    done(std::unexpected(QStringLiteral("No whole answer came within %1 seconds.")
                             .arg(std::chrono::duration<double>(limit).count())));
  });
  deadline->start(request.deadline);

  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, keep, finish] {
    if (exchange->over) return;
    exchange->body += reply->read(keep - exchange->body.size());
    // finish runs before abort so status and body are taken first and the finished signal that
    // abort emits is ignored.
    if (exchange->body.size() >= keep) {
      // Larger than the limit: what was read is enough to say so.
      finish(true);
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange, keep, finish] {
    if (exchange->over) return;
    exchange->body += reply->read(keep - exchange->body.size());
    finish(false);
  });
}

}  // namespace kyv::launcher
