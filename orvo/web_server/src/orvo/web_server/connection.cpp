// One connection's requests: the gate's checks in their order on the request's header, then its
// body, then the routes.

#include <fmt/format.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <optional>
#include <string>

#include "orvo/common/version.hpp"
#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

namespace {

// A connection that sends nothing for this long is closed.
constexpr std::chrono::seconds IDLE_LIMIT{60};

// After a refusal with the request's body still coming: the body is read no further, but what the
// client already sends is taken in and thrown away for a moment, so that closing does not reset
// the connection before the client has read the answer. At most this much, for at most that long.
constexpr std::size_t DRAIN_LIMIT = BODY_LIMIT;
constexpr std::chrono::seconds DRAIN_TIME{5};

asio::awaitable<void> drain(beast::tcp_stream& connection) {
  connection.expires_after(DRAIN_TIME);
  std::array<char, 4096> discard;
  for (std::size_t drained = 0; drained < DRAIN_LIMIT;) {
    auto [error, n] = co_await connection.async_read_some(asio::buffer(discard), as_result);
    if (error) break;
    drained += n;
  }
}

}  // namespace

asio::awaitable<void> WebServer::State::serve(tcp::socket socket) {
  beast::tcp_stream connection(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The declared length is weighed once the gate has let the request through.
    parser.body_limit(boost::none);
    connection.expires_after(IDLE_LIMIT);
    // The header first: the gate decides before a byte of the body is taken in.
    auto [header_error, header_read] =
        co_await http::async_read_header(connection, buffer, parser, as_result);
    (void)header_read;
    if (header_error) break;

    // The checks, in this order, before any route and before the body. Only a preflight asks the
    // backend: a ping and a token check never wait for a backend thread.
    const Request& head = parser.get();
    std::optional<Response> refusal;
    if (head.method() == http::verb::options) {
      auto read_untrusted = [backend = backend] { return backend->allow_untrusted_http(); };
      const bool untrusted = co_await blocking_call(std::move(read_untrusted));
      refusal = preflight(head, untrusted);
    } else if (head.method() != http::verb::get && head.method() != http::verb::post) {
      refusal = response(head, 400, "invalid method");
    } else if (head["X-ORVO"] != "true") {
      refusal = response(head, 400, "missing X-ORVO header");
    } else if (!same_token(head[TOKEN_HEADER], options.token)) {
      refusal = response(head, 401, fmt::format("missing or wrong {} header", TOKEN_HEADER));
    }
    if (refusal) {
      // A body that was not read cannot be skipped to the next request: the connection ends.
      const bool body_pending = !parser.is_done();
      if (body_pending) refusal->keep_alive(false);
      auto [write_error, written] = co_await http::async_write(connection, *refusal, as_result);
      (void)written;
      if (write_error || !refusal->keep_alive()) {
        beast::error_code ignored;
        connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!write_error && body_pending) co_await drain(connection);
        co_return;
      }
      continue;
    }

    const auto declared = parser.content_length();
    parser.body_limit(options.body_limit);  // a chunked body is counted as it comes
    beast::error_code read_error;
    if (!declared || *declared <= options.body_limit) {
      auto [error, read] = co_await http::async_read(connection, buffer, parser, as_result);
      (void)read;
      read_error = error;
    }
    if ((declared && *declared > options.body_limit) || read_error == http::error::body_limit) {
      Response res{http::status::payload_too_large, 11};
      res.keep_alive(false);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "request body too large";
      res.prepare_payload();
      auto [write_error, written] = co_await http::async_write(connection, res, as_result);
      (void)written;
      if (!write_error) {
        beast::error_code ignored;
        connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_await drain(connection);
      }
      co_return;
    }
    if (read_error) break;
    connection.expires_never();
    Request request = parser.release();
    std::optional<PendingAnswer> pending;
    std::optional<Response> answer;
    const auto path = path_of(request);
    if (path == "/api/events" || path == "/api/video-mirror") {
      if (request.find(http::field::sec_websocket_key) == request.end()) {
        answer = routed(request, 400);
      } else if (path == "/api/events") {
        Subscribe subscribe = backend->events();
        std::function<void()> answered;
        co_await stream(std::move(connection), std::move(request), std::move(subscribe), std::move(answered));
        co_return;
      } else {
        auto prepare = [backend = backend] { return backend->video_mirror(); };
        Subscribe subscribe = co_await blocking_call(std::move(prepare));
        std::function<void()> answered = [backend = backend] { backend->video_mirror_answered(); };
        co_await stream(std::move(connection), std::move(request), std::move(subscribe), std::move(answered));
        co_return;
      }
    } else if (path == "/api/dashboard-request") {
      pending.emplace(*this);
      auto apply = [backend = backend, body = request.body()] { return backend->dashboard_request(body); };
      DashboardAnswer dispatched = co_await blocking_call(std::move(apply));
      Reply reply;
      if (auto* slow = std::get_if<SlowCall>(&dispatched)) {
        SlowCall call = std::move(*slow);
        reply = co_await slow_call(std::move(call));
      } else {
        reply = std::move(std::get<Reply>(dispatched));
      }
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

    auto [write_error, written] = co_await http::async_write(connection, *answer, as_result);
    (void)written;
    pending.reset();
    if (write_error || !answer->keep_alive()) break;
  }
  beast::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace orvo_web_server
