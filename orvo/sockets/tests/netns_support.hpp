#pragma once

// Two network namespaces joined by a veth pair (10.219.0.1 and 10.219.0.2, no other interface),
// for tests whose traffic must not reach this machine's own interfaces (broadcasts, mDNS). A side
// can get its own system bus and avahi-daemon, started in a private mount namespace so that
// nothing of them is seen outside. Everything is removed when the pair is dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/temp_folder.hpp"

namespace orvo_sockets::testing {

// A program inside a namespace: the test-support library's child process, its output in one file.
using Process = kyv::test::ChildProcess;

// Why namespaces cannot be made here (not root, a tool missing), or nothing.
std::optional<std::string> netns_unavailable();

class NamespacePair {
 public:
  enum Side { A = 0, B = 1 };

  explicit NamespacePair(const std::string& tag);
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool ok() const { return ok_; }
  const std::string& name(Side side) const { return names_[side]; }
  const std::string& interface_name(Side side) const { return interfaces_[side]; }
  std::string address(Side side) const { return side == A ? "10.219.0.1" : "10.219.0.2"; }
  static std::string broadcast() { return "10.219.0.255"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Starts argv inside the side's namespace; with `avahi`, a system bus and avahi-daemon (host
  // name "i19-a" or "i19-b") run beside it for as long as it runs.
  Process start(Side side, bool avahi, const std::vector<std::string>& argv, const std::string& output_name);
  // Runs argv inside the side's namespace to its end; returns its exit status.
  int run(Side side, const std::vector<std::string>& argv);

 private:
  bool ok_ = false;
  std::string names_[2];
  std::string interfaces_[2];
  kyv::test::TempFolder folder_{"kyv-i19-netns"};
  int started_ = 0;
};

}  // namespace orvo_sockets::testing
