#pragma once

// The usage queue's uploader: one HTTPS POST of a batch to the maker's usage service, answered
// with the ids it accepted.
//
// Request: {"events":[<event>, ...]} with each event in its queue form (UsageEvent::encoded), as
// application/json. Answer: status 200 and {"accepted":["<id>", ...]} of at most 16,384 bytes; ids
// that were not in the batch are dropped. Anything else is an error, and the queue keeps the batch;
// so is an answer not complete within the settings' usage times (30 seconds without progress, 60
// seconds in all).

#include <memory>

#include "core/download/https_client.hpp"
#include "core/download/service_settings.hpp"
#include "core/usage/usage_event.hpp"

namespace kyv::launcher {

class HttpsUsageUploader final : public UsageUploading {
 public:
  // Posts to the settings' usage address, trusting their certificate authority.
  explicit HttpsUsageUploader(const ServiceSettings& settings);

  void uploadUsage(const QList<UsageEvent>& batch, Completion done) override;

  // The accepted ids of an answer's body that are in the batch; an error when the body is not the
  // answer described above.
  static std::expected<QList<QUuid>, QString> acceptedIds(QByteArrayView body,
                                                          const QList<UsageEvent>& batch);
  static QByteArray requestBody(const QList<UsageEvent>& batch);

  static constexpr qsizetype kMaximumAnswer = 16384;

 private:
  QUrl address_;
  ExchangeTimes times_;
  std::unique_ptr<HttpsClient> client_;
};

}  // namespace kyv::launcher
