/*
 * Sends a batch to the usage service and reads back which of its events were accepted. uploadUsage
 * builds the body with requestBody and posts it without following redirects. It passes the
 * completion a transport error, a non-200 status, or acceptedIds' verdict. acceptedIds refuses the
 * whole answer if any entry is malformed and keeps only offered ids, each once.
 */
#include "core/usage/usage_uploader.hpp"

#include <set>

#include "orvo/json/parse.hpp"

namespace kyv::launcher {

HttpsUsageUploader::HttpsUsageUploader(const ServiceSettings& settings)
    : address_(settings.usageUploadAddress),
      times_(settings.usageTimes),
      client_(std::make_unique<HttpsClient>(settings.trustedCA)) {}

QByteArray HttpsUsageUploader::requestBody(const QList<UsageEvent>& batch) {
  // Each event's own encoding is spliced in as is, so the array holds exactly the queue form.
  QByteArray body = "{\"events\":[";
  for (qsizetype i = 0; i < batch.size(); ++i) {
    if (i > 0) body += ',';
    body += QByteArray::fromStdString(batch[i].encoded());
  }
  body += "]}";
  return body;
}

std::expected<QList<QUuid>, QString> HttpsUsageUploader::acceptedIds(QByteArrayView body,
                                                                     const QList<UsageEvent>& batch) {
  const auto refuse = std::unexpected(QStringLiteral("The usage service's answer was not understood."));
  // Checked before parsing, so an oversized answer is never parsed.
  if (body.size() > kMaximumAnswer) return refuse;
  const auto parsed = orvo::json::parse(std::string_view(body.data(), static_cast<std::size_t>(body.size())));
  if (!parsed || !parsed->is_object()) return refuse;
  const auto accepted = parsed->find("accepted");
  if (accepted == parsed->end() || !accepted->is_array()) return refuse;

  std::set<QUuid> offered;
  for (const UsageEvent& event : batch) offered.insert(event.id);
  QList<QUuid> ids;
  for (const auto& item : *accepted) {
    if (!item.is_string()) return refuse;
    const QString text = QString::fromStdString(item.get_ref<const std::string&>());
    // The canonical text only, as the queue writes it.
    const QUuid id = QUuid::fromString(text);
    // The length of 36 refuses braced forms that QUuid::fromString also reads; the comparison
    // after upper-casing admits lower-case hex digits, and a null UUID is refused.
    if (text.size() != 36 || id.isNull() || UsageEvent::uuidText(id) != text.toUpper()) return refuse;
    // Ids not offered are dropped and repeats kept once: an answer of [A, A, X] for a batch
    // holding only A gives [A].
    if (offered.contains(id) && !ids.contains(id)) ids.push_back(id);
  }
  return ids;
}

void HttpsUsageUploader::uploadUsage(const QList<UsageEvent>& batch, Completion done) {
  HttpsRequest request;
  request.url = address_;
  request.method = "POST";
  request.accept = "application/json";
  request.contentType = "application/json";
  request.body = requestBody(batch);
  request.timeout = times_.idle;
  request.deadline = times_.total;
  request.bodyLimit = kMaximumAnswer;
  // A service that moved is a configuration fault, not a place to post the events to.
  request.followRedirects = false;
  // The batch is captured by value, so the completion does not depend on the caller's list staying
  // alive.
  client_->send(request, [batch, done = std::move(done)](std::expected<HttpsResponse, QString> answer) {
    if (!answer) return done(std::unexpected(answer.error()));
    if (answer->status != 200) {
      return done(
          std::unexpected(QStringLiteral("The usage service answered with status %1.").arg(answer->status)));
    }
    done(acceptedIds(answer->body, batch));
  });
}

}  // namespace kyv::launcher
