#include "orvo/web_server/web_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>
#include <vector>

#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/version.hpp"

namespace orvo_web_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr std::string_view LOG_TARGET = "orvo_web_server";
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
// A connection that sends nothing for this long is closed.
constexpr std::chrono::seconds IDLE_LIMIT{60};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Compares in time that does not depend on where the texts differ.
bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Response response(const Request& request, unsigned status, std::string body = {},
                  std::string_view type = {}) {
  Response res{static_cast<http::status>(status), request.version()};
  res.keep_alive(request.keep_alive());
  if (!type.empty()) {
    res.set(http::field::content_type, type);
  } else if (!body.empty()) {
    res.set(http::field::content_type, "text/plain; charset=utf-8");
  }
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The two headers of every routed response.
template <class Message>
void routed_headers(Message& message) {
  message.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
  message.set(http::field::access_control_allow_origin, "*");
}

Response routed(const Request& request, unsigned status, std::string body = {}, std::string_view type = {}) {
  auto res = response(request, status, std::move(body), type);
  routed_headers(res);
  return res;
}

// A cross-origin preflight passes only for GET or POST with X-ORVO among the requested headers and
// nothing but the API's own headers besides.
Response preflight(const Request& request, bool allow_untrusted_http) {
  bool allowed = false;
  if (allow_untrusted_http) {
    const auto method = request[http::field::access_control_request_method];
    const auto headers = request.find(http::field::access_control_request_headers);
    if ((method == "GET" || method == "POST") && headers != request.end()) {
      allowed = true;
      bool names_x_orvo = false;
      std::string_view list = headers->value();
      while (allowed) {
        const auto comma = list.find(',');
        const auto name = trim(list.substr(0, comma));
        if (equal_ignoring_case(name, "X-ORVO")) {
          names_x_orvo = true;
        } else if (!equal_ignoring_case(name, "Content-Type") && !equal_ignoring_case(name, TOKEN_HEADER)) {
          allowed = false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      allowed = allowed && names_x_orvo;
    }
  }
  if (!allowed) return response(request, 403);
  auto res = routed(request, 200);
  res.set(http::field::access_control_allow_methods, "GET, POST");
  res.set(http::field::access_control_allow_headers, fmt::format("Content-Type, X-ORVO, {}", TOKEN_HEADER));
  return res;
}

std::string_view path_of(const Request& request) {
  std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

Response reply_response(const Request& request, Reply reply) {
  return routed(request, reply.status, std::move(reply.body), reply.content_type);
}

}  // namespace

struct WebServer::State {
  State(std::shared_ptr<WebApiBackend> backend, WebServerOptions options)
      : backend(std::move(backend)),
        options(std::move(options)),
        blocking(this->options.blocking_threads),
        acceptor(io) {}

  // Runs a backend call on the blocking threads, so the serving threads never wait on the engine.
  // Not a coroutine itself: GCC 12 destroys a class-type temporary argument of a coroutine twice,
  // so coroutines here take only named values, moved.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking_call(F f) {
    using R = std::invoke_result_t<F>;
    return asio::co_spawn(
        blocking.get_executor(), [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); },
        asio::use_awaitable);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> stream(beast::tcp_stream stream, Request request, Subscribe subscribe,
                               std::function<void()> answered);

  std::shared_ptr<WebApiBackend> backend;
  WebServerOptions options;
  asio::io_context io;
  asio::thread_pool blocking;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

namespace {

// An error that escaped a connection: reported, and the connection is closed without a response.
void report(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    orvo::show_e(fmt::format("Web server request failed: {}", e.what()));
  } catch (...) {
    orvo::show_e("Web server request failed");
  }
}

}  // namespace

asio::awaitable<void> WebServer::State::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_result);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      orvo::show_e(fmt::format("Web server stopped accepting connections: {}", error.message()));
      co_return;
    }
    asio::co_spawn(io, serve(std::move(socket)), report);
  }
}

asio::awaitable<void> WebServer::State::serve(tcp::socket socket) {
  beast::tcp_stream connection(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options.body_limit);
    connection.expires_after(IDLE_LIMIT);
    auto [read_error, read] = co_await http::async_read(connection, buffer, parser, as_result);
    (void)read;
    if (read_error == http::error::body_limit) {
      Response res{http::status::payload_too_large, 11};
      res.keep_alive(false);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "request body too large";
      res.prepare_payload();
      co_await http::async_write(connection, res, as_result);
      break;
    }
    if (read_error) break;
    connection.expires_never();
    Request request = parser.release();

    // The checks, in this order, before any route.
    auto read_untrusted = [backend = backend] { return backend->allow_untrusted_http(); };
    const bool untrusted = co_await blocking_call(std::move(read_untrusted));
    std::optional<Response> answer;
    if (request.method() == http::verb::options) {
      answer = preflight(request, untrusted);
    } else if (request.method() != http::verb::get && request.method() != http::verb::post) {
      answer = response(request, 400, "invalid method");
    } else if (request["X-ORVO"] != "true") {
      answer = response(request, 400, "missing X-ORVO header");
    } else if (!same_token(request[TOKEN_HEADER], options.token)) {
      answer = response(request, 401, fmt::format("missing or wrong {} header", TOKEN_HEADER));
    }

    if (!answer) {
      const auto path = path_of(request);
      if (path == "/api/events" || path == "/api/video-mirror") {
        if (request.find(http::field::sec_websocket_key) == request.end()) {
          answer = routed(request, 400);
        } else if (path == "/api/events") {
          Subscribe subscribe = backend->events();
          std::function<void()> answered;
          co_await stream(std::move(connection), std::move(request), std::move(subscribe),
                          std::move(answered));
          co_return;
        } else {
          auto prepare = [backend = backend] { return backend->video_mirror(); };
          Subscribe subscribe = co_await blocking_call(std::move(prepare));
          std::function<void()> answered = [backend = backend] { backend->video_mirror_answered(); };
          co_await stream(std::move(connection), std::move(request), std::move(subscribe),
                          std::move(answered));
          co_return;
        }
      } else if (path == "/api/dashboard-request") {
        auto apply = [backend = backend, body = request.body()] { return backend->dashboard_request(body); };
        Reply reply = co_await blocking_call(std::move(apply));
        answer = reply_response(request, std::move(reply));
      } else if (path == "/api/set-buttons") {
        auto apply = [backend = backend, body = request.body()] { return backend->set_buttons(body); };
        Reply reply = co_await blocking_call(std::move(apply));
        answer = reply_response(request, std::move(reply));
      } else if (path == "/api/average-video-latency-ms") {
        auto read_latency = [backend = backend] { return backend->average_video_latency_ms(); };
        const auto latency = co_await blocking_call(std::move(read_latency));
        answer = routed(request, 200, std::to_string(latency), "application/json");
      } else if (path == "/api/version") {
        answer = routed(request, 200, orvo::ORVO_VERSION->to_string());
      } else if (path == "/api/ping") {
        answer = routed(request, 200);
      } else {
        answer = routed(request, 404);
      }
    }

    auto [write_error, written] = co_await http::async_write(connection, *answer, as_result);
    (void)written;
    if (write_error || !answer->keep_alive()) break;
  }
  beast::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> WebServer::State::stream(beast::tcp_stream connection, Request request,
                                               Subscribe subscribe, std::function<void()> answered) {
  websocket::stream<beast::tcp_stream> socket(std::move(connection));
  socket.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { routed_headers(res); }));
  auto [upgrade_error] = co_await socket.async_accept(request, as_result);
  if (upgrade_error) {
    orvo::log::error(LOG_TARGET, "WebSocket upgrade failed: {}", upgrade_error.message());
    co_return;
  }
  if (answered) answered();

  // Subscribed only now, so the stream holds items sent from the upgrade on.
  auto source = subscribe();
  asio::steady_timer idle(io);
  for (;;) {
    auto next = source->try_next();
    if (next) {
      socket.binary(next->binary);
      auto [send_error, sent] = co_await socket.async_write(asio::buffer(next->data), as_result);
      (void)sent;
      if (send_error) {
        orvo::log::info(LOG_TARGET, "Failed to send log with websocket: {}", send_error.message());
        break;
      }
      continue;
    }
    if (next.error() == MessageSource::Status::Lagged) continue;
    if (next.error() == MessageSource::Status::Closed) break;
    idle.expires_after(options.stream_poll);
    co_await idle.async_wait(as_result);
  }
  co_await socket.async_close(websocket::close_code::normal, as_result);
}

WebServer::WebServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

orvo::Result<std::unique_ptr<WebServer>> WebServer::start(std::shared_ptr<WebApiBackend> backend,
                                                          WebServerOptions options) {
  auto state = std::make_unique<State>(std::move(backend), std::move(options));
  beast::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->options.port);
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return orvo::fail(fmt::format("Cannot listen on 127.0.0.1:{}: {}", state->options.port, error.message()));
  }
  state->port = state->acceptor.local_endpoint().port();

  asio::co_spawn(state->io, state->accept_loop(), report);
  const std::size_t threads = std::max<std::size_t>(1, state->options.worker_threads);
  for (std::size_t i = 0; i < threads; ++i) state->threads.emplace_back([io = &state->io] { io->run(); });
  return std::unique_ptr<WebServer>(new WebServer(std::move(state)));
}

WebServer::~WebServer() {
  state_->io.stop();
  for (auto& thread : state_->threads) thread.join();
  // Backend calls in progress finish; what they would resume is dropped with the io context.
  state_->blocking.join();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t WebServer::port() const {
  return state_->port;
}

}  // namespace orvo_web_server
