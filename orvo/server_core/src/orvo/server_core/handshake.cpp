#include "orvo/server_core/handshake.hpp"

#include <cstdlib>
#include <future>
#include <optional>
#include <set>

#include "orvo/adb/wired_connection.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/json/source.hpp"
#include "orvo/net/same_host.hpp"
#include "orvo/server_core/announced_clients.hpp"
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
// How long a pass waits for the wired headset's adb work before it goes on to the other headsets.
constexpr auto WIRED_STEP_WAIT = 250ms;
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

// The wired headset's adb work runs on a thread of its own: a pass waits for it at most
// WIRED_STEP_WAIT, so an adb that hangs (until its own time limit) holds up no other headset. One
// setup runs at a time; its outcome is taken by the first pass that finds it done.
class WiredStep {
 public:
  using Outcome = orvo::Result<orvo_adb::WiredConnectionStatus>;

  // The outcome of the setup that runs (one is started when none does), once it is done.
  std::optional<Outcome> poll(const HandshakeOptions& options) {
    if (!pending_.valid()) {
      if (!wired_) {
        auto created = orvo_adb::WiredConnection::create();
        if (!created) return Outcome(std::unexpected(std::move(created.error())));
        wired_.emplace(std::move(*created));
      }
      const auto connection = settings_snapshot()->connection;
      pending_ = std::async(
          std::launch::async,
          [wired = *wired_, control_port = options.control_port, stream_port = connection.stream_port,
           flavor = connection.wired_client_type, autolaunch = connection.wired_client_autolaunch] {
            return wired.setup(control_port, stream_port, flavor, autolaunch);
          });
    }
    if (pending_.wait_for(WIRED_STEP_WAIT) != std::future_status::ready) return std::nullopt;
    return pending_.get();
  }

 private:
  std::optional<orvo_adb::WiredConnection> wired_;
  // Its destruction waits for a setup still running (adb is killed at its time limit).
  std::future<Outcome> pending_;
};

// The headset on the USB cable, when a disconnected "client.wired" entry waits for it. Whatever
// happens here is logged and the pass goes on: an unplugged cable must not keep the other
// headsets waiting.
void try_wired(const std::shared_ptr<ConnectionContext>& context,
               const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
               WiredStep& wired) {
  orvo::dbg_connection("handshake_loop: Try connect to wired device");
  if (!wired_client_waits()) return;
  auto status = wired.poll(options);
  if (!status) {
    orvo::dbg_connection("handshake_loop: Wired connection not ready: adb is still at work");
    return;
  }
  if (!*status) {
    orvo::log::error(TARGET, "{}", status->error().detailed());
    return;
  }
  if (const auto* not_ready = std::get_if<orvo_adb::NotReady>(&**status)) {
    orvo::dbg_connection("handshake_loop: Wired connection not ready: {}", not_ready->reason);
    return;
  }
  (void)try_connect(context, lifecycle, {{orvo_net::IpAddress::v4(127, 0, 0, 1), WIRED_CLIENT}},
                    options.control_port);
}

void try_manual(const std::shared_ptr<ConnectionContext>& context,
                const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options) {
  orvo::dbg_connection("handshake_loop: Try connect to manual IPs");
  auto candidates = manual_candidates();
  if (!candidates.empty()) (void)try_connect(context, lifecycle, std::move(candidates), options.control_port);
}

// Records the announced names within the bounds of AnnouncedClients, in one save, and returns the
// trusted, disconnected ones to connect to.
Candidates record_announced(AnnouncedClients& clients,
                            const std::map<std::string, orvo_net::IpAddress>& announced, bool auto_trust) {
  Candidates trusted;
  std::size_t left_out = 0;
  {
    auto session = SESSION_MANAGER().write();
    auto decision = clients.record(announced, *session, auto_trust, AnnouncedClients::Clock::now());
    session->update_client_list(decision.edits);
    left_out = decision.left_out;
    const auto& list = session->client_list();
    for (const auto& [hostname, address] : announced) {
      auto it = list.find(hostname);
      if (it != list.end() && it->second.trusted &&
          it->second.connection_state == ConnectionState::Disconnected)
        trusted.emplace(address, hostname);
    }
  }
  if (left_out > 0)
    orvo::log::warn(TARGET,
                    "{} announced clients were not added: their address already has an entry, or the "
                    "client list holds {} entries announced recently",
                    left_out, MAX_CLIENT_LIST_ENTRIES);
  return trusted;
}

// The announced clients that may be connected are tried together, within one connection time-out
// for all of them, so an address that never answers delays the others by its share at most.
void try_announced(const std::shared_ptr<ConnectionContext>& context,
                   const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
                   orvo_sockets::WelcomeSocket& welcome, AnnouncedClients& clients, bool auto_trust) {
  orvo::dbg_connection("handshake_loop: Discovering clients");
  auto announced = welcome.recv_all();
  if (!announced) {
    orvo::log::warn(TARGET, "UDP handshake listening error: {}", announced.error().detailed());
    return;
  }
  if (announced->empty()) return;
  const Candidates candidates = record_announced(clients, *announced, auto_trust);
  if (candidates.empty()) return;
  auto connected = try_connect(context, lifecycle, candidates, options.control_port);
  if (connected) return;
  for (const auto& [address, hostname] : candidates)
    orvo::log::error(TARGET, "Could not initiate connection for {}: {}", orvo::json::escaped_text(hostname),
                     connected.error().error().to_string());
}

// One pass: the wired headset, the manual addresses, then the announced clients, each step whatever
// the earlier ones did or reported: a headset that answers and then stands by, refuses or closes
// (and is connected again every pass), an unplugged cable or a failed adb keeps no other headset
// from its attempt, and announced names are recorded every pass. A client connected by one step is
// Connecting, so no later step reaches it again. Then one pause; false when the lifecycle stopped
// during it.
bool pass(const std::shared_ptr<ConnectionContext>& context,
          const std::shared_ptr<const Lifecycle>& lifecycle, const HandshakeOptions& options,
          WiredStep& wired, orvo_sockets::WelcomeSocket& welcome, AnnouncedClients& announced) {
  try_wired(context, lifecycle, options, wired);
  try_manual(context, lifecycle, options);
  if (const auto discovery = settings_snapshot()->connection.client_discovery)
    try_announced(context, lifecycle, options, welcome, announced, discovery->auto_trust_clients);
  return !lifecycle->wait_for_stopping(PASS_PAUSE);
}

}  // namespace

orvo::ConnectionResult<void> try_connect(const std::shared_ptr<ConnectionContext>& context,
                                         const std::shared_ptr<const Lifecycle>& lifecycle,
                                         Candidates candidates, std::uint16_t control_port) {
  orvo::dbg_connection("try_connect: Finding client and creating control socket");
  // A client that is being connected, streams or is leaving is not reached again.
  {
    auto session = SESSION_MANAGER().read();
    const auto& list = session->client_list();
    std::erase_if(candidates, [&](const auto& candidate) {
      auto it = list.find(candidate.second);
      return it == list.end() || it->second.connection_state != ConnectionState::Disconnected;
    });
  }
  if (candidates.empty())
    return std::unexpected(orvo::ConnectionError::Other(orvo::Error("no candidate is disconnected")));

  // Every candidate is tried, each address within its share of the one time-out, and each client
  // that answers gets its connection: one that answers and then stands by or closes (it is tried
  // first when its address is lower) must not keep the others from theirs.
  const orvo_sockets::Timeout share = orvo_sockets::Timeout(CONTROL_CONNECT_TIMEOUT) /
                                      static_cast<orvo_sockets::Timeout::rep>(candidates.size());
  std::set<std::string> connected;
  std::optional<orvo::ConnectionError> failure;
  for (const auto& [candidate, hostname] : candidates) {
    if (connected.contains(hostname)) continue;  // one connection per client, whatever its addresses
    // An address written in IPv4-mapped form is reached in its IPv4 form: the stream sockets and
    // the client list then see the headset at the address it announces itself from.
    const orvo_net::IpAddress host = orvo_net::host_form(candidate);
    auto opened = orvo_sockets::ProtoControlSocket::connect_to(
        share, orvo_sockets::ControlPeer::clients({host}), control_port);
    if (!opened) {
      failure = std::move(opened.error());
      continue;
    }
    auto [socket, address] = std::move(*opened);
    if (address != host) {
      failure = orvo::ConnectionError::Other(orvo::Error("unreachable"));
      continue;
    }
    // Set Connecting before its thread starts; an entry that changed while the socket connected, or
    // an engine that began to stop meanwhile, is left alone (the socket closes here).
    const auto claim = claim_client(hostname, address, *lifecycle);
    if (!claim) {
      failure = orvo::ConnectionError::Other(
          orvo::Error(orvo::json::escaped_text(hostname) + " is no longer waiting for a connection"));
      continue;
    }
    connected.insert(hostname);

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
    threads->emplace_back([context, lifecycle, shared_socket, hostname, address, claim = *claim] {
      connection_thread(context, lifecycle, std::move(*shared_socket), hostname, address, claim);
    });
  }
  if (!connected.empty()) return {};
  return std::unexpected(std::move(*failure));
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
  WiredStep wired;
  AnnouncedClients announced;
  while (lifecycle->get() != orvo::LifecycleState::Stopping)
    if (!pass(context, lifecycle, options, wired, welcome, announced)) break;

  orvo::dbg_connection("handshake_loop: Joining connection threads");
  std::vector<JoinableThread> threads = std::move(*context->connection_threads.lock());
  for (JoinableThread& thread : threads) thread.join();
  orvo::dbg_connection("handshake_loop: End");
}

}  // namespace orvo_server_core
