#pragma once

// Whether a newer launcher exists: one check fetches the maker's update feed and publishes the
// outcome as `state`. The launcher never downloads or installs an update itself; the banner offers
// the release's address to the system. Lives on the main thread.

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "core/download/https_client.hpp"
#include "core/download/service_settings.hpp"
#include "core/update/launcher_release.hpp"

namespace kyv::launcher {

class LauncherUpdateChecker final : public QObject {
  Q_OBJECT

 public:
  class State {
   public:
    enum class Kind { idle, checking, upToDate, failed, available };
    static State idle() { return State(Kind::idle); }
    static State checking() { return State(Kind::checking); }
    static State upToDate() { return State(Kind::upToDate); }
    static State failed() { return State(Kind::failed); }
    static State available(LauncherRelease release) { return State(Kind::available, std::move(release)); }

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    // The release found; only in `available`.
    const std::optional<LauncherRelease>& release() const { return release_; }

    friend bool operator==(const State&, const State&) = default;

   private:
    explicit State(Kind kind, std::optional<LauncherRelease> release = std::nullopt)
        : kind_(kind), release_(std::move(release)) {}
    Kind kind_;
    std::optional<LauncherRelease> release_;
  };

  // Fetches the feed and hands over the answer or why none came; the completion may run on any
  // thread, the checker goes back to its own before it reads the answer.
  using FetchResult = std::expected<HttpsResponse, QString>;
  using Fetch = std::function<void(std::function<void(FetchResult)>)>;

  // The built service settings and the feed fetched from their endpoint.
  explicit LauncherUpdateChecker(QString installedVersion, QObject* parent = nullptr);
  // `fetch` empty: fetchRelease(settings).
  LauncherUpdateChecker(QString installedVersion, Fetch fetch, ServiceSettings settings,
                        QObject* parent = nullptr);
  ~LauncherUpdateChecker() override;

  // GET of the settings' endpoint: no cached answer, the settings' feed times (15 seconds without
  // progress, 60 seconds in all), "Accept: application/json", redirects followed, the body read up
  // to one byte past 16,384.
  static Fetch fetchRelease(const ServiceSettings& settings);

  static constexpr qsizetype kMaximumBody = 16384;

  const State& state() const { return state_; }
  const QString& installedVersion() const { return installedVersion_; }
  const ServiceSettings& settings() const { return settings_; }

  // Starts a check unless one runs; the outcome arrives as the new state. A check that fails after
  // one that found a release goes back to that release.
  void check();

 Q_SIGNALS:
  void stateChanged();

 private:
  void finishCheck(const State& previous, const FetchResult& answer);
  std::expected<State, UpdateFeedError> evaluate(const FetchResult& answer) const;
  void setState(State state);

  QString installedVersion_;
  ServiceSettings settings_;
  Fetch fetch_;
  State state_ = State::idle();
};

}  // namespace kyv::launcher
