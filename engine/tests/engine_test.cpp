/*
 * Drives the engine's event polling and a few helpers. The Poll fixture builds a server-core
 * context with a handshake loop that does nothing, then gives the receiving end to EngineEvents. A
 * test can therefore queue events the way the server core does and read them back through
 * poll_event. The remaining tests call the haptics, lock-order and duration helpers directly, and
 * the death test runs only in debug builds.
 */
#include "engine.hpp"

#include "engine_state.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "orvo/common/inputs.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace kyv_mac_orvo {
namespace {

using namespace std::chrono_literals;
using Event = orvo_server_core::ServerCoreEvent;

class Poll : public ::testing::Test {
 protected:
  // The context serves only as an event channel. The receiver goes to the engine's events, and the
  // sender stays reachable through the context's connection context.
  Poll() {
    auto [context, receiver] =
        orvo_server_core::ServerCoreContext::create({.handshake_loop = [](auto, auto) {}});
    engine.events = std::make_shared<EngineEvents>(std::move(receiver));
    engine.context = std::move(context);
  }
  // Sends on the same channel the server core uses, so the event waits in the engine's queue until
  // poll_event takes it.
  void report(Event event) { engine.context->connection_context()->core_event_sender.send(std::move(event)); }

  Engine engine;
};

TEST_F(Poll, ALineThatDoesNotFitIsLostAndTheNextOneComes) {
  const std::string connected = R"({"event":"connected"})";
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(poll_event(engine, buffer, sizeof buffer), 0) << "nothing queued";

  report({Event::ClientConnected{}});
  report({Event::RequestIdr{}});
  report({Event::ClientConnected{}});
  // The connected line is 21 characters, so a 21-byte buffer has no room for the NUL. The -2
  // result also drops that event, which is why the next poll yields the idr line (15 characters)
  // and not the first connected.
  EXPECT_EQ(poll_event(engine, buffer, connected.size()), -2) << "no room for the NUL";
  EXPECT_EQ(buffer[0], '#') << "the buffer is left as it was";
  EXPECT_EQ(poll_event(engine, buffer, sizeof buffer), 15);
  EXPECT_STREQ(buffer, R"({"event":"idr"})");
  // 21 + 1 bytes is the least that fits. The result counts the text without its NUL.
  EXPECT_EQ(poll_event(engine, buffer, connected.size() + 1), static_cast<std::int64_t>(connected.size()));
  EXPECT_STREQ(buffer, connected.c_str());
  EXPECT_EQ(poll_event(engine, buffer, sizeof buffer), 0);
}

TEST(HapticsRequest, HandsDurationAndAmplitude) {
  struct Case {
    std::uint32_t hand;
    std::uint64_t duration_ns;
    float amplitude;
    std::optional<std::uint64_t> device;
    std::chrono::nanoseconds duration;
    float sent_amplitude;
  };
  // Hand 0 is the left device and 1 the right; 2 has no device, so no request. Durations over five
  // seconds, including the largest uint64, come out as 5s. Amplitude is held to 0..1, so 1.5
  // becomes 1.0 and -0.2 becomes 0.0, while the frequency passes through unchanged.
  const Case cases[] = {
      {0, 50'000'000, 0.5f, orvo::HAND_LEFT_ID, 50ms, 0.5f},
      {1, 10'000'000'000, 1.5f, orvo::HAND_RIGHT_ID, 5s, 1.0f},
      {1, 5'000'000'000, -0.2f, orvo::HAND_RIGHT_ID, 5s, 0.0f},
      {0, std::numeric_limits<std::uint64_t>::max(), 0.25f, orvo::HAND_LEFT_ID, 5s, 0.25f},
      {2, 1'000, 0.5f, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    const auto request = haptics_request(c.hand, c.duration_ns, 160.0f, c.amplitude);
    ASSERT_EQ(request.has_value(), c.device.has_value()) << c.hand;
    if (!request) continue;
    EXPECT_EQ(request->device_id, *c.device);
    EXPECT_EQ(request->duration, c.duration);
    EXPECT_EQ(request->frequency, 160.0f);
    EXPECT_EQ(request->amplitude, c.sent_amplitude);
  }
}

// ENGINE comes before every other lock: taken while one of the server core's locks is held, the
// debug build's check ends the process.
TEST(EngineLockOrderDeathTest, EngineTakenInsideAnotherLockEndsTheProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock order is checked in debug builds";
#else
  {  // the one order: ENGINE first
    // ENGINE and then the session manager's read lock is the allowed order and must not end the
    // process.
    auto slot = engine().lock();
    auto session = orvo_server_core::SESSION_MANAGER().read();
  }
  EXPECT_DEATH(
      {
        auto session = orvo_server_core::SESSION_MANAGER().read();
        auto slot = engine().lock();
      },
      "lock order violated: taking ENGINE while holding SESSION_MANAGER");
#endif
}

TEST(Nanoseconds, CountsBeyondTheRangeBecomeTheLargest) {
  EXPECT_EQ(nanoseconds(1'234'567'890), 1'234'567'890ns);
  // The largest uint64 is beyond the signed nanosecond count, and it comes out as the largest
  // duration.
  EXPECT_EQ(nanoseconds(std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace kyv_mac_orvo
