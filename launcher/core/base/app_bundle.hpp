#pragma once

// An application bundle as the system opens one: the texts of its "Contents/Info.plist".

#include <QString>

#include <filesystem>
#include <optional>

namespace kyv::launcher {

struct AppBundle {
  // CFBundleIdentifier and CFBundleShortVersionString; empty when the property list has none.
  QString identifier;
  QString shortVersion;

  // None when the folder holds no readable XML property list whose top level is a dictionary.
  static std::optional<AppBundle> open(const std::filesystem::path& bundle);
};

}  // namespace kyv::launcher
