// The local web API's gate under a flood of requests without its token: 200 loopback connections,
// each announcing a 1 MiB body and sending all of it but its last byte, so that a server that reads
// bodies before it looks at the token holds each one. The gate answers from the request's head, so
// no body is kept: the counter `rss_growth_MB` is the growth of this process's resident memory
// (server and clients) while all 200 are open and have sent; `refused` counts the 401 answers read
// once the clients have finished sending.
//
// Run it by hand:
//   build/native/bench/orvo_web_gate_bench

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orvo/web_server/web_server.hpp"

namespace {

class RefusingBackend final : public orvo_web_server::WebApiBackend {
 public:
  bool allow_untrusted_http() override { return false; }
  orvo_web_server::DashboardAnswer dashboard_request(std::string_view) override {
    return orvo_web_server::Reply{};
  }
  orvo_web_server::Reply set_buttons(std::string_view) override { return {}; }
  std::uint64_t average_video_latency_ms() override { return 0; }
  orvo_web_server::Subscribe events() override { return {}; }
  orvo_web_server::Subscribe video_mirror() override { return {}; }
  void video_mirror_answered() override {}
};

// Resident memory in kB, from /proc/self/status.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what the server takes; false once it takes no more (it closed).
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void BM_TokenlessBodies(benchmark::State& state) {
  constexpr int kConnections = 200;
  constexpr std::size_t kBody = 1024 * 1024;
  orvo_web_server::WebServerOptions options;
  options.token = std::string(64, 'a');
  auto server = orvo_web_server::WebServer::start(std::make_shared<RefusingBackend>(), options);
  if (!server) return state.SkipWithError(server.error().to_string().c_str());
  const std::string head =
      "POST /api/dashboard-request HTTP/1.1\r\nHost: 127.0.0.1\r\nX-ORVO: true\r\n"
      "Content-Length: " +
      std::to_string(kBody) + "\r\n\r\n";
  const std::string chunk(64 * 1024, 'x');
  for (auto _ : state) {
    const long before = resident_kb();
    std::vector<int> connections;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = connect_to((*server)->port());
      if (fd < 0) return state.SkipWithError("cannot connect");
      connections.push_back(fd);
      if (send_all(fd, head)) {
        for (std::size_t sent = 0; sent < kBody - 1;) {
          const std::size_t n = std::min(chunk.size(), kBody - 1 - sent);
          if (!send_all(fd, std::string_view(chunk).substr(0, n))) break;
          sent += n;
        }
      }
    }
    const long during = resident_kb();
    int refused = 0;
    for (const int fd : connections) {
      ::shutdown(fd, SHUT_WR);
      char answer[64] = {};
      if (::recv(fd, answer, sizeof answer - 1, 0) > 0 &&
          std::string_view(answer).starts_with("HTTP/1.1 401"))
        ++refused;
      ::close(fd);
    }
    state.counters["rss_growth_MB"] = static_cast<double>(during - before) / 1024.0;
    state.counters["refused"] = refused;
  }
}
BENCHMARK(BM_TokenlessBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
