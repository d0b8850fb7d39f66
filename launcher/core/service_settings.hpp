#pragma once

// The maker's services as this launcher was built to reach them: the update feed with its host and
// the usage upload, and the certificate authority trusted for both (CMake cache variables
// KYV_UPDATE_HOST, KYV_UPDATE_ENDPOINT, KYV_USAGE_UPLOAD_URL and KYV_SERVICES_CA_FILE). Tests hand
// the checker and the uploader settings of their own.

#include <QString>
#include <QUrl>

#include <filesystem>

namespace kyv::launcher {

struct ServiceSettings {
  // The host every offered download address must name.
  QString updateHost;
  // Where the update feed is fetched from; an answer from anywhere else is refused.
  QUrl updateEndpoint;
  // Where batches of usage events are posted.
  QUrl usageUploadAddress;
  // A PEM file of the only certificate authorities trusted for these services; empty trusts the
  // system's.
  std::filesystem::path trustedCA;

  static const ServiceSettings& built();
};

}  // namespace kyv::launcher
