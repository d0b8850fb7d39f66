/*
 * Builds the shared connection context: the event sender is moved in, the statistics manager gets
 * the given history size and the initial frame interval, and the bitrate manager starts from fixed
 * values.
 */
#include "orvo/server_core/connection_context.hpp"

namespace orvo_server_core {

namespace {
std::chrono::nanoseconds initial_frame_interval() {
  // The float seconds value, 1/90 s, becomes roughly 11.1 ms counted in whole nanoseconds; the
  // cast truncates any fraction.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<float>(INITIAL_FRAME_INTERVAL_S));
}
}  // namespace

ConnectionContext::ConnectionContext(CoreEventSender sender, std::uint64_t statistics_history_size)
    : core_event_sender(std::move(sender)),
      statistics(StatisticsManager(statistics_history_size, initial_frame_interval()), LockRank::Statistics),
      bitrate(BitrateManager(256, 60.0f), LockRank::Bitrate) {}

}  // namespace orvo_server_core
