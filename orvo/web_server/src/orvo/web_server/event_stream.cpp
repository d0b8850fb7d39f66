// A WebSocket stream of a broadcast channel: the upgrade, then each item as it comes, while a reader
// takes what the peer sends so that its pings and its close frame are answered.

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "orvo/common/log.hpp"
#include "orvo/web_server/websocket_stream.hpp"

namespace orvo_web_server {

namespace {

// Reads until the peer closes, fails or stays silent past the idle limit: the reads are where the
// stream answers pings and the closing handshake. Then wakes the writer through `idle`. Runs on the
// connection's strand, as the writer does; the writer's frame outlives it.
asio::awaitable<void> read_until_gone(WebSocket& socket, asio::steady_timer& idle, bool& reading) {
  beast::flat_buffer incoming;
  for (;;) {
    incoming.clear();
    auto [error, read] = co_await socket.async_read(incoming, as_result);
    (void)read;
    if (error) {
      if (error != websocket::error::closed)
        orvo::log::debug(LOG_TARGET, "WebSocket stream ended: {}", error.message());
      break;
    }
  }
  reading = false;
  idle.cancel();
}

}  // namespace

asio::awaitable<void> WebServer::State::stream(beast::tcp_stream connection, Request request,
                                               Subscribe subscribe, std::function<void()> answered) {
  WebSocket socket(std::move(connection));
  if (!co_await upgrade(socket, request, options.stream_idle_limit)) co_return;
  if (answered) answered();

  // Subscribed only now, so the stream holds items sent from the upgrade on.
  auto source = subscribe();
  asio::steady_timer idle(socket.get_executor());
  bool reading = true;
  asio::co_spawn(socket.get_executor(), read_until_gone(socket, idle, reading), asio::detached);
  bool closing = false;
  while (reading && !closing) {
    auto next = source->try_next();
    if (next) {
      socket.binary(next->binary);
      auto [send_error, sent] = co_await socket.async_write(asio::buffer(next->data), as_result);
      (void)sent;
      if (send_error) {
        orvo::log::info(LOG_TARGET, "Failed to send log with websocket: {}", send_error.message());
        closing = true;
      }
      continue;
    }
    if (next.error() == MessageSource::Status::Lagged) continue;
    if (next.error() == MessageSource::Status::Closed) break;
    idle.expires_after(options.stream_poll);
    co_await idle.async_wait(as_result);
  }
  // Our closing handshake, unless the peer's ended the stream; the reader takes its answer.
  if (reading) co_await socket.async_close(websocket::close_code::normal, as_result);
  while (reading) {
    idle.expires_after(options.stream_poll);
    co_await idle.async_wait(as_result);
  }
}

}  // namespace orvo_web_server
