// The local web API's answer times while a peer on the headset's control port accepts every
// connection and closes it at once (what an adb forward with no app behind it does): the engine's
// handshake loop connects to it every second. The requests read the session ("GetSession") and
// change it (a client's display name), over one kept-alive connection; the counters give the
// median, p90, p99 and longest answer in milliseconds and how often the engine connected meanwhile.
//
// The engine runs in this process, on loopback ports it picks; run it by hand:
//   build/native/bench/orvo_web_api_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/handshake.hpp"
#include "orvo/server_core/server_core.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/web_server/web_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvo_sockets::IpAddress;

const IpAddress LOOPBACK = IpAddress::v4(127, 0, 0, 1);

std::uint16_t free_port() {
  auto listener = orvo_sockets::TcpListener::bind({LOOPBACK, 0});
  return listener ? listener->local_address()->port : 0;
}

// One request on a kept-alive connection and its whole answer; false when the answer is not 200.
bool request(const orvo_sockets::TcpStream& stream, const std::string& token, const std::string& body) {
  const std::string text =
      "POST /api/dashboard-request HTTP/1.1\r\nHost: 127.0.0.1\r\nX-ORVO: true\r\n" +
      std::string(orvo_web_server::TOKEN_HEADER) + ": " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  if (!stream.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
    return false;
  std::string answer;
  std::size_t end_of_head = std::string::npos;
  std::size_t length = 0;
  std::uint8_t buffer[4096];
  while (end_of_head == std::string::npos || answer.size() < end_of_head + 4 + length) {
    auto n = stream.read(buffer);
    if (!n || *n == 0) return false;
    answer.append(reinterpret_cast<const char*>(buffer), *n);
    if (end_of_head == std::string::npos && (end_of_head = answer.find("\r\n\r\n")) != std::string::npos) {
      const auto at = answer.find("Content-Length: ");
      if (at != std::string::npos && at < end_of_head) length = std::stoul(answer.substr(at + 16));
    }
  }
  return answer.starts_with("HTTP/1.1 200");
}

void BM_WebApiBesideAPeerThatClosesAtOnce(benchmark::State& state) {
  const kyv::test::TempFolder folder("kyv-web-api-bench");
  orvo::Layout layout;
  layout.config_dir = folder / "config";
  layout.log_dir = folder / "log";
  std::filesystem::create_directories(layout.log_dir);
  if (!orvo_server_core::initialize_environment(layout)) return state.SkipWithError("engine folders");

  const std::uint16_t web_port = free_port();
  const std::uint16_t control_port = free_port();
  {
    auto session = orvo_server_core::SESSION_MANAGER().write();
    {
      auto edit = session->session_mut();
      edit->session_settings.connection.web_server_port = web_port;
      edit->session_settings.connection.client_discovery.enabled = false;
    }
    session->update_client_list("client.forward",
                                orvo_web_requests::ClientListAction{
                                    orvo_web_requests::ClientListAction::AddIfMissing{{true, {LOOPBACK}}}});
  }

  // The peer: accepts and closes at once, counting the engine's attempts.
  auto listener = orvo_sockets::TcpListener::bind({LOOPBACK, control_port});
  if (!listener) return state.SkipWithError("control port");
  std::atomic<int> attempts = 0;
  std::jthread peer([&](std::stop_token stop) {
    while (!stop.stop_requested())
      if (listener->accept(100ms)) ++attempts;
  });

  orvo_server_core::ContextOptions options = orvo_server_core::default_context_options();
  options.handshake_loop = [control_port](auto context, auto lifecycle) {
    orvo_server_core::handshake_loop(std::move(context), std::move(lifecycle),
                                     {.control_port = control_port, .discovery_port = 0});
  };
  auto [context, events] = orvo_server_core::ServerCoreContext::create(std::move(options));
  context->start_connection();

  std::string token;
  std::ifstream(layout.config_dir / orvo_web_server::TOKEN_FILE_NAME) >> token;
  auto connection = orvo_sockets::backend::tcp::connect_to_client(5s, std::span(&LOOPBACK, 1), web_port,
                                                                  std::nullopt, std::nullopt);
  if (token.empty() || !connection) return state.SkipWithError("web API");
  const orvo_sockets::TcpStream& stream = connection->first;

  std::vector<double> answers_ms;
  int failures = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string body =
        n % 2 == 0
            ? R"("GetSession")"
            : R"({"UpdateClientList":{"hostname":"client.forward","action":{"SetDisplayName":"forward )" +
                  std::to_string(n) + R"("}}})";
    ++n;
    const auto start = Clock::now();
    if (!request(stream, token, body)) ++failures;
    answers_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.SetIterationTime(answers_ms.back() / 1000.0);
    std::this_thread::sleep_for(5ms);  // spread the requests over the engine's passes
  }
  std::sort(answers_ms.begin(), answers_ms.end());
  const auto at = [&](double p) {
    return answers_ms[std::min(answers_ms.size() - 1,
                               static_cast<std::size_t>(p / 100.0 * answers_ms.size()))];
  };
  state.counters["median_ms"] = at(50);
  state.counters["p90_ms"] = at(90);
  state.counters["p99_ms"] = at(99);
  state.counters["longest_ms"] = answers_ms.back();
  state.counters["failures"] = failures;
  state.counters["engine_attempts"] = attempts.load();
  context.reset();
  peer.request_stop();
}
BENCHMARK(BM_WebApiBesideAPeerThatClosesAtOnce)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
