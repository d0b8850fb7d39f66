// One connection's requests: the gate's checks in their order, then the routes.

#include <fmt/format.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <string>

#include "orvo/common/version.hpp"
#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

namespace {

// A connection that sends nothing for this long is closed.
constexpr std::chrono::seconds IDLE_LIMIT{60};

}  // namespace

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

}  // namespace orvo_web_server
