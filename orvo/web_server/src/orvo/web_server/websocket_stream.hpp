#pragma once

// The WebSocket stream type the event streams use, and its upgrade, which is compiled in a unit of
// its own: Beast's handshake alone costs as much to compile as the rest of a stream.

#include <boost/beast/websocket.hpp>

#include <functional>

#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

namespace websocket = beast::websocket;
using WebSocket = websocket::stream<beast::tcp_stream>;

// Sets the stream's headers and time-outs and answers the request's upgrade; false when the
// handshake failed (logged).
asio::awaitable<bool> upgrade(WebSocket& socket, const Request& request,
                              std::chrono::milliseconds idle_limit);

}  // namespace orvo_web_server
