#include "core/update/launcher_release.hpp"

#include <unicode/ubrk.h>

#include "core/update/launcher_version.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

std::expected<LauncherRelease, UpdateFeedError> LauncherRelease::decode(QByteArrayView body) {
  const auto parsed = orvo::json::parse(std::string_view(body.data(), static_cast<std::size_t>(body.size())));
  if (!parsed || !parsed->is_object()) return std::unexpected(UpdateFeedError::notAFeed);
  auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string&>());
  };
  auto version = text("version");
  auto address = text("downloadURL");
  auto notes = text("notes");
  if (!version || !address || !notes) return std::unexpected(UpdateFeedError::notAFeed);
  const QUrl url(*address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::unexpected(UpdateFeedError::notAFeed);
  return LauncherRelease{std::move(*version), std::move(*address), std::move(*notes)};
}

std::string LauncherRelease::encoded() const {
  orvo::json::Value object = orvo::json::Value::object();
  object["version"] = version.toStdString();
  object["downloadURL"] = downloadURL.toStdString();
  object["notes"] = notes.toStdString();
  return orvo::json::print(object, orvo::json::TextWriter::Layout::Compact);
}

std::expected<void, UpdateFeedError> LauncherRelease::validate(const QString& updateHost) const {
  const auto refuse = std::unexpected(UpdateFeedError::cannotParseResponse);
  if (!LauncherVersion::parse(version)) return refuse;

  const QUrl url = downloadAddress();
  if (!url.isValid() || url.scheme() != u"https") return refuse;
  if (url.host(QUrl::FullyEncoded) != updateHost) return refuse;
  if (url.port() != -1) return refuse;
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
    return refuse;
  if (url.path(QUrl::FullyEncoded) !=
      QStringLiteral("/downloads/KYV-for-Mac-Launcher-") + version + QStringLiteral(".dmg")) {
    return refuse;
  }
  // What the system is handed must be the address checked above, read the same way: a text that
  // Qt would rewrite (an upper-case scheme or host, an empty port, an encoded letter) is not taken.
  if (url.toString(QUrl::FullyEncoded) != downloadURL) return refuse;

  if (countGraphemes(notes, kMaximumNotes + 1) > kMaximumNotes) return refuse;
  return {};
}

qsizetype countGraphemes(const QString& text, qsizetype stopAfter) {
  // ICU's extended grapheme clusters; Qt 6.4's own finder splits a flag that follows an emoji.
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()),
                                       static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return stopAfter;  // uncountable counts as too many
  qsizetype count = 0;
  while (count < stopAfter && ubrk_next(clusters) != UBRK_DONE) ++count;
  ubrk_close(clusters);
  return count;
}

}  // namespace kyv::launcher
