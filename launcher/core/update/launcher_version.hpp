#pragma once

// The launcher's own version numbers, as the update feed and the bundle write them: exactly three
// decimal numbers separated by dots. The engine's version texts follow other rules; this is not
// them.

#include <QStringView>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace kyv::launcher {

class LauncherVersion {
 public:
  // Three pieces of ASCII digits only, each within the signed 64-bit range; leading zeros allowed
  // ("01.002.3" is 1.2.3). Anything else (a sign, a space, a suffix, an empty piece, two or four
  // pieces) is none.
  static std::optional<LauncherVersion> parse(QStringView text);

  const std::array<std::int64_t, 3>& numbers() const { return numbers_; }

  // Pairwise from the first number: 1.9.9 < 1.10.0.
  friend auto operator<=>(const LauncherVersion&, const LauncherVersion&) = default;

 private:
  explicit LauncherVersion(std::array<std::int64_t, 3> numbers) : numbers_(numbers) {}
  std::array<std::int64_t, 3> numbers_;
};

}  // namespace kyv::launcher
