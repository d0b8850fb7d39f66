#pragma once

// Small HTTPS exchanges with the maker's services (the update feed, the usage upload) over Qt
// Network, on the main thread and never blocking it. The answer's body is read only up to a limit:
// a larger one stops the transfer, so memory stays bounded whatever the server sends; and every
// exchange ends by its deadline, so a server that trickles cannot hold it open.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QSslConfiguration;

namespace kyv::launcher {

struct HttpsRequest {
  QUrl url;
  QByteArray method = "GET";
  QByteArray accept;
  // Sent with its content type when the method carries a body.
  QByteArray contentType;
  QByteArray body;
  // The longest the exchange may go without a byte moving.
  std::chrono::milliseconds timeout{15000};
  // The longest the whole exchange may take, from the request to the answer's last byte.
  std::chrono::milliseconds deadline{60000};
  // Bytes of the answer's body kept; one more is read to tell a larger body apart.
  qsizetype bodyLimit = 16384;
  // Redirects from HTTPS to HTTPS are followed; the response then names the final address.
  bool followRedirects = true;
};

struct HttpsResponse {
  int status = 0;
  // The address that answered (after any redirect).
  QUrl url;
  // At most bodyLimit + 1 bytes: longer than the limit means the body was larger.
  QByteArray body;
};

class HttpsClient {
 public:
  using Completion = std::function<void(std::expected<HttpsResponse, QString>)>;

  // `trustedCA` empty: the system's certificate authorities; else only those in that PEM file. A
  // file that holds none makes every exchange fail rather than trust the system's instead.
  explicit HttpsClient(const std::filesystem::path& trustedCA);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // `done` runs once on the main thread with the response, or with an error when no whole HTTP
  // answer came in time (network, TLS, idle time-out, deadline, not https). A client destroyed
  // before the end never calls it.
  void send(const HttpsRequest& request, Completion done);

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::unique_ptr<QSslConfiguration> tls_;
  QString trustError_;
};

}  // namespace kyv::launcher
