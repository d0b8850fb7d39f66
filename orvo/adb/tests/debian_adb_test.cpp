// Debian's adb against an adb server of another version, as a launcher-installed adb of a newer
// release leaves behind: adb asks the server to quit and starts its own. Everything runs on a
// loopback port of the test's own, with a private home and temporary folder, and the adb server
// that the test causes is stopped at its end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/adb/wired_connection.hpp"
#include "orvo/common/process.hpp"

namespace {

using namespace std::chrono_literals;
using orvo::ClientFlavor;
using orvo_adb::Adb;
using orvo_adb::NotReady;
using orvo_adb::WiredConnection;
using orvo_adb::WiredConnectionStatus;

const std::filesystem::path DEBIAN_ADB = "/usr/bin/adb";

// An adb server that reports protocol version 32 and acknowledges "host:kill"; then it either
// goes away, as a real server does, or stays.
class OtherVersionServer {
 public:
  explicit OtherVersionServer(bool leaves_on_kill) : leaves_on_kill_(leaves_on_kill) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As adb's own listener: the connections it leaves waiting after their close must not keep
    // the next server from binding the port.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OtherVersionServer() {
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int fd : kept_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  bool asked_to_quit() const { return asked_to_quit_; }

 private:
  void serve() {
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      char length[5] = {};
      std::string request;
      if (::recv(connection, length, 4, MSG_WAITALL) == 4) {
        request.resize(std::strtoul(length, nullptr, 16));
        if (::recv(connection, request.data(), request.size(), MSG_WAITALL) !=
            static_cast<ssize_t>(request.size())) {
          request.clear();
        }
      }
      if (request == "host:version") {
        send(connection, "OKAY00040020");
      } else if (request == "host:kill") {
        asked_to_quit_ = true;
        send(connection, "OKAY");
        if (leaves_on_kill_) {
          // As a real server: the port is free before the connection ends.
          ::close(listener_);
          listener_ = -1;
          ::close(connection);
          return;
        }
        kept_.push_back(connection);
        continue;
      } else {
        send(connection, "FAIL0007unknown");
      }
      ::close(connection);
    }
  }
  static void send(int fd, std::string_view text) { (void)!::write(fd, text.data(), text.size()); }

  bool leaves_on_kill_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> asked_to_quit_{false};
  std::vector<int> kept_;
};

class DebianAdb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(DEBIAN_ADB)) << "scripts/deps installs Debian's adb";
    for (const char* name : {"HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // adb keeps its key under the home folder and its server log in the temporary folder.
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMPDIR", home_.c_str(), 1);
    ::setenv("KYV_ADB_SERIAL", "2G0YC1ZF8B0KXY", 1);
  }
  void TearDown() override {
    if (port_ != 0) {
      const std::vector<std::string> args{"kill-server"};
      (void)orvo::run_process(DEBIAN_ADB, args, 10s);
    }
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::unsetenv("ANDROID_ADB_SERVER_PORT");
  }
  void use_port(std::uint16_t port) {
    port_ = port;
    ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port).c_str(), 1);
  }

  const kyv::test::TempFolder temp_{"orvo-debian-adb"};
  const std::filesystem::path home_ = temp_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::uint16_t port_ = 0;
};

TEST_F(DebianAdb, ReplacesAServerOfAnotherVersionAndFindsNoHeadset) {
  OtherVersionServer server(true);
  use_port(server.port());
  auto status = WiredConnection(Adb{DEBIAN_ADB}).setup(9943, 9944, {ClientFlavor::Store{}}, true);
  ASSERT_TRUE(status) << status.error().detailed();
  EXPECT_EQ(*status, WiredConnectionStatus(NotReady{"No wired devices found"}));
  EXPECT_TRUE(server.asked_to_quit());
  // adb's own server now answers on that port.
  const std::vector<std::string> args{"devices"};
  auto devices = orvo::run_process(DEBIAN_ADB, args, 10s);
  ASSERT_TRUE(devices) << devices.error().detailed();
  EXPECT_EQ(devices->standard_output.substr(0, 24), "List of devices attached");
  EXPECT_EQ(devices->standard_error, "");
}

TEST_F(DebianAdb, ServerThatNeverQuitsMakesAdbWaitUntilItsTimeLimit) {
  OtherVersionServer server(false);
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(server.port()).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  auto status = WiredConnection(Adb{DEBIAN_ADB, 2s}).setup(9943, 9944, {ClientFlavor::Store{}}, true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "adb did not finish within 2 s");
  EXPECT_EQ(status.error().contexts(), std::vector<std::string>{"Failed to list ADB devices"});
  EXPECT_TRUE(server.asked_to_quit());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
