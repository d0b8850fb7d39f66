#include "orvo/server_core/handshake.hpp"

#include "orvo/common/logging.hpp"

namespace orvo_server_core {

using namespace std::chrono_literals;

// No client source is looked at yet: the loop waits for the end of the context.
void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle) {
  orvo::dbg_connection("handshake_loop: Begin");
  while (!lifecycle->wait_for_stopping(1s)) {
  }
  orvo::dbg_connection("handshake_loop: Joining connection threads");
  std::vector<JoinableThread> threads = std::move(*context->connection_threads.lock());
  for (JoinableThread& thread : threads) thread.join();
  orvo::dbg_connection("handshake_loop: End");
}

}  // namespace orvo_server_core
