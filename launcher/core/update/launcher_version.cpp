/*
 * Parses the text in one pass, closing a piece at each dot and at the end of the text.
 */
#include "core/update/launcher_version.hpp"

#include <limits>

namespace kyv::launcher {

std::optional<LauncherVersion> LauncherVersion::parse(QStringView text) {
  std::array<std::int64_t, 3> numbers{};
  std::size_t piece = 0;
  bool pieceEmpty = true;
  std::int64_t value = 0;
  // Runs one index past the end so that the last piece is closed like the others.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'.') {
      if (pieceEmpty || piece >= numbers.size()) return std::nullopt;
      numbers[piece++] = value;
      pieceEmpty = true;
      value = 0;
      continue;
    }
    const char16_t c = text[i].unicode();
    // QChar::isDigit would take other scripts' digits too.
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Checked before multiplying, so value * 10 + digit never exceeds the int64 maximum.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    pieceEmpty = false;
  }
  // Fewer pieces end here: "1.2" leaves piece at 2.
  if (piece != numbers.size()) return std::nullopt;
  return LauncherVersion(numbers);
}

}  // namespace kyv::launcher
