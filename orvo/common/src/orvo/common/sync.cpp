/*
 * Implements wait_rwlock by handing the write-lock guard to condition_variable_any's wait.
 */
#include "orvo/common/sync.hpp"

namespace orvo {

void wait_rwlock(std::condition_variable_any& condition, std::unique_lock<std::shared_mutex>& guard) {
  condition.wait(guard);
}

}  // namespace orvo
