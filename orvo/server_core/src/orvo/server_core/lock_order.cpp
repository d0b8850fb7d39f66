#include "orvo/server_core/lock_order.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvo_server_core {

const char* lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::Unranked:
      return "unranked";
#define ORVO_LOCK(rank, name) \
  case LockRank::rank:        \
    return name;
#include "orvo/server_core/lock_order.def"
#undef ORVO_LOCK
  }
  return "?";
}

#ifndef NDEBUG
namespace lock_order {

namespace {
// The ranks this thread holds, in the order taken.
thread_local std::vector<LockRank> held;
}  // namespace

void acquiring(LockRank rank) {
  if (rank == LockRank::Unranked) return;
  for (LockRank h : held) {
    if (h >= rank) {
      std::fprintf(stderr, "lock order violated: taking %s while holding %s\n", lock_rank_name(rank),
                   lock_rank_name(h));
      std::abort();
    }
  }
  held.push_back(rank);
}

void released(LockRank rank) {
  if (rank == LockRank::Unranked) return;
  // Guards may end in any order; remove the newest entry of this rank.
  auto it = std::find(held.rbegin(), held.rend(), rank);
  if (it != held.rend()) held.erase(std::next(it).base());
}

}  // namespace lock_order
#endif

}  // namespace orvo_server_core
