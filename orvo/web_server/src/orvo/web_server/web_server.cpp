#include "orvo/web_server/web_server.hpp"

// Starting and stopping: the listening socket, the serving threads and the accept loop.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "orvo/common/log.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/web_server/server_state.hpp"

namespace orvo_web_server {

namespace {

// How long the accept loop waits after a failed accept before it tries again.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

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
  asio::steady_timer pause(io);
  bool failing = false;
  for (;;) {
    // Each connection on a strand of its own: a stream's reader and writer share it.
    auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), as_result);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors, most likely: the connection stays queued until some are closed, so
      // pause and accept again rather than spin on it or stop serving.
      if (!failing)
        orvo::log::warn(LOG_TARGET,
                        "Web server cannot accept connections for now ({}); trying again every {} ms",
                        error.message(), ACCEPT_PAUSE.count());
      failing = true;
      pause.expires_after(ACCEPT_PAUSE);
      co_await pause.async_wait(as_result);
      continue;
    }
    if (failing) orvo::log::info(LOG_TARGET, "Web server accepts connections again");
    failing = false;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(std::move(socket)), report);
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

Reply cancelled_reply() {
  return {.status = 503,
          .body = "Cancelled: the web server is stopping",
          .content_type = "text/plain; charset=utf-8"};
}

void WebServer::stop(std::chrono::milliseconds limit) {
  if (std::exchange(stopped_, true)) return;
  // A slow call waiting at a prompt ends it now, and one still queued will not start: neither
  // holds up the stop, and neither opens a prompt after it.
  state_->stopping.request_stop();
  {
    std::unique_lock lock(state_->pending_mutex);
    state_->pending_changed.wait_for(lock, limit, [&] { return state_->pending_answers == 0; });
  }
  state_->io.stop();
  for (auto& thread : state_->threads) thread.join();
  // Backend calls in progress finish; what they would resume is dropped with the io context.
  state_->blocking.join();
  state_->slow.join();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

WebServer::~WebServer() {
  stop(std::chrono::seconds(5));
}

std::uint16_t WebServer::port() const {
  return state_->port;
}

}  // namespace orvo_web_server
