#pragma once

// Downloads from the HTTPS test server in the launcher's tests: a policy that trusts it, digests,
// and pins of fixtures it serves.

#include <QCryptographicHash>
#include <QFile>

#include <memory>
#include <string>
#include <string_view>

#include "core/installation/artifact_downloader.hpp"
#include "test_support.hpp"

namespace kyv::launcher::testing {

inline std::string sha256(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// "localhost" allowed, the server's certificate trusted.
inline DownloadPolicy trustingPolicy(const HttpsTestServer& server,
                                     std::chrono::milliseconds inactivity = std::chrono::seconds(30)) {
  DownloadPolicy policy;
  policy.allowedHosts = {QStringLiteral("localhost")};
  QFile file(QString::fromStdString(server.certificate().string()));
  if (file.open(QIODevice::ReadOnly))
    policy.trustedCertificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
  policy.inactivityTimeout = inactivity;
  return policy;
}

// Serves `content` at "/<served name>" and pins the entry to it for as long as the result lives.
inline std::unique_ptr<PinOverride> servePinned(const HttpsTestServer& server, Pin pin,
                                                const std::string& servedName, const std::string& content) {
  writeFile(server.files() / servedName, content);
  return std::make_unique<PinOverride>(pin, static_cast<std::int64_t>(content.size()), sha256(content),
                                       QUrl(QString::fromStdString(HttpsTestServer::url("/" + servedName))));
}

// Pins an entry checked in place (a game or font file) to `content`.
inline std::unique_ptr<PinOverride> pinContent(Pin pin, const std::string& content) {
  return std::make_unique<PinOverride>(pin, static_cast<std::int64_t>(content.size()), sha256(content));
}

}  // namespace kyv::launcher::testing
