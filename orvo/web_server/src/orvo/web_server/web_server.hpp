#pragma once

// The local web API's server: HTTP/1.1 with WebSocket upgrade on 127.0.0.1, for a local dashboard.
// This part owns the transport and the gate: the cross-origin preflight, the method, the "X-ORVO"
// header, the engine's token, body limits and routing. What each route does is the engine's
// (`WebApiBackend`); the server never includes engine state and the engine never sees Beast.
//
// The gate: any local process can open a loopback connection, so a request must carry, besides
// "X-ORVO: true", the token that the engine wrote at its start to a file only its user can read
// ("X-ORVO-Token" header).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "orvo/common/error.hpp"

namespace orvo_web_server {

inline constexpr std::string_view TOKEN_HEADER = "X-ORVO-Token";
// The token file in the session folder.
inline constexpr std::string_view TOKEN_FILE_NAME = "web_api_token";
// Larger than any session the dashboard sends whole.
inline constexpr std::size_t BODY_LIMIT = 1024 * 1024;

// A fresh random token (64 hexadecimal digits from the system's random source).
orvo::Result<std::string> new_token();
// Writes the token to `folder`/TOKEN_FILE_NAME with permission 0600, replacing an earlier one.
orvo::Result<std::filesystem::path> write_token_file(const std::filesystem::path& folder,
                                                     std::string_view token);

struct WebSocketMessage {
  std::string data;
  bool binary = false;
};

// One subscriber of a broadcast channel, as the WebSocket stream reads it.
class MessageSource {
 public:
  enum class Status : std::uint8_t {
    Empty,   // nothing new yet
    Lagged,  // the oldest items were lost; the stream goes on
    Closed,  // the channel has ended; so does the stream
  };
  virtual ~MessageSource() = default;
  virtual std::expected<WebSocketMessage, Status> try_next() = 0;
};
// Subscribes; called once the connection has been upgraded, so the stream holds only items sent
// from then on.
using Subscribe = std::function<std::unique_ptr<MessageSource>()>;

// A response of a route: status, text body and its content type (none for an empty body).
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type;
};

// Work of a route that waits on a person or another program for as long as they take (the
// administrator prompt of an elevated script): the server runs it on threads of its own
// (`WebServerOptions::slow_threads`), so that however many wait, the calls of every other request
// still find a thread. The token tells it that the server stops: it then ends what it waits on and
// answers at once (`cancelled_reply()` when it did not get done). One that has not started by then
// never starts: the server answers it so itself.
using SlowCall = std::function<Reply(std::stop_token stop)>;

// 503 "Cancelled: the web server is stopping", the answer to a slow call that a stop ended or kept
// from starting.
Reply cancelled_reply();

// What a dashboard request comes to: its reply, or the slow call that makes the reply.
using DashboardAnswer = std::variant<Reply, SlowCall>;

// What the routes do. Called from the server's backend threads, several at a time; a call may wait
// briefly (the session lock, a file), never on a person: that part is handed back as a `SlowCall`.
class WebApiBackend {
 public:
  virtual ~WebApiBackend() = default;
  // Read at every request: whether cross-origin preflights may pass.
  virtual bool allow_untrusted_http() = 0;
  // "/api/dashboard-request": 200 once the request took effect, 400 when the body is not a
  // request, or the status and text of the failure; or the slow call that carries it out.
  virtual DashboardAnswer dashboard_request(std::string_view body) = 0;
  // "/api/set-buttons".
  virtual Reply set_buttons(std::string_view body) = 0;
  // "/api/average-video-latency-ms": whole milliseconds, 0 without statistics.
  virtual std::uint64_t average_video_latency_ms() = 0;
  // "/api/events".
  virtual Subscribe events() = 0;
  // "/api/video-mirror": prepares the mirror channel; `video_mirror_answered` follows once the
  // upgrade was answered.
  virtual Subscribe video_mirror() = 0;
  virtual void video_mirror_answered() = 0;
};

struct WebServerOptions {
  std::uint16_t port = 0;  // 0: any free port (tests)
  std::string token;
  std::size_t body_limit = BODY_LIMIT;
  // How often an idle WebSocket stream looks for new items.
  std::chrono::milliseconds stream_poll = std::chrono::milliseconds(10);
  // A stream's peer that sends nothing for half this long is pinged; one that still sent nothing
  // (no pong either) by the end of it is taken as gone, and so is one that closed.
  std::chrono::milliseconds stream_idle_limit = std::chrono::seconds(30);
  // Serving threads (the gate, pings, reading and writing), backend calls, and slow calls; a slow
  // call beyond `slow_threads` waits for one of them to be free.
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 4;
  std::size_t slow_threads = 4;
};

class WebServer {
 public:
  // Binds 127.0.0.1 at the port and serves on threads of its own until stopped.
  static orvo::Result<std::unique_ptr<WebServer>> start(std::shared_ptr<WebApiBackend> backend,
                                                        WebServerOptions options);
  // Stops serving. Slow calls are told (their token): those not started never start and are
  // answered as cancelled, those running end what they wait on and answer. The answers of the
  // dashboard requests in progress are written, for at most `limit`; then connections and streams
  // end, and the backend calls in progress are waited for. Once only: later calls do nothing.
  void stop(std::chrono::milliseconds limit);
  // Stops, with a limit of 5 s, unless stopped before.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const;

  struct State;

 private:
  explicit WebServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace orvo_web_server
