// A WebSocket stream of a broadcast channel: the upgrade, then each item as it comes.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>

#include "orvo/common/log.hpp"
#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

namespace websocket = beast::websocket;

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

}  // namespace orvo_web_server
