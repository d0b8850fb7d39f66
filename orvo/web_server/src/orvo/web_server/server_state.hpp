#pragma once

// The server's state and its coroutines, shared by the units that serve: the accept loop
// (web_server.cpp), a connection's requests (connection.cpp) and a WebSocket stream
// (event_stream.cpp, its upgrade in stream_upgrade.cpp). Inside the library only: it brings Asio and Beast.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include "orvo/web_server/http_forms.hpp"
#include "orvo/web_server/web_server.hpp"

namespace orvo_web_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

inline constexpr std::string_view LOG_TARGET = "orvo_web_server";
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct WebServer::State {
  State(std::shared_ptr<WebApiBackend> backend, WebServerOptions options)
      : backend(std::move(backend)),
        options(std::move(options)),
        blocking(this->options.blocking_threads),
        slow(this->options.slow_threads),
        acceptor(io) {}

  // A dashboard request from its arrival until its answer is written (or the connection ends):
  // the stop waits for these, so that the answers it makes reach their clients.
  class PendingAnswer {
   public:
    explicit PendingAnswer(State& state) : state_(state) {
      std::lock_guard lock(state_.pending_mutex);
      ++state_.pending_answers;
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() {
      {
        std::lock_guard lock(state_.pending_mutex);
        --state_.pending_answers;
      }
      state_.pending_changed.notify_all();
    }

   private:
    State& state_;
  };

  // Runs a backend call on the blocking threads, so the serving threads never wait on the engine.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> blocking_call(F f) {
    return call_on(blocking, std::move(f));
  }
  // Runs a slow call on threads of its own, so the blocking threads never wait on a person. One
  // that has not started when the stop begins is answered without being started.
  asio::awaitable<Reply> slow_call(SlowCall call) {
    auto run = [call = std::move(call), stop = stopping.get_token()] {
      return stop.stop_requested() ? cancelled_reply() : call(stop);
    };
    return call_on(slow, std::move(run));
  }
  // Not a coroutine itself: GCC 12 destroys a class-type temporary argument of a coroutine twice,
  // so coroutines here take only named values, moved.
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> call_on(asio::thread_pool& pool, F f) {
    using R = std::invoke_result_t<F>;
    return asio::co_spawn(
        pool.get_executor(), [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); },
        asio::use_awaitable);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> stream(beast::tcp_stream stream, Request request, Subscribe subscribe,
                               std::function<void()> answered);

  std::shared_ptr<WebApiBackend> backend;
  WebServerOptions options;
  // Requested when the stop begins; the slow calls hold its tokens.
  std::stop_source stopping;
  // Before the io context: the coroutines it destroys with itself let go of their answers.
  std::mutex pending_mutex;
  std::condition_variable pending_changed;
  std::size_t pending_answers = 0;
  asio::io_context io;
  asio::thread_pool blocking;
  asio::thread_pool slow;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

}  // namespace orvo_web_server
