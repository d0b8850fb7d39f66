#pragma once
// What the server core's tests around a running engine share: free loopback ports, the engine's
// folders for one test process, a look at an event's kind, a stand-in for the streamer's video and
// the headset simulator running one connection.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "headset_simulator/simulator.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/sockets/backend.hpp"
#include "running_simulator.hpp"

namespace orvo_server_core::testing {

using namespace std::chrono_literals;

inline std::uint16_t free_tcp_port(const orvo_net::IpAddress& address) {
  auto listener = orvo_sockets::TcpListener::bind({address, 0});
  return listener ? listener->local_address()->port : 0;
}

inline std::uint16_t free_udp_port(const orvo_net::IpAddress& address) {
  auto socket = orvo_sockets::UdpSocket::bind({address, 0});
  return socket ? socket->local_address()->port : 0;
}

// Fresh configuration and log folders for the engine, made at the first call and removed when the
// process ends (each test program sets the engine's folders once); `name` names the temporary folder.
inline orvo::Layout engine_folders(std::string_view name) {
  static const kyv::test::TempFolder folder(name);
  orvo::Layout layout;
  layout.config_dir = folder / "config";
  layout.log_dir = folder / "log";
  std::filesystem::create_directories(layout.config_dir);
  std::filesystem::create_directories(layout.log_dir);
  return layout;
}

// An engine that looks for headsets on the given control port and listens for announcements on the
// discovery port (0: none).
inline ContextOptions engine_options(std::uint16_t control_port, std::uint16_t discovery_port) {
  ContextOptions options;
  options.handshake_loop = [control_port, discovery_port](std::shared_ptr<ConnectionContext> context,
                                                          std::shared_ptr<const Lifecycle> lifecycle) {
    handshake_loop(std::move(context), std::move(lifecycle),
                   HandshakeOptions{.control_port = control_port, .discovery_port = discovery_port});
  };
  return options;
}

template <class Kind>
bool is(const ServerCoreEvent& event) {
  return std::holds_alternative<Kind>(event.value);
}

// The streamer's side: an encoded frame (not decodable, which does not matter here) handed to the
// engine every 14 ms, for whichever headset has the stream, until it is dropped.
class FrameSource {
 public:
  explicit FrameSource(ServerCoreContext& context)
      : thread_([&context](std::stop_token stop) {
          std::chrono::nanoseconds t = 1s;
          while (!stop.stop_requested()) {
            context.send_video_nal(t += 14ms, orvo_packets::Bytes(2000, 7), false);
            kyv::test::pace(14ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

using headset_simulator::testing::RunningSimulator;

}  // namespace orvo_server_core::testing
