#pragma once

// The one server core context behind the engine interface: it owns the state shared by every
// server thread, the channel on which the server core reports to the engine interface, and the
// handshake thread. Destroying it shuts the server core down.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "orvo/common/primitives.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/guarded.hpp"
#include "orvo/server_core/joinable_thread.hpp"
#include "orvo/server_core/lifecycle.hpp"
#include "orvo/server_core/server_core_event.hpp"

namespace orvo_web_server {
class WebServer;
}

namespace orvo_server_core {

using HandshakeLoop =
    std::function<void(std::shared_ptr<ConnectionContext>, std::shared_ptr<const Lifecycle>)>;

// A hand's 26 joint poses and which hand (orvo/tracking). DynamicEncoderParams (what the encoder
// should aim for now) comes with bitrate.hpp.
using HandJoints = orvo_tracking::HandSkeleton;
using orvo_tracking::HandType;

struct ContextOptions {
  // The handshake thread's body.
  HandshakeLoop handshake_loop;
  // How long the shutdown waits for the web API's answers in progress, the handshake thread and
  // the clients to disconnect, so that destroying a context always returns; threads still running
  // then end on their own.
  std::chrono::milliseconds shutdown_limit{5000};
  // The clock of that limit and the pause between two looks at the clients; tests give their own.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Serve the local web API while the context lives (web_api.hpp); a server that cannot start is
  // reported and the context goes on without it.
  bool web_api = false;
};
// The handshake loop of handshake.cpp and the local web API.
ContextOptions default_context_options();

class ServerCoreContext {
 public:
  // The context, Created, and the receiving end of its event channel.
  static std::pair<std::unique_ptr<ServerCoreContext>, CoreEventReceiver> create(
      ContextOptions options = default_context_options());

  ServerCoreContext(const ServerCoreContext&) = delete;
  ServerCoreContext& operator=(const ServerCoreContext&) = delete;
  ~ServerCoreContext();

  // Running, and the handshake thread started (a second call starts a second one).
  void start_connection();
  // Shuts the context down as destroying it does; for the older C interface.
  static void restart(std::unique_ptr<ServerCoreContext> context);

  // Frame and device operations. While no headset streams, frames, audio and haptics are dropped.
  std::optional<orvo::DeviceMotion> get_device_motion(std::uint64_t device_id,
                                                      std::chrono::nanoseconds sample_timestamp) const;
  // False when no headset streams or the send failed.
  bool send_native_audio(std::span<const std::uint8_t> samples);
  void send_haptics(const orvo_packets::Haptics& haptics);
  void set_video_config_nals(orvo_packets::Bytes config, orvo_packets::CodecType codec);
  void send_video_nal(std::chrono::nanoseconds timestamp, orvo_packets::Bytes frame, bool is_idr);
  void report_composed(std::chrono::nanoseconds timestamp, std::chrono::nanoseconds offset);
  void report_present(std::chrono::nanoseconds timestamp, std::chrono::nanoseconds offset);
  // For the older C interface: a hand's joints at a sample time, the encoder's targets once the
  // statistics give them, and the time left until the headset's next vertical sync.
  std::optional<HandJoints> get_hand_skeleton(HandType hand, std::chrono::nanoseconds sample_timestamp) const;
  std::optional<DynamicEncoderParams> get_dynamic_encoder_params();
  std::optional<std::chrono::nanoseconds> duration_until_next_vsync() const;

  const std::shared_ptr<ConnectionContext>& connection_context() const { return connection_context_; }
  orvo::LifecycleState lifecycle() const { return lifecycle_->get(); }

 private:
  ServerCoreContext(ContextOptions options, std::shared_ptr<ConnectionContext> connection_context);
  void shut_down(std::chrono::steady_clock::time_point deadline) noexcept;

  ContextOptions options_;
  std::shared_ptr<Lifecycle> lifecycle_;
  std::shared_ptr<ConnectionContext> connection_context_;
  std::shared_ptr<RwLock<std::optional<JoinableThread>>> handshake_thread_;
  std::unique_ptr<orvo_web_server::WebServer> web_server_;
};

}  // namespace orvo_server_core
