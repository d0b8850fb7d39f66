/*
 * Builds an adb-like shell script in a private temporary folder and reads back what its runs left
 * there. The constructor writes SCRIPT as "adb" and makes it executable. The header's setters drop
 * answer files beside it, which the script prints by name. calls() and clear_calls() read and
 * remove the calls.log that every run appends to. When a "serves" file exists, each call but
 * "version" may start a detached sleep whose pid lands in server.pid, which the destructor kills.
 */
#include "fake_adb.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvo_adb::testing {
namespace {

// Each call is logged before the hang and flood checks, so calls() still records a call that then
// hangs or floods. answer() returns 0 when its file is missing, so an unset answer means empty
// output and success.
constexpr std::string_view SCRIPT = R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/calls.log"
[ -f "$dir/hang" ] && exec sleep 60
[ -f "$dir/flood" ] && exec head -c 100000000 /dev/zero
answer() { [ -f "$dir/$1" ] && cat "$dir/$1"; return 0; }
# As adb: a call that needs the server starts one unless one runs, in a session of its own, and
# leaves it running.
server() {
  [ -f "$dir/serves" ] || return 0
  [ -s "$dir/server.pid" ] && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null && return 0
  setsid sleep 300 </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/server.pid"
}
case "$*" in
  "version") ;;
  *) server ;;
esac
case "$*" in
  "version") answer version ;;
  "start-server") ;;
  "devices -l") echo "List of devices attached"; answer devices ;;
  "-s "*" shell getprop ro.product.model")
    if [ -f "$dir/model-$2" ]; then cat "$dir/model-$2"; else echo "error: device '$2' not found" >&2; exit 1; fi ;;
  "-s "*" install -r "*) answer install ;;
  *" shell dumpsys package "*) answer package ;;
  *" forward --list") answer forwards ;;
  *" forward tcp:"*)
    if [ -f "$dir/forward-fails" ]; then cat "$dir/forward-fails" >&2; exit 1; fi ;;
  *" shell pm list package") answer packages ;;
  *" shell pidof "*) answer pidof ;;
  *" shell dumpsys activity "*) answer dumpsys ;;
  *" shell monkey "*) echo "Events injected: 1" ;;
  *) echo "unknown command" >&2; exit 1 ;;
esac
)sh";

}  // namespace

FakeAdb::FakeAdb() {
  write("adb", SCRIPT);
  // owner_all replaces the whole mode: read, write and execute for the owner and nothing for
  // anyone else.
  std::filesystem::permissions(adb_, std::filesystem::perms::owner_all);
}

FakeAdb::~FakeAdb() {
  if (const pid_t pid = server(); pid > 0) ::kill(pid, SIGKILL);
}

pid_t FakeAdb::server() const {
  std::ifstream in(folder_ / "server.pid");
  // A missing or empty server.pid leaves pid at 0, which the destructor's check skips.
  pid_t pid = 0;
  in >> pid;
  return pid;
}

void FakeAdb::write(std::string_view name, std::string_view content) const {
  std::ofstream(folder_ / name, std::ios::binary) << content;
}

std::vector<std::string> FakeAdb::calls() const {
  std::ifstream in(folder_ / "calls.log");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

void FakeAdb::clear_calls() {
  std::filesystem::remove(folder_ / "calls.log");
}

}  // namespace orvo_adb::testing
