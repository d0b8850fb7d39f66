// The upgrade of a request to a WebSocket stream.

#include "orvo/common/log.hpp"
#include "orvo/web_server/websocket_stream.hpp"

namespace orvo_web_server {

asio::awaitable<bool> upgrade(WebSocket& socket, const Request& request,
                              std::chrono::milliseconds idle_limit) {
  socket.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { routed_headers(res); }));
  // A peer that sends nothing for half the idle limit is pinged; one that answers nothing by the
  // limit is gone, and its stream ends.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = idle_limit;
  timeouts.idle_timeout = idle_limit;
  timeouts.keep_alive_pings = true;
  socket.set_option(timeouts);
  auto [upgrade_error] = co_await socket.async_accept(request, as_result);
  if (upgrade_error) {
    orvo::log::error(LOG_TARGET, "WebSocket upgrade failed: {}", upgrade_error.message());
    co_return false;
  }
  co_return true;
}

}  // namespace orvo_web_server
