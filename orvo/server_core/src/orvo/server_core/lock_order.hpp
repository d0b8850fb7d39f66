#pragma once

// The engine's one lock order (lock_order.def). Every lock has a rank; a thread takes locks only in
// increasing rank. Debug builds check it: taking a lock whose rank is not above every ranked lock
// the thread already holds ends the process with both locks named, so a test that takes two locks
// in the wrong order fails at once instead of deadlocking one day. Release builds check nothing and
// pay nothing.

#include <cstddef>
#include <cstdint>

namespace orvo_server_core {

enum class LockRank : std::uint8_t {
  Unranked = 0,  // a value nobody else reaches (a test's own); not checked
#define ORVO_LOCK(rank, name) rank,
#include "orvo/server_core/lock_order.def"
#undef ORVO_LOCK
};

// How many ranks the order has (Unranked aside); LockRank(1) is the outermost.
inline constexpr std::size_t LOCK_RANK_COUNT = 0
#define ORVO_LOCK(rank, name) +1
#include "orvo/server_core/lock_order.def"
#undef ORVO_LOCK
    ;

const char* lock_rank_name(LockRank rank);

namespace lock_order {
#ifndef NDEBUG
// Called before a ranked lock is taken and after it is released.
void acquiring(LockRank rank);
void released(LockRank rank);
#else
inline void acquiring(LockRank) {}
inline void released(LockRank) {}
#endif
}  // namespace lock_order

// Takes part in the check for a lock that is not a `Mutex` or `RwLock` (one waited on through a
// condition variable): acquiring on construction, released on destruction.
class RankedScope {
 public:
  explicit RankedScope(LockRank rank) : rank_(rank) { lock_order::acquiring(rank_); }
  RankedScope(const RankedScope&) = delete;
  RankedScope& operator=(const RankedScope&) = delete;
  ~RankedScope() { lock_order::released(rank_); }

 private:
  LockRank rank_;
};

}  // namespace orvo_server_core
