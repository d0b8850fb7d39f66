/*
 * Tests of the mapping from session socket settings to socket options: each DSCP choice is applied
 * to a real bound UDP socket and read back as its type-of-service byte, buffer size and protocol
 * choices map to requests and transports, and packet sizes below fifteen make the stream
 * connection fail.
 */
#include "orvo/server_core/socket_settings.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orvo_server_core {
namespace {

namespace settings = orvo_session::settings;
namespace backend = orvo_sockets::backend;
using namespace std::chrono_literals;
using orvo_sockets::MAXIMUM_BUFFER_SIZE;
using orvo_sockets::Transport;
using orvo_sockets::type_of_service_of;

// Builds an assured-forwarding choice from a class number and a drop probability.
settings::DscpTos assured(std::uint8_t class_number, settings::DropProbability drop) {
  return {settings::DscpTos::AssuredForwarding{{.class_ = class_number, .drop_probability = drop}}};
}

TEST(SocketSettings, EveryDscpChoiceMarksARealSocket) {
  struct Case {
    const char* name;
    std::optional<settings::DscpTos> dscp;
    std::uint8_t tos;
  };
  // Each expected byte is the code point shifted left by two, e.g. class selector 6 gives code
  // point 48 and byte 48 << 2 = 192, and AF41 gives 136, which is 34 << 2.
  const Case cases[] = {
      {"best effort", settings::DscpTos{settings::DscpTos::BestEffort{}}, 0},
      {"class selector 5", settings::DscpTos{settings::DscpTos::ClassSelector{5}}, 160},
      {"class selector 6", settings::DscpTos{settings::DscpTos::ClassSelector{6}}, 48 << 2},
      {"AF41", assured(4, settings::DropProbability::Low), 136},
      {"AF22", assured(2, settings::DropProbability::Medium), 80},
      {"AF43", assured(4, settings::DropProbability::High), 152},
      {"expedited forwarding", settings::DscpTos{settings::DscpTos::ExpeditedForwarding{}}, 184},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Port 0 lets the system choose any free port, so the cases cannot collide.
    auto socket = backend::udp::bind(0, dscp_code_point(c.dscp), std::nullopt, std::nullopt);
    ASSERT_TRUE(socket);
    EXPECT_EQ(type_of_service_of(socket->fd()), c.tos);
  }
  // With no DSCP choice no code point is requested and the socket keeps its default marking.
  EXPECT_EQ(dscp_code_point(std::optional<settings::DscpTos>{}), std::nullopt);
  EXPECT_EQ(dscp_code_point(settings::DscpTos{settings::DscpTos::ClassSelector{6}}), 48);
}

TEST(SocketSettings, BufferSizesAndTransport) {
  EXPECT_EQ(buffer_size_request({settings::SocketBufferSize::Default{}}), std::nullopt);
  // Default requests nothing, Maximum requests MAXIMUM_BUFFER_SIZE and Custom passes its value
  // through.
  EXPECT_EQ(buffer_size_request({settings::SocketBufferSize::Maximum{}}), MAXIMUM_BUFFER_SIZE);
  EXPECT_EQ(buffer_size_request({settings::SocketBufferSize::Custom{100'000}}), 100'000u);
  EXPECT_EQ(transport_of(settings::SocketProtocol::Tcp), Transport::Tcp);
  EXPECT_EQ(transport_of(settings::SocketProtocol::Udp), Transport::Udp);
}

TEST(SocketSettings, APacketSizeBelowFifteenIsRefused) {
  for (std::int32_t size : {14, 0, -1400}) {
    // Port 9 on loopback with a 50ms wait: each size must be refused with an error that does not
    // say to try again, so a caller would not retry the same size.
    auto socket = connect_stream_socket(50ms, orvo_sockets::testing::kLoopback, 9, settings::SocketProtocol::Tcp,
                                        std::nullopt, {settings::SocketBufferSize::Default{}},
                                        {settings::SocketBufferSize::Default{}}, size);
    ASSERT_FALSE(socket) << size;
    EXPECT_FALSE(socket.error().is_try_again());
  }
}

}  // namespace
}  // namespace orvo_server_core
