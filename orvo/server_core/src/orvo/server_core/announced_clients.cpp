#include "orvo/server_core/announced_clients.hpp"

#include <algorithm>

namespace orvo_server_core {

using orvo::ConnectionState;
using orvo_web_requests::ClientListAction;

AnnouncedClients::Decision AnnouncedClients::record(
    const std::map<std::string, orvo_net::IpAddress>& announced, const orvo_session::ClientConnections& list,
    bool auto_trust, Clock::time_point now) {
  Decision decision;
  // The list as the edits so far leave it.
  orvo_session::ClientConnections entries = list;
  std::erase_if(added_, [&](const auto& added) { return !entries.contains(added.first); });

  auto recent = [&](const Seen& seen) { return now - seen.last < ANNOUNCED_RECENTLY; };
  // Only what an announcement alone made: not trusted, no addresses given, not connected.
  auto replaceable = [&](const std::string& name) {
    auto it = entries.find(name);
    return it != entries.end() && !it->second.trusted && it->second.manual_ips.empty() &&
           it->second.connection_state == ConnectionState::Disconnected;
  };
  auto remove = [&](std::string name) {
    decision.edits.push_back({name, ClientListAction{ClientListAction::RemoveEntry{}}});
    entries.erase(name);
    added_.erase(name);
  };
  auto trust = [&](const std::string& name) {
    if (!auto_trust) return;
    auto it = entries.find(name);
    if (it == entries.end() || it->second.trusted) return;
    if (last_trusted_ && now - *last_trusted_ < AUTO_TRUST_INTERVAL) return;
    last_trusted_ = now;
    it->second.trusted = true;
    decision.edits.push_back({name, ClientListAction{ClientListAction::Trust{}}});
  };

  for (const auto& [name, address] : announced) {
    if (entries.contains(name)) {
      if (auto it = added_.find(name); it != added_.end()) it->second = {address, now};
      trust(name);
      continue;
    }
    auto holder = std::find_if(added_.begin(), added_.end(),
                               [&](const auto& added) { return added.second.address == address; });
    if (holder != added_.end()) {
      if (recent(holder->second)) {
        ++decision.left_out;
        continue;
      }
      // Gone quiet: its address may now be another headset's.
      if (replaceable(holder->first))
        remove(holder->first);
      else
        added_.erase(holder);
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
      remove(oldest->first);
    }
    decision.edits.push_back({name, ClientListAction{ClientListAction::AddIfMissing{{false, {}}}}});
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
