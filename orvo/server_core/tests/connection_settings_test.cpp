// The connection settings as a session holds them (runtime JSON, or the stored section converted)
// reach a real stream socket through the socket-options helper: each DSCP marking gives its
// type-of-service byte, each buffer-size choice the size the system then grants.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "orvo/json/parse.hpp"
#include "orvo/record/convert.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/server_core/socket_settings.hpp"

namespace orvo_sockets {
namespace {

using orvo_server_core::buffer_size_request;
using orvo_server_core::dscp_code_point;

namespace rec = orvo::record;
namespace json = orvo::json;
using namespace orvo_session::settings;

std::optional<DscpTos> runtime_dscp(std::string_view text) {
  auto tree = json::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  auto dscp = rec::from_value<std::optional<DscpTos>>(tree ? *tree : json::Value());
  EXPECT_TRUE(dscp.has_value()) << text << ": " << (dscp ? "" : dscp.error().text());
  return dscp ? *dscp : std::nullopt;
}

int socket_option(int fd, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, name, &value, &length), 0);
  return value;
}

std::int64_t system_limit(const char* path) {
  std::ifstream in(path);
  std::int64_t value = 0;
  in >> value;
  EXPECT_TRUE(in) << path;
  return value;
}

TEST(ConnectionSettingsOnSockets, EachDscpMarkingGivesItsTypeOfServiceByte) {
  struct Case {
    const char* dscp;  // the runtime form of the connection section's `dscp`
    int tos;           // IP_TOS read back from the socket
  };
  const Case cases[] = {
      {R"("BestEffort")", 0},
      {R"({"ClassSelector":5})", 160},
      {R"({"ClassSelector":7})", 224},
      {R"({"AssuredForwarding":{"class":1,"drop_probability":"Low"}})", 40},
      {R"({"AssuredForwarding":{"class":1,"drop_probability":"Medium"}})", 48},
      {R"({"AssuredForwarding":{"class":4,"drop_probability":"Low"}})", 136},
      {R"({"AssuredForwarding":{"class":4,"drop_probability":"High"}})", 152},
      {R"("ExpeditedForwarding")", 184},
      // Out of the editor's ranges the code point is kept in 8 bits and only its low six bits reach
      // the byte: class selector 255 is 2040, held as 248; AF 200/High is 1606, held as 70.
      {R"({"ClassSelector":255})", 224},
      {R"({"AssuredForwarding":{"class":200,"drop_probability":"High"}})", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dscp);
    auto socket = backend::udp::bind(0, dscp_code_point(runtime_dscp(c.dscp)), std::nullopt, std::nullopt);
    ASSERT_TRUE(socket) << socket.error().message();
    EXPECT_EQ(type_of_service_of(socket->fd()), c.tos);
  }
}

// A stored section whose marking is set reaches the socket through the session conversion.
TEST(ConnectionSettingsOnSockets, StoredMarkingReachesTheSocket) {
  ConnectionConfigDefault stored = session_settings_default().connection;
  stored.dscp.set = true;  // its stored content chooses expedited forwarding
  auto tree = rec::stored_to_runtime(rec::to_value(stored), rec::schema(stored));
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  auto connection = rec::from_value<ConnectionConfig>(*tree);
  ASSERT_TRUE(connection.has_value()) << connection.error().text();
  auto socket = backend::udp::bind(0, dscp_code_point(connection->dscp),
                                   buffer_size_request(connection->server_send_buffer_bytes),
                                   buffer_size_request(connection->server_recv_buffer_bytes));
  ASSERT_TRUE(socket);
  EXPECT_EQ(type_of_service_of(socket->fd()), 184);
  // Both buffers at the stored default, Maximum: the system grants twice its ceiling.
  EXPECT_EQ(socket_option(socket->fd(), SO_SNDBUF), 2 * system_limit("/proc/sys/net/core/wmem_max"));
  EXPECT_EQ(socket_option(socket->fd(), SO_RCVBUF), 2 * system_limit("/proc/sys/net/core/rmem_max"));
}

TEST(ConnectionSettingsOnSockets, BufferSizesAreGrantedByTheSystem) {
  auto fresh = backend::udp::bind(0, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(fresh);
  const int initial_recv = socket_option(fresh->fd(), SO_RCVBUF);
  // Linux keeps twice the size asked for (the rest is its bookkeeping), up to its ceiling.
  const std::int64_t custom_send =
      2 * std::min<std::int64_t>(4096, system_limit("/proc/sys/net/core/wmem_max"));
  auto socket = backend::udp::bind(0, std::nullopt, buffer_size_request({SocketBufferSize::Custom{4096}}),
                                   buffer_size_request({SocketBufferSize::Default{}}));
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket_option(socket->fd(), SO_SNDBUF), custom_send);
  EXPECT_EQ(socket_option(socket->fd(), SO_RCVBUF), initial_recv);
}

}  // namespace
}  // namespace orvo_sockets
