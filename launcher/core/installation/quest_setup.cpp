// The headset pairing checks of setup.

#include <arpa/inet.h>

#include "core/base/files.hpp"
#include "core/installation/setup_controller.hpp"
#include "kyv/contract.hpp"
#include "orvo/json/parse.hpp"

namespace kyv::launcher {

bool SetupController::hasQuestConfiguration(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / contract::kSessionFile;
  // A linked settings file is not the pairing folder's own.
  if (!isRegularFileNotLink(file)) return false;
  const auto text = readWholeFile(file, kSessionFileLimit);
  if (!text) return false;
  const auto session = orvo::json::parse(*text);
  if (!session || !session->is_object()) return false;
  const auto clients = session->find("client_connections");
  if (clients == session->end() || !clients->is_object()) return false;
  bool trusted = false;
  for (const auto& [name, client] : clients->items()) {
    if (!client.is_object()) return false;
    const auto flag = client.find("trusted");
    if (flag != client.end() && flag->is_boolean() && flag->get<bool>()) trusted = true;
  }
  return trusted;
}

bool SetupController::validLANAddress(const QString& address) {
  // No surrounding white space is tolerated, not even a final line feed.
  if (address != address.trimmed()) return false;
  const QByteArray text = address.toUtf8();
  in_addr parsed{};
  // Only the dotted form with four numbers: no host names, IPv6 or shortened forms.
  if (text.contains('\0') || ::inet_pton(AF_INET, text.constData(), &parsed) != 1) return false;
  const std::uint32_t value = ntohl(parsed.s_addr);
  const unsigned first = value >> 24;
  const unsigned second = (value >> 16) & 0xFF;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
         (first == 169 && second == 254);
}

}  // namespace kyv::launcher
