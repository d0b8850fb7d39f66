#pragma once

// The application bundle's information: the top-level keys of the property list "Info.plist" in
// the resources folder, each with the type the list gives it. A key of another type than the one
// asked for reads as absent.

#include <QByteArrayView>
#include <QString>
#include <QVariantMap>

#include <filesystem>
#include <optional>

namespace kyv::launcher {

class BundleInfo {
 public:
  BundleInfo() = default;

  // A missing file is an empty bundle; an unreadable or malformed one too, with a warning.
  static BundleInfo read(const std::filesystem::path& plist);
  // An XML property list whose top value is a dictionary; none otherwise.
  static std::optional<BundleInfo> parse(QByteArrayView xml);

  // The value of a <string>.
  std::optional<QString> text(const QString& key) const;
  // The value of <true/> or <false/>.
  std::optional<bool> boolean(const QString& key) const;

 private:
  QVariantMap values_;
};

}  // namespace kyv::launcher
