// Plays either side of client discovery for the network-namespace tests.
//   discovery_probe listen <port> <seconds> <name>...   finds the named clients, prints
//       "found <name> <address>" once each, "start-error <text>" and "log <level> <text>" lines
//       (line breaks in texts as "\n"), and "ready" once it listens; exits 0 once all names are found, 1 at
//       the time limit.
//   discovery_probe announce <address> <port> <host name> [<protocol id>]   sends one announcement
//       datagram (broadcast allowed).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "kyv/test_support/eventually.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/version.hpp"
#include "orvo/sockets/discovery.hpp"

namespace {

using namespace orvo_sockets;

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

class PrintLogger final : public orvo::log::Logger {
 public:
  void log(const orvo::log::Record& r) override {
    std::printf("log %s %s\n", std::string(orvo::log::to_string(r.level)).c_str(),
                one_line(r.message).c_str());
    std::fflush(stdout);
  }
};

int listen(std::uint16_t port, int seconds, std::set<std::string> wanted) {
  (void)orvo::log::set_logger(std::make_unique<PrintLogger>());
  orvo::log::set_max_level(orvo::log::LevelFilter::Warn);
  auto welcome = WelcomeSocket::open(port);
  for (const auto& e : welcome.start_errors()) std::printf("start-error %s\n", one_line(e.message()).c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  std::set<std::string> found;
  const bool all_found = kyv::test::eventually(
      [&] {
        auto clients = welcome.recv_all();
        if (!clients) std::printf("recv-error %s\n", one_line(clients.error().message()).c_str());
        for (const auto& [name, address] : clients ? *clients : std::map<std::string, IpAddress>{}) {
          if (found.insert(name).second)
            std::printf("found %s %s\n", one_line(name).c_str(), address.to_string().c_str());
        }
        std::fflush(stdout);
        return std::includes(found.begin(), found.end(), wanted.begin(), wanted.end());
      },
      std::chrono::seconds(seconds));
  return all_found ? 0 : 1;
}

int announce(const char* address, std::uint16_t port, const char* name, std::uint64_t protocol) {
  auto socket = UdpSocket::bind({IpAddress::v4(0, 0, 0, 0), 0});
  auto to = IpAddress::parse(address);
  if (!socket || !to || !socket->set_broadcast()) return 2;
  const auto datagram = discovery_datagram(protocol, name);
  return socket->send_to(datagram, {*to, port}) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && argc >= 4) {
    return listen(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                  std::set<std::string>(argv + 4, argv + argc));
  }
  if (mode == "announce" && argc >= 5) {
    const std::uint64_t protocol = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : orvo::protocol_id_u64();
    return announce(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], protocol);
  }
  std::fprintf(stderr,
               "usage: discovery_probe listen <port> <seconds> <name>... | announce <address> <port> <name> "
               "[<protocol id>]\n");
  return 2;
}
