#pragma once

// One release of the launcher as the update feed describes it: a small JSON object with
// "version", "downloadURL" and "notes". A release is offered to the user only when its download
// address names exactly the expected disk image on the update host.

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <expected>
#include <string>

namespace kyv::launcher {

// Why the feed was refused: its answer (status, address, size, installed version) or its content.
enum class UpdateFeedError { badServerResponse, cannotParseResponse, notAFeed };

struct LauncherRelease {
  // As the feed writes it ("01.002.3" stays so).
  QString version;
  // The feed's text, unchanged: exactly what "Download update" hands to the system.
  QString downloadURL;
  QString notes;

  static constexpr qsizetype kMaximumNotes = 2000;

  // One JSON object with the three keys as strings (others ignored), "downloadURL" an absolute URL;
  // notAFeed otherwise.
  static std::expected<LauncherRelease, UpdateFeedError> decode(QByteArrayView body);
  // The same three keys, compact.
  std::string encoded() const;

  // The rules, in order, each failing with cannotParseResponse: the version parses; the address is
  // "https://" + `updateHost` + "/downloads/KYV-for-Mac-Launcher-" + version + ".dmg" with no port,
  // user, password, query or fragment; the notes hold at most 2000 user-perceived characters.
  std::expected<void, UpdateFeedError> validate(const QString& updateHost) const;

  // The address for the system to open.
  QUrl downloadAddress() const { return QUrl(downloadURL, QUrl::StrictMode); }

  friend bool operator==(const LauncherRelease&, const LauncherRelease&) = default;
};

// User-perceived characters (grapheme clusters: an emoji or a letter with its accents is one),
// counted up to `stopAfter` and no further.
qsizetype countGraphemes(const QString& text, qsizetype stopAfter);

}  // namespace kyv::launcher
