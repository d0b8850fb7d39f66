#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kyv::audio {

// Generations below the given process that the search still looks at.
inline constexpr int kMaxSearchDepth = 4;
// Children listed per process; further children are not searched.
inline constexpr size_t kMaxChildren = 64;

// What the search needs of the system's process list.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The process's name, or none when it cannot be read (for example the process has ended).
  virtual std::optional<std::string> name(int pid) const = 0;
  // Ids of the processes whose parent is `pid`, at most kMaxChildren.
  virtual std::vector<int> children(int pid) const = 0;
};

// The process table of this machine, read from /proc.
class SystemProcessTable final : public ProcessTable {
 public:
  std::optional<std::string> name(int pid) const override;
  std::vector<int> children(int pid) const override;
};

// Searches `pid` and its descendants, depth first in listing order, for the process named exactly
// the game's program (contract::kGameProgram, "Kyv.exe": the game under its Wine command). Returns its id, or
// 0 when none is found at or above kMaxSearchDepth.
int find_kyv_process(const ProcessTable& table, int pid, int depth = 0);

}  // namespace kyv::audio
