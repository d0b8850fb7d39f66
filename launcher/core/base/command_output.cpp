/*
 * Cleans and labels output of external commands for display: log lines are filtered and trimmed,
 * while short texts are built from a command's path, the signal that ended it and the tail of its
 * output.
 */
#include "core/base/command_output.hpp"

#include <string.h>

namespace kyv::launcher {

namespace {

// Only spaces and tabs, so each line is trimmed for matching without touching line breaks; isSpace
// covers all C whitespace for the final trim.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view line, bool (*drop)(char)) {
  while (!line.empty() && drop(line.front())) line.remove_prefix(1);
  while (!line.empty() && drop(line.back())) line.remove_suffix(1);
  return line;
}

// The last component of a file path: "/a/b/" gives "b", a bare name itself.
std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // For example "/a/b//" gives "b", while a lone "/" is returned as is.
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

}  // namespace

std::string userFacingCommandOutput(std::string_view text) {
  std::string kept;
  bool first = true;
  bool skippingReport = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The trimmed copy is used only for matching; kept lines keep their original indentation.
    const std::string_view inner = trimmed(line, isBlank);
    bool keep = true;
    if (inner.starts_with("[mvk-")) {
      keep = false;
      skippingReport = true;
    } else if (inner.starts_with("VK_")) {
      keep = false;
    } else if (skippingReport && !line.empty() && isSpace(line.front())) {
      keep = false;  // a continuation of the report
    } else {
      skippingReport = false;
      keep = inner.find("fixme:keyboard:NtUserActivateKeyboardLayout") == std::string_view::npos;
    }
    if (keep) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Removes blank lines and whitespace left at both ends of the joined text.
  return std::string(trimmed(kept, isSpace));
}

// For example "/usr/bin/wine" with arguments {"C:/game/app.exe"} gives "wine app.exe".
std::string commandLabel(std::string_view path, const std::vector<std::string>& arguments) {
  std::string label(lastPathComponent(path));
  if (!arguments.empty()) {
    label += ' ';
    label += lastPathComponent(arguments.front());
  }
  return label;
}

std::string endedBySignal(int signal) {
  // Signal 9 gives "ended by SIGKILL, signal 9"; a number sigabbrev_np cannot name gives only
  // "ended by signal N".
  const char* name = ::sigabbrev_np(signal);
  return std::string("ended by ") + (name ? std::string("SIG") + name + ", " : std::string()) + "signal " +
         std::to_string(signal);
}

std::string lastCharacters(std::string_view text, std::size_t count) {
  // Walks back from the end counting lead bytes, so a multibyte character is never cut; "aé" with
  // count 1 keeps "é".
  std::size_t start = text.size();
  for (std::size_t characters = 0; start > 0 && characters < count;) {
    --start;
    // Continuation bytes (10xxxxxx) belong to the character that starts before them.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++characters;
  }
  return std::string(text.substr(start));
}

}  // namespace kyv::launcher
