/*
 * Reads an XML property list from disk into a map of top-level keys and typed values, and answers
 * lookups by type. read checks that the file exists, reads at most kPlistLimit bytes and passes
 * them to parse; any failure gives an empty BundleInfo. parse walks the key and value pairs of the
 * top dictionary. It stores strings as text, true and false as Booleans, and any other element as
 * an empty value.
 */
#include "app/bundle_info.hpp"

#include <QXmlStreamReader>

#include "core/base/files.hpp"

namespace kyv::launcher {

namespace {

// A bundle's information is a few kilobytes.
constexpr std::size_t kPlistLimit = 1 << 20;

}  // namespace

BundleInfo BundleInfo::read(const std::filesystem::path& plist) {
  std::error_code ec;
  // A path whose existence cannot be checked counts as missing, which gives the defaults without a
  // warning.
  if (!std::filesystem::exists(plist, ec)) return {};
  const auto bytes = readWholeFile(plist, kPlistLimit);
  if (bytes) {
    if (auto info = parse(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())))) return *info;
  }
  qWarning("The application's information in %s could not be read; its defaults apply.", plist.c_str());
  return {};
}

std::optional<BundleInfo> BundleInfo::parse(QByteArrayView xml) {
  QXmlStreamReader reader(xml.toByteArray());
  if (!reader.readNextStartElement() || reader.name() != u"plist") return std::nullopt;
  if (!reader.readNextStartElement() || reader.name() != u"dict") return std::nullopt;

  BundleInfo info;
  // readNextStartElement returns false at the dictionary's closing tag, which ends the loop. Each
  // key must be followed directly by one value element, or the whole list is rejected. For
  // example, <key>A</key><string>x</string> makes text("A") give "x" and boolean("A") give none.
  while (reader.readNextStartElement()) {
    if (reader.name() != u"key") return std::nullopt;
    const QString key = reader.readElementText();
    if (reader.hasError() || !reader.readNextStartElement()) return std::nullopt;
    QVariant value;
    if (reader.name() == u"string") {
      value = reader.readElementText();
    } else if (reader.name() == u"true" || reader.name() == u"false") {
      value = reader.name() == u"true";
      reader.skipCurrentElement();
    } else {
      // A type the launcher never asks for (a number, a date, an array...): present, but no text
      // and no Boolean.
      reader.skipCurrentElement();
    }
    if (reader.hasError()) return std::nullopt;
    // A key given twice keeps its last value.
    info.values_.insert(key, value);
  }
  if (reader.hasError()) return std::nullopt;
  return info;
}

std::optional<QString> BundleInfo::text(const QString& key) const {
  const QVariant value = values_.value(key);
  // A missing key gives an invalid QVariant, whose type matches neither a string nor a Boolean, so
  // it reads as absent.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

std::optional<bool> BundleInfo::boolean(const QString& key) const {
  const QVariant value = values_.value(key);
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

}  // namespace kyv::launcher
