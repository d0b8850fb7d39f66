/*
 * Parses and prints semantic versions and derives from the engine's fixed version text whether it
 * is nightly or stable and what its protocol id is. Version::parse cuts off the build part at the
 * first '+', then the pre-release part at the first '-', checks both with check_identifiers, and
 * reads the three numbers with parse_number; to_string joins them back.
 */
#include "orvo/common/version.hpp"

#include <charconv>

namespace orvo {

namespace {

constexpr std::string_view kOrvoVersion = "20.14.0";

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Rejects empty or non-digit text, a leading zero such as "07" (while "0" passes), and a value
// from_chars cannot fit in 64 bits, naming the part in each message.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail("invalid " + std::string(what) + " number \"" + std::string(s) + "\"");
  if (s.size() > 1 && s[0] == '0')
    return fail(std::string(what) + " number has a leading zero: \"" + std::string(s) + "\"");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return fail(std::string(what) + " number is too large: \"" + std::string(s) + "\"");
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
Result<void> check_identifiers(std::string_view s, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  while (true) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier comes from a leading, trailing or doubled dot, as in "rc..1" or "rc.".
    if (id.empty()) return fail("empty " + std::string(what) + " identifier");
    if (id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
        std::string_view::npos)
      return fail("invalid character in " + std::string(what) + " identifier \"" + std::string(id) + "\"");
    // Only numeric pre-release identifiers count: "rc.01" fails, while "01a" and build metadata
    // "01" pass.
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("pre-release identifier has a leading zero: \"" + std::string(id) + "\"");
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The build part is cut off first, so a '-' inside it is not read as a pre-release: "1.2.3+a-b"
  // gives build "a-b" and core "1.2.3".
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (auto ok = check_identifiers(v.build, false); !ok) return std::unexpected(ok.error());
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = rest.substr(dash + 1);
    if (auto ok = check_identifiers(v.pre, true); !ok) return std::unexpected(ok.error());
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail("version \"" + std::string(text) + "\" is not major.minor.patch");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  return v;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Version build_orvo_version() {
  // The text is fixed and valid, so the parse cannot fail.
  return *Version::parse(kOrvoVersion);
}

bool is_nightly(const Version& version) {
  // Any build text containing "nightly" counts, such as "nightly.5".
  return version.build.find("nightly") != std::string::npos;
}

bool is_stable(const Version& version) {
  return version.pre.empty() && !is_nightly(version);
}

std::string protocol_id(const Version& version) {
  std::string id = std::to_string(version.major);
  if (!version.pre.empty()) id += "-" + version.pre;
  return id;
}

std::uint64_t protocol_id_u64() {
  return hash_string(protocol_id());
}

}  // namespace orvo
