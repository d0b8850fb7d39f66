#pragma once

// The maker's services as this launcher was built to reach them: the update feed with its host and
// the usage upload, and the certificate authority trusted for both (CMake cache variables
// KYV_UPDATE_HOST, KYV_UPDATE_ENDPOINT, KYV_USAGE_UPLOAD_URL and KYV_SERVICES_CA_FILE). Tests hand
// the checker and the uploader settings of their own.

#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>

namespace kyv::launcher {

// How long one exchange with a service may take: without a byte moving, and in all. The total
// deadline ends a server that keeps the exchange alive with a trickle.
struct ExchangeTimes {
  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
};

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
  // The feed is at most 16 KiB and a usage batch a few KiB each way: a working server, however
  // slow, is done well within a minute.
  ExchangeTimes feedTimes{std::chrono::seconds(15), std::chrono::seconds(60)};
  ExchangeTimes usageTimes{std::chrono::seconds(30), std::chrono::seconds(60)};

  static const ServiceSettings& built();
};

}  // namespace kyv::launcher
