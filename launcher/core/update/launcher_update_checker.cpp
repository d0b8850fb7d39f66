/*
 * Runs one update check at a time and publishes its outcome as the checker's state. check()
 * switches to checking, calls the fetch function, and queues the answer back onto the checker's
 * own thread before finishCheck reads it. evaluate() turns the answer into upToDate, available or
 * an error. finishCheck maps an error either back to the earlier available state or to failed.
 * setState emits stateChanged only when the new state differs from the current one.
 */
#include "core/update/launcher_update_checker.hpp"

#include <QMetaObject>
#include <QPointer>

#include "core/update/launcher_version.hpp"

namespace kyv::launcher {

LauncherUpdateChecker::LauncherUpdateChecker(QString installedVersion, QObject* parent)
    : LauncherUpdateChecker(std::move(installedVersion), {}, ServiceSettings::built(), parent) {}

LauncherUpdateChecker::LauncherUpdateChecker(QString installedVersion, Fetch fetch, ServiceSettings settings,
                                             QObject* parent)
    : QObject(parent),
      installedVersion_(std::move(installedVersion)),
      settings_(std::move(settings)),
      fetch_(fetch ? std::move(fetch) : fetchRelease(settings_)) {}

LauncherUpdateChecker::~LauncherUpdateChecker() = default;

LauncherUpdateChecker::Fetch LauncherUpdateChecker::fetchRelease(const ServiceSettings& settings) {
  // Made on first use, on the thread that fetches first (the main thread).
  auto client = std::make_shared<std::unique_ptr<HttpsClient>>();
  return [client, settings](std::function<void(FetchResult)> done) {
    if (!*client) *client = std::make_unique<HttpsClient>(settings.trustedCA);
    HttpsRequest request;
    request.url = settings.updateEndpoint;
    request.accept = "application/json";
    request.timeout = settings.feedTimes.idle;
    request.deadline = settings.feedTimes.total;
    request.bodyLimit = kMaximumBody;
    request.followRedirects = true;
    (*client)->send(request, std::move(done));
  };
}

void LauncherUpdateChecker::check() {
  // A call while a check runs is ignored, so at most one completion is ever pending.
  if (state_.is(State::Kind::checking)) return;
  // Kept so that a failing check can fall back to a release an earlier check found.
  const State previous = state_;
  setState(State::checking());
  QPointer<LauncherUpdateChecker> self(this);
  fetch_([self, previous](FetchResult answer) {
    // The checker may be destroyed before the fetch completes; the answer is then dropped.
    if (!self) return;
    // Queued on the checker: back on its thread, and dropped when it is gone.
    QMetaObject::invokeMethod(
        self.data(),
        [self, previous, answer = std::move(answer)] {
          if (self) self->finishCheck(previous, answer);
        },
        Qt::QueuedConnection);
  });
}

void LauncherUpdateChecker::finishCheck(const State& previous, const FetchResult& answer) {
  const auto outcome = evaluate(answer);
  if (outcome) return setState(*outcome);
  // The cause is not shown: the banner has one text for every failure.
  setState(previous.is(State::Kind::available) ? previous : State::failed());
}

std::expected<LauncherUpdateChecker::State, UpdateFeedError> LauncherUpdateChecker::evaluate(
    const FetchResult& answer) const {
  // Transport problems, a wrong status, a redirect, an oversized body and an unparsable installed
  // version all collapse into badServerResponse; only decoding, validation and the offered version
  // keep their own errors.
  const auto bad = std::unexpected(UpdateFeedError::badServerResponse);
  if (!answer) return bad;
  if (answer->status != 200) return bad;
  // An answer that came through a redirect is not the feed.
  if (answer->url != settings_.updateEndpoint) return bad;
  // The fetch reads past the limit, so a body longer than kMaximumBody shows up here and is
  // refused rather than decoded.
  if (answer->body.size() > kMaximumBody) return bad;
  const auto installed = LauncherVersion::parse(installedVersion_);
  // An installed version that does not parse makes every check fail, whatever the feed offers.
  if (!installed) return bad;

  auto release = LauncherRelease::decode(answer->body);
  if (!release) return std::unexpected(release.error());
  if (auto valid = release->validate(settings_.updateHost); !valid) return std::unexpected(valid.error());
  const auto offered = LauncherVersion::parse(release->version);
  if (!offered) return std::unexpected(UpdateFeedError::cannotParseResponse);
  // Only a strictly newer offer counts: installed 1.10.0 against offered 1.9.9 is upToDate, and so
  // is an equal version.
  if (*installed < *offered) return State::available(std::move(*release));
  return State::upToDate();
}

void LauncherUpdateChecker::setState(State state) {
  // Equal states, including two available states with the same release, emit nothing.
  if (state == state_) return;
  state_ = std::move(state);
  Q_EMIT stateChanged();
}

}  // namespace kyv::launcher
