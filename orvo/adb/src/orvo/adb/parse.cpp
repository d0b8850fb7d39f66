/*
 * Reads adb's text line by line and word by word, returning views into the caller's text until a
 * value is stored in a `Device` or `ForwardedPorts`. `parse_device` cuts off the fixed-width
 * serial column, reads the state, then hands each following word to `parse_pair` or
 * `parse_transport_type`. `parse_forwarded_ports` splits a line into words and reads the ports
 * with `parse_port`. Every reader returns an empty optional instead of failing, so callers decide
 * whether a bad line matters.
 */
#include "orvo/adb/parse.hpp"

#include <charconv>
#include <limits>
#include <utility>

namespace orvo_adb::parse {
namespace {

// Width in bytes of the serial column at the start of each device line; the state and the other
// values follow it.
constexpr std::size_t SERIAL_COLUMN = 22;

// The ASCII whitespace set, matched byte by byte, so bytes of multi-byte UTF-8 characters are
// never taken for spaces.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The second ":"-separated piece.
std::optional<std::string_view> second_piece(std::string_view word) {
  const auto first = word.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  // "tcp:9943" gives "9943", "a:b:c" gives "b", and "a:" gives an empty view.
  auto rest = word.substr(first + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Only a "\r" right before a "\n" is removed, so "a\r\nb" gives "a" and "b", while a last line
    // without "\n" keeps its "\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Runs of whitespace produce no empty words, so "  a  b " gives just "a" and "b".
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // std::from_chars accepts no sign and no leading space. So one "+" is removed here, and any
  // first character other than a digit is refused; "+" alone or "++5" gives none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range values such as "256" for std::uint8_t give none, and so does trailing text such
  // as "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
// The template is defined only in this file, so these three types are the only ones other files
// can use.
template std::optional<std::uint8_t> parse_unsigned(std::string_view);
template std::optional<std::uint16_t> parse_unsigned(std::string_view);
template std::optional<std::uint64_t> parse_unsigned(std::string_view);

std::optional<AdbConnectionState> parse_connection_state(std::string_view word) {
  using enum AdbConnectionState;
  static constexpr std::pair<std::string_view, AdbConnectionState> words[] = {
      {"authorizing", Authorizing},
      {"bootloader", Bootloader},
      {"connecting", Connecting},
      {"detached", Detached},
      {"device", Device},
      {"host", Host},
      {"offline", Offline},
      {"recovery", Recovery},
      {"rescue", Rescue},
      {"sideload", Sideload},
      {"unauthorized", Unauthorized},
  };
  for (const auto& [text, state] : words) {
    if (word == text) return state;
  }
  return std::nullopt;
}

std::optional<std::string> parse_pair(std::string_view word) {
  auto value = second_piece(word);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::uint8_t> parse_transport_type(std::string_view word) {
  auto piece = second_piece(word);
  if (!piece) return std::nullopt;
  auto value = parse_unsigned<std::uint8_t>(*piece);
  // The number after the first ":" must fit std::uint8_t and be at most 3, so "transport_id:2"
  // gives 2 and "transport_id:4" gives none. The key before the ":" is not checked.
  if (!value || *value > 3) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view word) {
  auto piece = second_piece(word);
  if (!piece) return std::nullopt;
  return parse_unsigned<std::uint16_t>(*piece);
}

std::optional<Device> parse_device(std::string_view line) {
  // A line shorter than the serial column, such as an empty line, is not a device line.
  if (line.size() < SERIAL_COLUMN) return std::nullopt;
  // The serial column cannot end inside a character.
  if (line.size() > SERIAL_COLUMN && (static_cast<unsigned char>(line[SERIAL_COLUMN]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  Device device;
  const auto column = line.substr(0, SERIAL_COLUMN);
  // The column is trimmed of its padding. When it contains "(no serial number)", the serial stays
  // empty.
  if (column.find("(no serial number)") == std::string_view::npos) device.serial = std::string(trim(column));

  auto rest = trim(line.substr(SERIAL_COLUMN));
  if (rest.starts_with("no permissions")) {
    // adb explains the missing permissions in brackets.
    if (const auto bracket = rest.find(']'); bracket != std::string_view::npos) {
      device.connection_state = AdbConnectionState::NoPermissions;
      rest.remove_prefix(bracket + 1);
    }
  } else if (const auto space = rest.find(' '); space != std::string_view::npos) {
    device.connection_state = parse_connection_state(rest.substr(0, space));
    rest.remove_prefix(space + 1);
  }

  const auto words = split_whitespace(rest);
  // Missing words leave their fields empty instead of failing the line.
  auto word = [&](std::size_t i) { return i < words.size() ? std::optional(words[i]) : std::nullopt; };
  if (auto w = word(0)) device.product = parse_pair(*w);
  if (auto w = word(1)) device.model = parse_pair(*w);
  if (auto w = word(2)) device.device = parse_pair(*w);
  if (auto w = word(3)) device.transport_type = parse_transport_type(*w);
  return device;
}

std::optional<ForwardedPorts> parse_forwarded_ports(std::string_view line) {
  const auto words = split_whitespace(line);
  // A line needs a serial and two port words: "SERIAL tcp:9943 tcp:9944" gives local 9943 and
  // remote 9944, and extra words are ignored.
  if (words.size() < 3) return std::nullopt;
  auto local = parse_port(words[1]);
  auto remote = parse_port(words[2]);
  if (!local || !remote) return std::nullopt;
  return ForwardedPorts{std::string(words[0]), *local, *remote};
}

}  // namespace orvo_adb::parse
