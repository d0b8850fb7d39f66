#pragma once

// Shared pieces of the socket tests: a logger that keeps records, connected socket pairs on
// loopback, and raw shard bytes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvo/common/log.hpp"
#include "orvo/sockets/backend.hpp"

namespace orvo_sockets::testing {

struct Captured {
  orvo::log::Level level;
  std::string target;
  std::string message;
};

// The process's logger for these tests: keeps every record.
class CaptureLogger final : public orvo::log::Logger {
 public:
  void log(const orvo::log::Record& r) override {
    std::lock_guard lock(mutex_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  std::vector<Captured> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& r : take()) out.push_back(r.message);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Captured> records_;
};

// Installed once per test program; each use sets the level it wants and drops older records.
inline CaptureLogger& capture(orvo::log::LevelFilter level) {
  static CaptureLogger* logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    auto* raw = owned.get();
    EXPECT_TRUE(orvo::log::set_logger(std::move(owned)));
    return raw;
  }();
  orvo::log::set_max_level(level);
  logger->take();
  return *logger;
}

inline const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);

// Two UDP sockets on loopback connected to each other.
struct UdpLink {
  UdpSocket a;
  UdpSocket b;
};
inline UdpLink udp_link() {
  auto a = UdpSocket::bind({kLoopback, 0});
  auto b = UdpSocket::bind({kLoopback, 0});
  EXPECT_TRUE(a && b);
  EXPECT_TRUE(a->connect(*b->local_address()));
  EXPECT_TRUE(b->connect(*a->local_address()));
  return {std::move(*a), std::move(*b)};
}

// A connected TCP pair on loopback: the first end connected out, the second accepted.
struct TcpLink {
  TcpStream client;
  TcpStream server;
};
inline TcpLink tcp_link() {
  auto listener = TcpListener::bind({kLoopback, 0});
  EXPECT_TRUE(listener);
  auto connected =
      backend::tcp::connect_to_client(std::chrono::seconds(1), std::span(&kLoopback, 1),
                                      listener->local_address()->port, std::nullopt, std::nullopt);
  EXPECT_TRUE(connected);
  auto accepted = listener->accept(std::chrono::seconds(1));
  EXPECT_TRUE(accepted);
  return {std::move(connected->first), std::move(accepted->first)};
}

inline std::chrono::microseconds read_timeout_of(int fd) {
  timeval tv{};
  socklen_t length = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

}  // namespace orvo_sockets::testing
