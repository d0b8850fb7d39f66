#include "process_search.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "kyv/contract.hpp"

namespace kyv::audio {

int find_kyv_process(const ProcessTable& table, int pid, int depth) {
  if (pid < 1 || depth > kMaxSearchDepth) return 0;
  if (const auto name = table.name(pid); name && *name == kyv::contract::kGameProgram) return pid;
  const auto children = table.children(pid);
  for (const int child : std::span(children).first(std::min(children.size(), kMaxChildren))) {
    if (child < 1) continue;
    if (const int found = find_kyv_process(table, child, depth + 1); found != 0) return found;
  }
  return 0;
}

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

std::optional<int> parse_pid(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

// The parent id from /proc/<pid>/stat: the field after the command name, which is in parentheses
// and may itself hold spaces and parentheses, hence the search from the last ')'.
std::optional<int> parent_of(const std::filesystem::path& stat_file) {
  const auto stat = read_small_file(stat_file);
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 4 > stat->size()) return std::nullopt;
  // ") S 123 ..." : state letter, then the parent id.
  const auto start = stat->find(' ', close + 2);
  if (start == std::string::npos) return std::nullopt;
  const auto stop = stat->find(' ', start + 1);
  return parse_pid(std::string_view(*stat).substr(start + 1, stop - start - 1));
}

}  // namespace

std::optional<std::string> SystemProcessTable::name(int pid) const {
  // The kernel's command name, which Wine sets to the Windows program's file name.
  auto comm = read_small_file("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return std::nullopt;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return comm;
}

std::vector<int> SystemProcessTable::children(int pid) const {
  std::vector<int> found;
  // Processes come and go while this runs: iterate with error codes, never exceptions, so a
  // vanishing entry cannot end the caller's loop.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto child = parse_pid(it->path().filename().native());
    if (!child || parent_of(it->path() / "stat") != pid) continue;
    found.push_back(*child);
    if (found.size() == kMaxChildren) break;
  }
  return found;
}

}  // namespace kyv::audio
