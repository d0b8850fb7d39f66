#include "orvo/server_core/handshake.hpp"

#include <cstdlib>
#include <optional>

#include "orvo/adb/wired_connection.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/json/source.hpp"
#include "orvo/server_core/connection.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {

using namespace std::chrono_literals;
using orvo::ConnectionState;
using orvo_packets::ClientListAction;

namespace {

constexpr std::string_view TARGET = "orvo_server_core::handshake";
constexpr auto PASS_PAUSE = 1s;
constexpr auto CONTROL_CONNECT_TIMEOUT = 1s;
constexpr const char* WIRED_CLIENT = "client.wired";

using Candidates = std::map<orvo_net::IpAddress, std::string>;

bool wired_client_waits() {
  auto session = SESSION_MANAGER().read();
  const auto& list = session->client_list();
  auto it = list.find(WIRED_CLIENT);
  return it != list.end() && it->second.connection_state == ConnectionState::Disconnected;
}

Candidates manual_candidates() {
  Candidates candidates;
  auto session = SESSION_MANAGER().read();
  for (const auto& [name, client] : session->client_list()) {
    if (name == WIRED_CLIENT || client.connection_state != ConnectionState::Disconnected) continue;
    for (const auto& address : client.manual_ips) candidates[address] = name;
  }
  return candidates;
}

bool is_disconnected(const std::string& hostname) {
  auto session = SESSION_MANAGER().read();
  const auto& list = session->client_list();
  auto it = list.find(hostname);
  return it != list.end() && it->second.connection_state == ConnectionState::Disconnected;
}

// One pass; false when the lifecycle stopped during one of its pauses.
bool pass(const std::shared_ptr<ConnectionContext>& context,
          const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
          std::optional<orvo_adb::WiredConnection>& wired, orvo_sockets::WelcomeSocket& welcome) {
  const auto pause = [&] { return !lifecycle->wait_for_stopping(PASS_PAUSE); };

  orvo::dbg_connection("handshake_loop: Try connect to wired device");
  if (wired_client_waits()) {
    if (!wired) {
      auto created = orvo_adb::WiredConnection::create();
      if (!created) {
        orvo::log::error(TARGET, "{}", created.error().detailed());
        return pause();
      }
      wired.emplace(std::move(*created));
    }
    const auto connection = settings_snapshot()->connection;
    auto status = wired->setup(options.control_port, connection.stream_port, connection.wired_client_type,
                               connection.wired_client_autolaunch);
    if (!status) {
      orvo::log::error(TARGET, "{}", status.error().detailed());
      return pause();
    }
    if (const auto* not_ready = std::get_if<orvo_adb::NotReady>(&*status)) {
      orvo::dbg_connection("handshake_loop: Wired connection not ready: {}", not_ready->reason);
      return pause();
    }
    if (try_connect(context, lifecycle, {{orvo_net::IpAddress::v4(127, 0, 0, 1), WIRED_CLIENT}},
                    options.control_port))
      return pause();
  }

  orvo::dbg_connection("handshake_loop: Try connect to manual IPs");
  if (auto candidates = manual_candidates(); !candidates.empty()) {
    if (try_connect(context, lifecycle, std::move(candidates), options.control_port)) return pause();
  }

  const auto discovery = settings_snapshot()->connection.client_discovery;
  if (!discovery) return pause();
  const bool auto_trust = discovery->auto_trust_clients;

  orvo::dbg_connection("handshake_loop: Discovering clients");
  auto announced = welcome.recv_all();
  if (!announced) {
    orvo::log::warn(TARGET, "UDP handshake listening error: {}", announced.error().detailed());
    return pause();
  }
  if (announced->empty()) return pause();
  for (const auto& [hostname, address] : *announced) {
    bool trusted = false;
    {
      auto session = SESSION_MANAGER().write();
      session->update_client_list(hostname, ClientListAction{ClientListAction::AddIfMissing{{false, {}}}});
      if (auto_trust) session->update_client_list(hostname, ClientListAction{ClientListAction::Trust{}});
      const auto& list = session->client_list();
      auto it = list.find(hostname);
      trusted = it != list.end() && it->second.trusted;
    }
    if (trusted && is_disconnected(hostname)) {
      auto connected = try_connect(context, lifecycle, {{address, hostname}}, options.control_port);
      if (!connected)
        orvo::log::error(TARGET, "Could not initiate connection for {}: {}",
                         orvo::json::escaped_text(hostname), connected.error().error().to_string());
    }
    if (!pause()) return false;
  }
  return true;
}

}  // namespace

orvo::ConnectionResult<void> try_connect(const std::shared_ptr<ConnectionContext>& context,
                                         const std::shared_ptr<const Lifecycle>& lifecycle,
                                         Candidates candidates, std::uint16_t control_port) {
  orvo::dbg_connection("try_connect: Finding client and creating control socket");
  std::vector<orvo_net::IpAddress> addresses;
  for (const auto& [address, name] : candidates) addresses.push_back(address);
  auto connected = orvo_sockets::ProtoControlSocket::connect_to(
      CONTROL_CONNECT_TIMEOUT, orvo_sockets::ControlPeer::clients(std::move(addresses)), control_port);
  if (!connected) return std::unexpected(std::move(connected.error()));
  auto [socket, address] = std::move(*connected);
  auto found = candidates.find(address);
  if (found == candidates.end())
    return std::unexpected(orvo::ConnectionError::Other(orvo::Error("unreachable")));
  std::string hostname = found->second;

  orvo::dbg_connection("try_connect: Pushing new client connection thread");
  auto threads = context->connection_threads.lock();
  // Connections that ended are joined here: a headset that answers every pass and then stops (in
  // standby, or silent) would otherwise leave one handle per pass until the engine stops.
  std::erase_if(*threads, [](JoinableThread& thread) {
    if (!thread.finished()) return false;
    thread.join();
    return true;
  });
  auto shared_socket = std::make_shared<orvo_sockets::ProtoControlSocket>(std::move(socket));
  threads->emplace_back([context, lifecycle, shared_socket, hostname, address] {
    connection_thread(context, lifecycle, std::move(*shared_socket), hostname, address);
  });
  return {};
}

void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle) {
  handshake_loop(std::move(context), std::move(lifecycle), HandshakeOptions{});
}

void handshake_loop(std::shared_ptr<ConnectionContext> context, std::shared_ptr<const Lifecycle> lifecycle,
                    const HandshakeOptions& options) {
  orvo::dbg_connection("handshake_loop: Begin");
  // A discovery source that cannot start is logged by the socket; wired and manual headsets are
  // still looked for.
  // The mDNS library's compatibility layer would print a warning to standard error on every start.
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  auto welcome = orvo_sockets::WelcomeSocket::open(options.discovery_port);
  std::optional<orvo_adb::WiredConnection> wired;
  while (lifecycle->get() != orvo::LifecycleState::Stopping)
    if (!pass(context, lifecycle, options, wired, welcome)) break;

  orvo::dbg_connection("handshake_loop: Joining connection threads");
  std::vector<JoinableThread> threads = std::move(*context->connection_threads.lock());
  for (JoinableThread& thread : threads) thread.join();
  orvo::dbg_connection("handshake_loop: End");
}

}  // namespace orvo_server_core
