#pragma once

// Pinned downloads from the HTTPS test server: the server trusted for as long as the object lives,
// and a file served there with its pin pointing at it.

#include <QCryptographicHash>
#include <QFile>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/artifact_downloader.hpp"
#include "core/download/pinned_artifact.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

inline std::string sha256Hex(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Downloads reach "localhost" (the server, by its own certificate) and nothing else.
class ServedPins {
 public:
  explicit ServedPins(const HttpsTestServer& server) : server_(server), policy_(policyFor(server)) {}

  // Serves `content` as "/<file>" and pins `pin` to it (size, digest, address) until the end.
  void serve(Pin which, const std::string& file, const std::string& content) {
    writeFile(server_.files() / file, content);
    pin(which, content, file);
  }
  // Pins `pin` to `content` at "/<file>" whatever the server holds there.
  void pin(Pin which, const std::string& content, const std::string& file) {
    pins_.push_back(
        std::make_unique<PinOverride>(which, static_cast<std::int64_t>(content.size()), sha256Hex(content),
                                      QUrl(QString::fromStdString(HttpsTestServer::url("/" + file)))));
  }

 private:
  static DownloadPolicy policyFor(const HttpsTestServer& server) {
    DownloadPolicy policy;
    policy.allowedHosts = {QStringLiteral("localhost")};
    QFile pem(QString::fromStdString(server.certificate().string()));
    if (pem.open(QIODevice::ReadOnly))
      policy.trustedCertificates = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
    return policy;
  }

  const HttpsTestServer& server_;
  DownloadPolicyOverride policy_;
  std::vector<std::unique_ptr<PinOverride>> pins_;
};

}  // namespace kyv::launcher::testing
