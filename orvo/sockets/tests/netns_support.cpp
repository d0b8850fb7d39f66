/*
 * Creates, runs programs in and removes a pair of network namespaces joined by a veth link, all
 * through the ip tool. The constructor makes both namespaces, the link, the addresses and the up
 * interfaces, and records in ok_ whether every step succeeded; the destructor deletes the
 * namespaces. start launches a program through RUN_SCRIPT, which mounts a private /run. When start
 * has written daemon configuration into the run directory, the script first brings up dbus-daemon
 * and avahi-daemon. run executes a command inside a namespace to its end, without any of that.
 */
#include "netns_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace orvo_sockets::testing {

namespace {

namespace fs = std::filesystem;

// Output is discarded and a run is cut off after 30 seconds; a run that yields no exit status
// counts as -1, which the constructor's checks for 0 treat as failure.
int run_argv(const std::vector<std::string>& argv) {
  return kyv::test::run_to_end(argv, {.output = "/dev/null", .one_output_file = true},
                               std::chrono::seconds(30))
      .value_or(-1);
}

using kyv::test::write_file;

// Runs in the private mount namespace: /run of its own, then the bus and the daemon when the side
// has their configuration, then the payload; everything ends with the payload or on TERM.
constexpr const char* RUN_SCRIPT = R"(set -u
dir=$1; shift
mount -t tmpfs kyv-i19-run /run || exit 90
mkdir -p /run/avahi-daemon /run/dbus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus AVAHI_COMPAT_NOWARN=1
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait; }
trap cleanup EXIT
trap 'exit 143' TERM INT
# A daemon is waited for until it answers or ends: on a loaded machine its start takes many seconds.
# The payload starts only with both up; "kyv-daemons-up" tells the test so.
if [ -f "$dir/avahi.conf" ]; then
  dbus-daemon --config-file="$dir/dbus.conf" --nofork 2>"$dir/dbus.log" & bus=$!; pids+=($bus)
  until [ -S "$dir/bus" ]; do
    kill -0 $bus 2>/dev/null || { echo "dbus-daemon ended:"; cat "$dir/dbus.log"; exit 91; }
    sleep 0.05
  done
  avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits 2>"$dir/avahi.log" & avahi=$!
  pids+=($avahi)
  until dbus-send --system --dest=org.freedesktop.Avahi --print-reply / \
      org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1; do
    kill -0 $avahi 2>/dev/null || { echo "avahi-daemon ended:"; cat "$dir/avahi.log"; exit 92; }
    sleep 0.05
  done
  echo kyv-daemons-up
fi
"$@" & pids+=($!)
wait $!
)";

}  // namespace

std::optional<std::string> netns_unavailable() {
  // Checked first, since adding namespaces and mounting /run both fail for other users.
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* tool :
       {"ip", "unshare", "bash", "dbus-daemon", "dbus-send", "avahi-daemon", "avahi-publish"})
    if (!kyv::test::tool_installed(tool)) return std::string(tool) + " is not installed";
  return std::nullopt;
}

// --- NamespacePair ---

NamespacePair::NamespacePair(const std::string& tag) {
  // The process id keeps the names of concurrent test processes apart; within one process, only
  // distinct tags keep pairs apart.
  const std::string id = std::to_string(::getpid());
  names_[A] = "kyv-i19-" + tag + "-" + id + "-a";
  names_[B] = "kyv-i19-" + tag + "-" + id + "-b";
  // Linux limits interface names to 15 characters, so these stay short: four letters plus the id.
  interfaces_[A] = "i19a" + id;
  interfaces_[B] = "i19b" + id;
  // The script is written once and shared by every start.
  write_file(folder_ / "run.sh", RUN_SCRIPT);
  // The && chain stops at the first failing command, so later steps are skipped and ok_ stays
  // false; the destructor still tries to delete both namespaces.
  bool done = run_argv({"ip", "netns", "add", names_[A]}) == 0 &&
              run_argv({"ip", "netns", "add", names_[B]}) == 0 &&
              run_argv({"ip", "link", "add", interfaces_[A], "netns", names_[A], "type", "veth", "peer",
                        "name", interfaces_[B], "netns", names_[B]}) == 0;
  for (Side side : {A, B}) {
    done = done &&
           run_argv({"ip", "-n", names_[side], "addr", "add", address(side) + "/24", "dev",
                     interfaces_[side]}) == 0 &&
           run_argv({"ip", "-n", names_[side], "link", "set", interfaces_[side], "up"}) == 0 &&
           run_argv({"ip", "-n", names_[side], "link", "set", "lo", "up"}) == 0;
  }
  ok_ = done;
}

NamespacePair::~NamespacePair() {
  // Deleting a namespace removes its end of the veth pair, and with it the other end.
  for (Side side : {A, B}) run_argv({"ip", "netns", "del", names_[side]});
}

Process NamespacePair::start(Side side, bool avahi, const std::vector<std::string>& argv,
                             const std::string& output_name) {
  // Each start gets its own numbered directory, so a later start does not overwrite the bus
  // socket, configuration or daemon logs of a program started earlier.
  const fs::path dir = folder_ / ("run" + std::to_string(started_++));
  fs::create_directories(dir);
  // The script starts the daemons only when avahi.conf exists in this directory; without avahi,
  // the program runs with just the private /run.
  if (avahi) {
    const std::string host = side == A ? "i19-a" : "i19-b";
    // The bus listens at dir/bus, the same path that the script exports as DBUS_SYSTEM_BUS_ADDRESS
    // and waits for as a socket.
    write_file(
        dir / "dbus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + (dir / "bus").string() +
                               R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)");
    // allow-interfaces confines the daemon to this side's veth end; IPv6 and wide-area lookups are
    // off.
    write_file(dir / "avahi.conf", "[server]\nhost-name=" + host +
                                       "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + interfaces_[side] +
                                       "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                       "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
  }
  // unshare gives the script a private mount namespace, so its tmpfs on /run is not seen by the
  // host or the other side. The run directory is the script's first argument, and argv follows it.
  std::vector<std::string> command = {
      "ip",        "netns",         "exec",    names_[side], "unshare",
      "--mount",   "--propagation", "private", "bash",       (folder_ / "run.sh").string(),
      dir.string()};
  command.insert(command.end(), argv.begin(), argv.end());
  // The program's output goes to one file, named output_name, in the pair's folder.
  return Process(command, {.output = folder_ / output_name, .one_output_file = true});
}

int NamespacePair::run(Side side, const std::vector<std::string>& argv) {
  // Runs directly under ip netns exec, with no private /run and no daemons, and with its output
  // discarded.
  std::vector<std::string> command = {"ip", "netns", "exec", names_[side]};
  command.insert(command.end(), argv.begin(), argv.end());
  return run_argv(command);
}

}  // namespace orvo_sockets::testing
