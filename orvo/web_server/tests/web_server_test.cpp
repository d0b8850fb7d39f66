// The web API's gate and routes over real loopback connections, with curl and a WebSocket client
// (python3-websockets) as the peers and a backend that records what reached it.

#include "orvo/web_server/web_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "kyv/test_support/temp_folder.hpp"
#include "log_capture.hpp"
#include "orvo/common/process.hpp"

namespace orvo_web_server {
namespace {

using namespace std::chrono_literals;

// A broadcast channel as the test drives it: items, a lost-items notice, or the end.
class TestChannel {
 public:
  // Queues the next item that try_next will hand out. It can be a message, or a Lagged or Closed
  // status that the stream reads in its place among the messages.
  void push(std::expected<WebSocketMessage, MessageSource::Status> item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Hands items out first in, first out. With none queued it reports Empty, so the server keeps
  // polling rather than ending the stream. Lagged and Closed come back as unexpected values, in
  // the order they were pushed.
  std::expected<WebSocketMessage, MessageSource::Status> take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::unexpected(MessageSource::Status::Empty);
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  // Guards the queue: the test pushes from its own thread while the server reads from its serving
  // threads.
  std::mutex mutex_;
  std::deque<std::expected<WebSocketMessage, MessageSource::Status>> items_;
};

// The source that a subscription hands the server; it reads the shared channel. Its optional
// callback runs when the server destroys it, which is how the tests see that a stream let go of
// its source.
class TestSource : public MessageSource {
 public:
  explicit TestSource(std::shared_ptr<TestChannel> channel, std::function<void()> released = {})
      : channel_(std::move(channel)), released_(std::move(released)) {}
  // Runs only when the server drops the source; an empty callback, as the mirror's is, records
  // nothing.
  ~TestSource() override {
    if (released_) released_();
  }
  std::expected<WebSocketMessage, Status> try_next() override { return channel_->take(); }

 private:
  std::shared_ptr<TestChannel> channel_;
  std::function<void()> released_;
};

// Where backend work waits until the test lets it go on, counting the calls that arrived.
class Hold {
 public:
  // Counts the caller and wakes waiters before blocking, so wait_for_arrivals sees a call while it
  // is still held. A release is never undone: once released, every later arrival passes straight
  // through.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // False when fewer than `count` calls arrived within 30 s, so a stuck server fails the test
  // instead of hanging it.
  bool wait_for_arrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return arrived_ >= count; });
  }
  std::size_t arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // The flag is set under the lock before notifying, so a waiter cannot miss it between checking
  // and sleeping.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool released_ = false;
};

// Records each call under a name such as "dashboard hold" or "events subscribed". The tests use
// these both to check the order of calls and to wait until a call has reached the backend.
class RecordingBackend : public WebApiBackend {
 public:
  // Atomic because the test thread changes it while serving threads read it at each preflight.
  bool allow_untrusted_http() override { return untrusted.load(); }
  // "hold": waits on the backend thread until released (a call that waits on the engine); "slow":
  // hands back a slow call that waits until released (a person at a prompt).
  DashboardAnswer dashboard_request(std::string_view body) override {
    record("dashboard " + std::string(body));
    if (body == "hold") {
      held.arrive_and_wait();
      return Reply{.status = 200, .body = "held", .content_type = ""};
    }
    // The returned call ignores its stop token and ends only when `slow` is released.
    if (body == "slow") {
      return SlowCall([this](std::stop_token) {
        slow.arrive_and_wait();
        return Reply{.status = 200, .body = "slow", .content_type = ""};
      });
    }
    // Any other body gets the reply set by set_dashboard_reply. The default Reply is 200 with an
    // empty body, which is what the GetSession request of the waiting test receives.
    std::lock_guard lock(mutex_);
    return dashboard_reply_;
  }
  Reply set_buttons(std::string_view body) override {
    record("buttons " + std::string(body));
    return {};
  }
  std::uint64_t average_video_latency_ms() override { return 42; }
  // Records nothing when the route is chosen; only the returned function, called once the
  // connection is upgraded, records the subscription.
  Subscribe events() override {
    return [this] {
      record("events subscribed");
      return std::make_unique<TestSource>(event_channel, [this] { record("events released"); });
    };
  }
  // Unlike events(), records at once, so a test can tell preparing the mirror apart from
  // subscribing to it.
  Subscribe video_mirror() override {
    record("mirror prepared");
    return [this] {
      record("mirror subscribed");
      return std::make_unique<TestSource>(mirror_channel);
    };
  }
  void video_mirror_answered() override { record("mirror answered"); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits up to 30 s for at least `count` entries equal to `call`. Counts add up over the whole
  // test, so a later wait for the same call must ask for a higher count.
  bool wait_for_count(std::string_view call, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call)) >= count;
    });
  }
  bool wait_for(std::string_view call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s,
                             [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }

  // The test hands the reply over through a client process, which ThreadSanitizer cannot follow.
  void set_dashboard_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    dashboard_reply_ = std::move(reply);
  }

  std::atomic<bool> untrusted{false};
  Hold held;
  Hold slow;
  std::shared_ptr<TestChannel> event_channel = std::make_shared<TestChannel>();
  std::shared_ptr<TestChannel> mirror_channel = std::make_shared<TestChannel>();

 private:
  // Notifies after the lock is dropped, so woken waiters can take it at once.
  void record(std::string call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  Reply dashboard_reply_;
};

// What curl printed, parsed; status 0 and no headers when curl could not be run.
struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// 64 lowercase hexadecimal characters, the shape that new_token produces.
constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class WebServerTest : public ::testing::Test {
 protected:
  // Starts one server per test on any free port, with default options apart from the token,
  // sharing backend_ with the test.
  void SetUp() override {
    WebServerOptions options;
    options.token = std::string(TOKEN);
    auto server = WebServer::start(backend_, options);
    ASSERT_TRUE(server) << server.error().detailed();
    server_ = std::move(*server);
  }

  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, server_->port(), path);
  }

  // curl as the peer: one request, the status, headers and body of the answer.
  HttpAnswer curl(std::string_view method, std::string_view path, std::vector<std::string> headers,
                  std::optional<std::string> body = std::nullopt) const {
    // --include puts the status line and headers before the body in standard output, which the
    // parsing below splits at the first blank line.
    std::vector<std::string> args{"--silent",  "--show-error", "--http1.1",
                                  "--include", "--request",    std::string(method)};
    for (auto& header : headers) {
      args.push_back("--header");
      args.push_back(std::move(header));
    }
    // "@-" is a placeholder, replaced below by the name of a body file.
    if (body) {
      args.push_back("--data-binary");
      args.push_back("@-");
    }
    args.push_back(url(path));
    std::optional<std::filesystem::path> body_file;
    if (body) {
      // curl reads "@-" from standard input, which the runner closes; hand it a file instead, one
      // per request: requests sent at once must not rewrite each other's body.
      body_file = bodies_ / fmt::format("body-{}", body_count_.fetch_add(1));
      std::ofstream(*body_file, std::ios::binary) << *body;
      // The URL was appended after the placeholder, so the placeholder sits at size() - 2.
      args[args.size() - 2] = "@" + body_file->string();
    }
    // The 30 s bound makes a request the server never answers fail the test rather than hang it.
    auto ran = orvo::run_process("/usr/bin/curl", args, 30s);
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->standard_error : ran.error().detailed());
    HttpAnswer answer;
    if (!ran) return answer;
    const std::string& out = ran->standard_output;
    const auto end = out.find("\r\n\r\n");
    std::istringstream head(out.substr(0, end));
    std::string line;
    std::getline(head, line);
    // The status comes from the first line, after its first space: "HTTP/1.1 413 Payload Too
    // Large" leaves "413 Payload Too Large", and stoi stops at the space, giving 413.
    answer.status = std::stoi(line.substr(line.find(' ') + 1));
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // The value starts at the first non-space after the colon; a repeated header name keeps its
      // last value.
      answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // Without a blank line there is no body.
    answer.body = end == std::string::npos ? "" : out.substr(end + 4);
    return answer;
  }

  // The two headers the gate requires, in curl's "Name: value" form.
  static std::vector<std::string> allowed() {
    return {"X-ORVO: true", fmt::format("X-ORVO-Token: {}", TOKEN)};
  }

  // The WebSocket client, run until the server closes the stream.
  std::future<std::string> websocket(std::string_view path, std::vector<std::string> headers) const {
    std::vector<std::string> args{WEBSOCKET_CLIENT, url(path, "ws")};
    args.insert(args.end(), headers.begin(), headers.end());
    // Runs on a thread of its own so the test can feed the channel while the client waits.
    // Standard error is appended so that a failure shows in the compared output. The future blocks
    // in its destructor until the client exits.
    return std::async(std::launch::async, [args] {
      auto ran = orvo::run_process("/usr/bin/python3", args, 60s);
      if (!ran) return "failed: " + ran.error().detailed();
      return ran->standard_output + ran->standard_error;
    });
  }
  // websocket_peer.py, leaving the stream as `mode` says.
  std::future<std::string> peer(std::string mode, std::string_view path) const {
    // Arguments in order: mode, host, port, path, then the allowed header pairs.
    std::vector<std::string> args{WEBSOCKET_PEER, std::move(mode), "127.0.0.1",
                                  std::to_string(server_->port()), std::string(path)};
    for (auto& header : ws_allowed()) args.push_back(std::move(header));
    return std::async(std::launch::async, [args] {
      auto ran = orvo::run_process("/usr/bin/python3", args, 90s);
      if (!ran) return "failed: " + ran.error().detailed();
      return ran->standard_output + ran->standard_error;
    });
  }
  // Name and value as separate entries, for the Python clients.
  static std::vector<std::string> ws_allowed() {
    return {"X-ORVO", "true", "X-ORVO-Token", std::string(TOKEN)};
  }

  const kyv::test::TempFolder bodies_{"web-server-bodies"};
  // Mutable and atomic because the const curl() runs on several std::async threads at once, and
  // each request needs its own file number.
  mutable std::atomic<int> body_count_ = 0;
  // Shared with the server, which holds the backend while it runs.
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  std::unique_ptr<WebServer> server_;
};

// Routed answers carry the no-cache and any-origin headers, while answers the gate refused carry
// neither. This is how the cases tell a refusal apart from a 404.
void expect_routed_headers(const HttpAnswer& answer, bool routed) {
  if (routed) {
    EXPECT_EQ(answer.headers.at("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(answer.headers.at("access-control-allow-origin"), "*");
  } else {
    EXPECT_FALSE(answer.headers.contains("cache-control"));
    EXPECT_FALSE(answer.headers.contains("access-control-allow-origin"));
  }
}

TEST_F(WebServerTest, GateThenRoutes) {
  const std::string token = fmt::format("X-ORVO-Token: {}", TOKEN);
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    int status;
    std::string body;
    bool routed;
  };
  // The cases show the gate's order. The method comes first: PUT without any header is an invalid
  // method. Then X-ORVO with an exact, case-sensitive value. Then the token, compared whole, so a
  // prefix or one extra digit is refused. Routing ignores the query string but matches the path
  // exactly, so a trailing slash or upper case gives 404. The stream routes refuse a plain GET
  // with 400.
  const Case cases[] = {
      {"POST", "/api/ping", {token}, 400, "missing X-ORVO header", false},
      {"POST", "/api/ping", {"X-ORVO: True", token}, 400, "missing X-ORVO header", false},
      {"PUT", "/api/ping", {}, 400, "invalid method", false},
      {"DELETE", "/api/ping", allowed(), 400, "invalid method", false},
      {"GET", "/api/ping", {"X-ORVO: true"}, 401, "missing or wrong X-ORVO-Token header", false},
      {"GET",
       "/api/ping",
       {"X-ORVO: true", "X-ORVO-Token: 0123"},
       401,
       "missing or wrong X-ORVO-Token header",
       false},
      {"GET",
       "/api/version",
       {"X-ORVO: true", token + "0"},
       401,
       "missing or wrong X-ORVO-Token header",
       false},
      {"GET", "/api/ping", allowed(), 200, "", true},
      {"POST", "/api/ping?probe=1", allowed(), 200, "", true},
      {"GET", "/api/ping/", allowed(), 404, "", true},
      {"GET", "/API/PING", allowed(), 404, "", true},
      {"GET", "/", allowed(), 404, "", true},
      {"GET", "/api/version", allowed(), 200, "20.14.0", true},
      {"POST", "/api/average-video-latency-ms", allowed(), 200, "42", true},
      {"GET", "/api/events", allowed(), 400, "", true},
      {"GET", "/api/video-mirror", allowed(), 400, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto answer = curl(c.method, c.path, c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    expect_routed_headers(answer, c.routed);
  }
  EXPECT_EQ(curl("GET", "/api/average-video-latency-ms", allowed()).headers.at("content-type"),
            "application/json");
  // Nothing was subscribed without an upgrade, nothing reached the backend from refused requests.
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(WebServerTest, CrossOriginPreflight) {
  struct Case {
    bool untrusted;
    std::vector<std::string> headers;
    int status;
  };
  const std::string method_post = "Access-Control-Request-Method: POST";
  // With untrusted HTTP off, every preflight is refused. With it on, the method must be GET or
  // POST. The requested headers must include X-ORVO and may add only X-ORVO-Token and
  // Content-Type, matched regardless of case and spacing. A preflight missing either request
  // header is refused.
  const Case cases[] = {
      {false, {method_post, "Access-Control-Request-Headers: X-ORVO, Content-Type"}, 403},
      {true, {method_post, "Access-Control-Request-Headers: x-orvo,content-type"}, 200},
      {true, {"Access-Control-Request-Method: GET", "Access-Control-Request-Headers: X-ORVO"}, 200},
      {true, {method_post, "Access-Control-Request-Headers: X-ORVO, X-ORVO-Token"}, 200},
      {true, {method_post, "Access-Control-Request-Headers: Content-Type"}, 403},
      {true, {method_post, "Access-Control-Request-Headers: X-ORVO, Authorization"}, 403},
      {true, {"Access-Control-Request-Method: PUT", "Access-Control-Request-Headers: X-ORVO"}, 403},
      {true, {method_post}, 403},
      {true, {"Access-Control-Request-Headers: X-ORVO"}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("untrusted {} {}", c.untrusted, fmt::join(c.headers, " | ")));
    // Changed between requests without a restart, since the backend is asked at each request.
    backend_->untrusted = c.untrusted;
    const auto answer = curl("OPTIONS", "/api/dashboard-request", c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
    expect_routed_headers(answer, c.status == 200);
    if (c.status == 200) {
      EXPECT_EQ(answer.headers.at("access-control-allow-methods"), "GET, POST");
      EXPECT_EQ(answer.headers.at("access-control-allow-headers"), "Content-Type, X-ORVO, X-ORVO-Token");
    }
  }
}

TEST_F(WebServerTest, BodiesReachTheBackendWithinTheirLimit) {
  // The backend's failure status and text pass through unchanged.
  backend_->set_dashboard_reply({500, "Saving the session failed: disk full", ""});
  auto answer = curl("POST", "/api/dashboard-request", allowed(), R"({"SetValues":[]})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "Saving the session failed: disk full");
  expect_routed_headers(answer, true);

  answer = curl("POST", "/api/set-buttons", allowed(),
                R"([{"path":"/user/hand/left/input/a/click","value":true}])");
  EXPECT_EQ(answer.status, 200);

  // One byte over the limit: refused before the backend sees it.
  answer = curl("POST", "/api/dashboard-request", allowed(), std::string(BODY_LIMIT + 1, ' '));
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body, "request body too large");

  // Only the two bodies within the limit reached the backend, in the order they were sent.
  EXPECT_EQ(backend_->calls(), (std::vector<std::string>{
                                   R"(dashboard {"SetValues":[]})",
                                   R"(buttons [{"path":"/user/hand/left/input/a/click","value":true}])",
                               }));
}

// Requests whose backend work waits hold up no other request. With every slow-call thread taken
// (elevated scripts at their prompt) and more slow calls queued behind them, every other backend
// call still finds a thread; with every backend thread taken as well, pings and token checks are
// still answered, on the serving threads. Once released, each waiting request gets its own answer.
TEST_F(WebServerTest, WaitingBackendWorkHoldsUpNoOtherRequest) {
  // Default options: the thread counts the fixture's server runs with.
  const WebServerOptions options;
  const auto post = [this](std::string body) {
    return std::async(std::launch::async,
                      [this, body] { return curl("POST", "/api/dashboard-request", allowed(), body); });
  };
  std::vector<std::future<HttpAnswer>> slow, held;
  // Whatever fails, the waiting calls end before the answers are waited for.
  const std::unique_ptr<RecordingBackend, void (*)(RecordingBackend*)> release_all(
      backend_.get(), [](RecordingBackend* backend) {
        backend->held.release();
        backend->slow.release();
      });
  // With four slow threads by default this posts six slow requests: four reach the hold and two
  // queue for a thread.
  for (std::size_t i = 0; i < options.slow_threads + 2; ++i) slow.push_back(post("slow"));
  ASSERT_TRUE(backend_->slow.wait_for_arrivals(options.slow_threads));
  // All six passed through dashboard_request, so the two queued ones wait only for a slow thread,
  // not for a backend thread.
  ASSERT_TRUE(backend_->wait_for_count("dashboard slow", options.slow_threads + 2));
  // Backend threads are still free, so this gets the default 200 reply.
  EXPECT_EQ(curl("POST", "/api/dashboard-request", allowed(), R"("GetSession")").status, 200);
  EXPECT_EQ(curl("GET", "/api/average-video-latency-ms", allowed()).body, "42");

  // Four held requests take every backend thread; the ping, token refusal and version below need
  // none of them.
  for (std::size_t i = 0; i < options.blocking_threads; ++i) held.push_back(post("hold"));
  ASSERT_TRUE(backend_->held.wait_for_arrivals(options.blocking_threads));
  EXPECT_EQ(curl("GET", "/api/ping", allowed()).status, 200);
  EXPECT_EQ(curl("GET", "/api/ping", {"X-ORVO: true", "X-ORVO-Token: 0123"}).status, 401);
  EXPECT_EQ(curl("GET", "/api/version", allowed()).body, "20.14.0");
  // Still four: the queued slow calls have not started.
  EXPECT_EQ(backend_->slow.arrived(), options.slow_threads) << "slow calls beyond their threads wait";

  backend_->held.release();
  backend_->slow.release();
  for (auto& answer : held) EXPECT_EQ(answer.get().body, "held");
  for (auto& answer : slow) EXPECT_EQ(answer.get().body, "slow");
  // Once released, the two queued slow calls ran as well, on threads the first four freed.
  EXPECT_EQ(backend_->slow.arrived(), options.slow_threads + 2);
}

// A raw HTTP/1.1 exchange over loopback: the request's head, then up to `body_bytes` of its body
// (while the server takes them), then the end of what the client sends; what the server answered
// until it closed.
std::string exchange(std::uint16_t port, const std::string& head, std::size_t body_bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL turns a write after the server closed into an error return instead of SIGPIPE.
  const auto send_all = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;  // the server closed: it will not read more
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  if (send_all(head)) {
    // Sends the body in 64 KiB chunks, the last one cut to what remains; 1048576 bytes is sixteen
    // full chunks.
    const std::string chunk(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < body_bytes; sent += chunk.size())
      if (!send_all(std::string_view(chunk).substr(0, std::min(chunk.size(), body_bytes - sent)))) break;
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  // Reads until the server closes its side (recv returns 0) or an error occurs.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The gate reads the request's head only: a request it refuses is answered before its body is read
// (here the client sends no body at all and says it is done), one it lets through is read whole
// first (the body never comes, so there is no answer).
TEST_F(WebServerTest, TheGateDecidesBeforeTheBodyIsRead) {
  // Content-Length equals BODY_LIMIT, so no refusal comes from the size; the "\r\n" after the
  // headers ends the head.
  const auto head = [](std::string headers) {
    return "POST /api/dashboard-request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n" +
           headers + "\r\n";
  };
  struct Case {
    std::string name;
    std::string head;
    std::size_t body_bytes;
    std::string answer_start;  // empty: no answer
  };
  const std::string token = fmt::format("X-ORVO-Token: {}\r\n", TOKEN);
  // Refused requests are answered with "Connection: close" whether or not the body was sent. An
  // allowed request whose body never arrives gets no answer at all.
  const Case cases[] = {
      {"no token, no body", head("X-ORVO: true\r\n"), 0, "HTTP/1.1 401 Unauthorized\r\n"},
      {"wrong token, no body", head("X-ORVO: true\r\nX-ORVO-Token: 0123\r\n"), 0,
       "HTTP/1.1 401 Unauthorized\r\n"},
      {"no X-ORVO, no body", head(token), 0, "HTTP/1.1 400 Bad Request\r\n"},
      {"no token, the whole body", head("X-ORVO: true\r\n"), 1024 * 1024, "HTTP/1.1 401 Unauthorized\r\n"},
      {"allowed, no body", head("X-ORVO: true\r\n" + token), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(server_->port(), c.head, c.body_bytes);
    if (c.answer_start.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    }
  }
  // Not even the allowed case reached the backend, since its body never came.
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(WebServerTest, EventsStreamHoldsWhatWasSentAfterTheUpgrade) {
  auto client = websocket("/api/events", ws_allowed());
  ASSERT_TRUE(backend_->wait_for("events subscribed"));
  backend_->event_channel->push(
      WebSocketMessage{R"({"timestamp":"10:00:00.000","event_type":{"id":"Log"}})"});
  // A Lagged notice produces no frame and the stream goes on with the next item. Closed ends the
  // stream, so the client returns with its whole output.
  backend_->event_channel->push(std::unexpected(MessageSource::Status::Lagged));
  backend_->event_channel->push(WebSocketMessage{"second"});
  backend_->event_channel->push(std::unexpected(MessageSource::Status::Closed));
  EXPECT_EQ(client.get(),
            "open\n"
            "text {\"timestamp\":\"10:00:00.000\",\"event_type\":{\"id\":\"Log\"}}\n"
            "text second\n");
}

TEST_F(WebServerTest, VideoMirrorAsksForAKeyFrameOnceAnswered) {
  auto client = websocket("/api/video-mirror", ws_allowed());
  ASSERT_TRUE(backend_->wait_for("mirror subscribed"));
  // A binary message; the client prints its bytes in hexadecimal.
  backend_->mirror_channel->push(WebSocketMessage{std::string("\x00\x00\x00\x01\x67", 5), true});
  backend_->mirror_channel->push(std::unexpected(MessageSource::Status::Closed));
  EXPECT_EQ(client.get(), "open\nbinary 0000000167\n");
  // The upgrade is reported answered before the subscription is made.
  EXPECT_EQ(backend_->calls(),
            (std::vector<std::string>{"mirror prepared", "mirror answered", "mirror subscribed"}));
}

TEST_F(WebServerTest, StreamsAreRefusedWithoutTheGate) {
  // Refused upgrades get the gate's statuses: 400 without X-ORVO, 401 with a missing or wrong
  // token.
  EXPECT_EQ(websocket("/api/events", {"X-ORVO-Token", std::string(TOKEN)}).get(), "refused 400\n");
  EXPECT_EQ(websocket("/api/events", {"X-ORVO", "true"}).get(), "refused 401\n");
  EXPECT_EQ(websocket("/api/video-mirror", {"X-ORVO", "true", "X-ORVO-Token", "nope"}).get(),
            "refused 401\n");
  // Not even "mirror prepared" appears: the mirror route is not called for a refused upgrade.
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(WebServerTest, OnlyLoopbackIsServed) {
  // A port bound on 127.0.0.1 alone; a second server cannot take it while the first runs.
  WebServerOptions options;
  // The running server's own port; reuse_address does not let a second listener bind it.
  options.port = server_->port();
  options.token = "x";
  auto second = WebServer::start(backend_, options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            fmt::format("Cannot listen on 127.0.0.1:{}: Address already in use", server_->port()));
}

// A stream leaves when its peer closes it (the close frame answered, a ping answered before), drops
// the connection, or goes silent (pinged, no answer); either way the server lets go of its source.
TEST_F(WebServerTest, EventStreamsEndWhenTheirPeerClosesDropsOrGoesSilent) {
  WebServerOptions options;
  options.token = std::string(TOKEN);
  // With a 1 s idle limit, a silent peer is pinged after half a second and taken as gone after
  // one.
  options.stream_idle_limit = 1s;
  // The fixture's server is stopped first; the new one shares the same backend and its record of
  // calls.
  server_.reset();
  auto server = WebServer::start(backend_, options);
  ASSERT_TRUE(server);
  server_ = std::move(*server);
  struct Case {
    const char* mode;
    std::string output;
  };
  const Case cases[] = {
      {"close", "pong\nclosed 1000\n"},
      {"drop", "HTTP/1.1 101 Switching Protocols\ndropped\n"},
      {"silent", "HTTP/1.1 101 Switching Protocols\nserver closed\n"},
  };
  // Cumulative: each case's stream adds one "events released" to the same record.
  std::size_t released = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(peer(c.mode, "/api/events").get(), c.output);
    EXPECT_TRUE(backend_->wait_for_count("events released", ++released))
        << "the stream still holds its source";
  }
}

// Out of descriptors, the server pauses and accepts again once some are closed.
TEST_F(WebServerTest, AcceptsAgainAfterRunningOutOfDescriptors) {
#ifdef VPTR_CHECK_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "the vptr check of this build reports sound objects as bad once no descriptor is left";
#endif
  // take() discards what was logged before, so only this test's messages are searched.
  auto& log = orvo::testing::LogCapture::get();
  (void)log.take();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // Descriptors open right now; the soft limit goes 16 above this, leaving room for a few
  // connections.
  const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                      std::filesystem::directory_iterator());
  rlimit low = original;
  low.rlim_cur = static_cast<rlim_t>(open_now + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto connect_one = [&]() -> int {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // Connections until no descriptor is left (the server takes some meanwhile), then one more on a
  // descriptor freed for it, which the server has none left to accept with.
  std::vector<int> clients;
  // Connects until socket() or connect() fails. The server's accepted ends live in this same
  // process, so they draw on the same limit.
  for (int fd; (fd = connect_one()) >= 0;) clients.push_back(fd);
  // Scans newly captured messages for "accept", which the server's warning about failing accepts
  // contains.
  auto logged = [&] {
    for (const auto& message : log.take_messages())
      if (message.find("accept") != std::string::npos) return true;
    return false;
  };
  bool refused = false;
  // Each attempt frees one descriptor and spends it on a new client at once, so the server's next
  // accept finds none. It then waits up to 200 ms for the warning, at most 50 times.
  for (int attempt = 0; attempt < 50 && !refused && !clients.empty(); ++attempt) {
    ::close(clients.back());
    clients.pop_back();
    if (const int fd = connect_one(); fd >= 0) clients.push_back(fd);
    const auto end = std::chrono::steady_clock::now() + 200ms;
    while (!refused && std::chrono::steady_clock::now() < end) {
      refused = logged();
      std::this_thread::yield();
    }
  }
  for (const int fd : clients) ::close(fd);
  // Restored before the assertion, so a failure cannot leave the limit lowered for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(refused) << "the server never ran out of descriptors";

  // With descriptors free again, a request is answered: the accept loop resumed after its pause.
  EXPECT_EQ(curl("GET", "/api/ping", allowed()).status, 200);
}

// Two tokens of 64 lowercase hex digits that differ. The file holds exactly the token, readable
// and writable by its owner only, and a second write replaces it.
TEST(WebApiToken, RandomAndPrivate) {
  auto first = new_token();
  auto second = new_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);

  const kyv::test::TempFolder temp("web-token");
  const std::filesystem::path folder = temp.path();
  auto written = write_token_file(folder, *first);
  ASSERT_TRUE(written) << written.error().detailed();
  EXPECT_EQ(*written, folder / "web_api_token");
  EXPECT_EQ(std::filesystem::status(*written).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(*written);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, *first);
  // A new start replaces the token.
  ASSERT_TRUE(write_token_file(folder, *second));
  std::ifstream again(*written);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), *second);
}

}  // namespace
}  // namespace orvo_web_server
