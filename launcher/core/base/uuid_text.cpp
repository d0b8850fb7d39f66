/*
 * Makes upper-case UUID text with Qt and checks such text by scanning it.
 */
#include "core/base/uuid_text.hpp"

#include <QUuid>

#include <cctype>

namespace kyv::launcher {

std::string newUuidText() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes sit at indices 8, 13, 18 and 23 (after 8, 4, 4 and 4 digits); every other index must
    // be a hex digit.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace kyv::launcher
