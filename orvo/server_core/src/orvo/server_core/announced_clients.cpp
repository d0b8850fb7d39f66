#include "orvo/server_core/announced_clients.hpp"

#include <algorithm>

#include "orvo/net/same_host.hpp"

namespace orvo_server_core {

using orvo::ConnectionState;
using orvo_server_io::ClientEditor;
using orvo_web_requests::ClientListAction;

AnnouncedClients::Decision AnnouncedClients::record(
    const std::map<std::string, orvo_net::IpAddress>& announced,
    const orvo_server_io::ServerSessionManager& session, bool auto_trust, Clock::time_point now) {
  Decision decision;
  // The list as the edits so far leave it.
  orvo_session::ClientConnections entries = session.client_list();
  std::erase_if(added_, [&](const auto& added) { return !entries.contains(added.first); });

  auto recent = [&](const Seen& seen) { return now - seen.last < ANNOUNCED_RECENTLY; };
  // Only what is discovery's own, and not being connected.
  auto replaceable = [&](const std::string& name) {
    auto it = entries.find(name);
    return it != entries.end() && session.discovered_only(name) &&
           it->second.connection_state == ConnectionState::Disconnected;
  };
  auto edit = [&](const std::string& name, ClientListAction action) {
    decision.edits.push_back({name, std::move(action), ClientEditor::Discovery});
  };
  auto trust = [&](const std::string& name) {
    if (!auto_trust) return;
    auto it = entries.find(name);
    if (it == entries.end() || it->second.trusted) return;
    if (last_trusted_ && now - *last_trusted_ < AUTO_TRUST_INTERVAL) return;
    last_trusted_ = now;
    it->second.trusted = true;
    edit(name, ClientListAction{ClientListAction::Trust{}});
  };

  for (const auto& [name, address] : announced) {
    if (entries.contains(name)) {
      if (auto it = added_.find(name); it != added_.end()) it->second = {address, now};
      trust(name);
      continue;
    }
    // A headset a person listed by its address, or one connected now, that announces itself under
    // a name of its own is the same headset: a second entry would open a second connection to it.
    // Addresses are compared as hosts: a person may write the IPv4-mapped form of the address the
    // headset announces itself from.
    const bool address_listed = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      const auto& client = entry.second;
      return std::any_of(client.manual_ips.begin(), client.manual_ips.end(),
                         [&](const auto& manual) { return orvo_net::same_host(manual, address); }) ||
             (client.current_ip && orvo_net::same_host(*client.current_ip, address) &&
              client.connection_state != ConnectionState::Disconnected);
    });
    const bool address_busy = std::any_of(added_.begin(), added_.end(), [&](const auto& added) {
      return orvo_net::same_host(added.second.address, address) && recent(added.second);
    });
    if (address_listed || address_busy) {
      ++decision.left_out;
      continue;
    }
    if (entries.size() >= MAX_CLIENT_LIST_ENTRIES) {
      auto oldest = added_.end();
      for (auto it = added_.begin(); it != added_.end(); ++it)
        if (!recent(it->second) && replaceable(it->first) &&
            (oldest == added_.end() || it->second.last < oldest->second.last))
          oldest = it;
      if (oldest == added_.end()) {
        ++decision.left_out;
        continue;
      }
      edit(oldest->first, ClientListAction{ClientListAction::RemoveEntry{}});
      entries.erase(oldest->first);
      added_.erase(oldest);
    }
    edit(name, ClientListAction{ClientListAction::AddIfMissing{{false, {}}}});
    entries.emplace(name,
                    orvo_session::ClientConnectionConfig{.display_name = "Unknown",
                                                         .current_ip = std::nullopt,
                                                         .manual_ips = {},
                                                         .trusted = false,
                                                         .connection_state = ConnectionState::Disconnected});
    added_[name] = {address, now};
    trust(name);
  }
  return decision;
}

}  // namespace orvo_server_core
