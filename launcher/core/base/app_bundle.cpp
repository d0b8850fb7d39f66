#include "core/base/app_bundle.hpp"

#include <QXmlStreamReader>

#include "core/base/files.hpp"

namespace kyv::launcher {

namespace {

// An application's Info.plist is a few kilobytes.
constexpr std::size_t kInfoReadLimit = 1u << 20;

}  // namespace

std::optional<AppBundle> AppBundle::open(const std::filesystem::path& bundle) {
  const auto text = readWholeFile(bundle / "Contents/Info.plist", kInfoReadLimit);
  if (!text) return std::nullopt;
  QXmlStreamReader xml(QByteArray::fromStdString(*text));
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) return std::nullopt;

  AppBundle found;
  QString key;
  // The top-level dictionary: <key> elements each followed by its value element.
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("key")) {
      key = xml.readElementText();
      continue;
    }
    if (xml.name() == QLatin1String("string")) {
      const QString value = xml.readElementText();
      if (key == QLatin1String("CFBundleIdentifier")) found.identifier = value;
      if (key == QLatin1String("CFBundleShortVersionString")) found.shortVersion = value;
    } else {
      xml.skipCurrentElement();
    }
    key.clear();
  }
  // The rest of the document must be well formed too.
  while (!xml.atEnd()) xml.readNext();
  if (xml.hasError()) return std::nullopt;
  return found;
}

}  // namespace kyv::launcher
