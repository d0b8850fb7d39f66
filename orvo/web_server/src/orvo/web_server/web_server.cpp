#include "orvo/web_server/web_server.hpp"

// Starting and stopping: the listening socket, the serving threads and the accept loop.

#include <fmt/format.h>

#include <algorithm>

#include "orvo/common/logging.hpp"
#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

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
