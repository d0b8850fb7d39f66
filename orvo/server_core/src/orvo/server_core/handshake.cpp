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
using orvo_web_requests::ClientListAction;

namespace {

constexpr std::string_view TARGET = "orvo_server_core::handshake";
constexpr auto PASS_PAUSE = 1s;
constexpr auto CONTROL_CONNECT_TIMEOUT = 1s;
constexpr const char* WIRED_CLIENT = "client.wired";
// Announcements may come from anyone on the network: past this many entries in the client list no
// announced name is added, so "session.json" stays small whatever is announced.
constexpr std::size_t MAX_CLIENT_LIST_ENTRIES = 64;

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

// The headset on the USB cable, when a disconnected "client.wired" entry waits for it. Whatever
// happens here is logged and the pass goes on: an unplugged cable must not keep the other
// headsets waiting.
void try_wired(const std::shared_ptr<ConnectionContext>& context,
               const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
               std::optional<orvo_adb::WiredConnection>& wired) {
  orvo::dbg_connection("handshake_loop: Try connect to wired device");
  if (!wired_client_waits()) return;
  if (!wired) {
    auto created = orvo_adb::WiredConnection::create();
    if (!created) {
      orvo::log::error(TARGET, "{}", created.error().detailed());
      return;
    }
    wired.emplace(std::move(*created));
  }
  const auto connection = settings_snapshot()->connection;
  auto status = wired->setup(options.control_port, connection.stream_port, connection.wired_client_type,
                             connection.wired_client_autolaunch);
  if (!status) {
    orvo::log::error(TARGET, "{}", status.error().detailed());
    return;
  }
  if (const auto* not_ready = std::get_if<orvo_adb::NotReady>(&*status)) {
    orvo::dbg_connection("handshake_loop: Wired connection not ready: {}", not_ready->reason);
    return;
  }
  (void)try_connect(context, lifecycle, {{orvo_net::IpAddress::v4(127, 0, 0, 1), WIRED_CLIENT}},
                    options.control_port);
}

// Records the announced names (new ones untrusted unless every client is trusted, at most
// MAX_CLIENT_LIST_ENTRIES in the list, in one save) and returns the trusted, disconnected ones to
// connect to.
Candidates record_announced(const std::map<std::string, orvo_net::IpAddress>& announced, bool auto_trust) {
  auto session = SESSION_MANAGER().write();
  std::vector<orvo_server_io::ClientListEdit> edits;
  std::size_t entries = session->client_list().size();
  std::size_t left_out = 0;
  for (const auto& [hostname, address] : announced) {
    if (!session->client_list().contains(hostname)) {
      if (entries >= MAX_CLIENT_LIST_ENTRIES) {
        ++left_out;
        continue;
      }
      ++entries;
      edits.push_back({hostname, ClientListAction{ClientListAction::AddIfMissing{{false, {}}}}});
    }
    if (auto_trust) edits.push_back({hostname, ClientListAction{ClientListAction::Trust{}}});
  }
  session->update_client_list(edits);
  if (left_out > 0)
    orvo::log::warn(TARGET, "{} announced clients were not added: the client list already holds {} entries",
                    left_out, MAX_CLIENT_LIST_ENTRIES);
  Candidates trusted;
  const auto& list = session->client_list();
  for (const auto& [hostname, address] : announced) {
    auto it = list.find(hostname);
    if (it != list.end() && it->second.trusted &&
        it->second.connection_state == ConnectionState::Disconnected)
      trusted.emplace(address, hostname);
  }
  return trusted;
}

void try_announced(const std::shared_ptr<ConnectionContext>& context,
                   const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
                   orvo_sockets::WelcomeSocket& welcome, bool auto_trust) {
  orvo::dbg_connection("handshake_loop: Discovering clients");
  auto announced = welcome.recv_all();
  if (!announced) {
    orvo::log::warn(TARGET, "UDP handshake listening error: {}", announced.error().detailed());
    return;
  }
  if (announced->empty()) return;
  for (const auto& [address, hostname] : record_announced(*announced, auto_trust)) {
    auto connected = try_connect(context, lifecycle, {{address, hostname}}, options.control_port);
    if (!connected)
      orvo::log::error(TARGET, "Could not initiate connection for {}: {}", orvo::json::escaped_text(hostname),
                       connected.error().error().to_string());
  }
}

// One pass: the wired headset, the manual addresses, then the announced clients, each step whatever
// the one before it reported, then one pause; false when the lifecycle stopped during it.
bool pass(const std::shared_ptr<ConnectionContext>& context,
          const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
          std::optional<orvo_adb::WiredConnection>& wired, orvo_sockets::WelcomeSocket& welcome) {
  try_wired(context, lifecycle, options, wired);

  orvo::dbg_connection("handshake_loop: Try connect to manual IPs");
  if (auto candidates = manual_candidates(); !candidates.empty())
    (void)try_connect(context, lifecycle, std::move(candidates), options.control_port);

  if (const auto discovery = settings_snapshot()->connection.client_discovery)
    try_announced(context, lifecycle, options, welcome, discovery->auto_trust_clients);
  return !lifecycle->wait_for_stopping(PASS_PAUSE);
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
