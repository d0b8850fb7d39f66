/*
 * Checks how a welcome socket hears client announcements sent as UDP datagrams on loopback, what
 * it reports when mDNS browsing or its port cannot be had, and which log lines each kind of
 * datagram yields. Announcing pairs a welcome socket on a system-chosen port with a client socket
 * that sends to it. announcement builds a current-format datagram and pads or truncates it to a
 * chosen length. recv_all drains what is waiting and maps each announced name to its sender's
 * address, while warnings go to the log that capture records.
 */
#include "orvo/sockets/discovery.hpp"

#include <gtest/gtest.h>

#include "orvo/common/version.hpp"
#include "test_support.hpp"

// These tests run with DBUS_SYSTEM_BUS_ADDRESS pointing nowhere, so that mDNS browsing cannot
// start (and nothing is multicast on this machine's interfaces); browsing itself is tested inside
// network namespaces (discovery_system_test).

namespace orvo_sockets {
namespace {

using testing::capture;
using testing::kLoopback;

// Port 0 lets the system choose the welcome socket's port, which is read back through port(); the
// client is bound to loopback as well, so every announcement arrives from kLoopback.
struct Announcing {
  WelcomeSocket welcome = WelcomeSocket::open(0);
  UdpSocket client = *UdpSocket::bind({kLoopback, 0});

  void send(std::span<const std::uint8_t> datagram) {
    ASSERT_TRUE(client.send_to(datagram, {kLoopback, *welcome.port()}));
  }
};

// Resizing zero-pads a shorter datagram and drops bytes past size, so the length cases can probe
// the receiver's checks. The Datagrams cases imply that the name starts at byte 24, so a 32-byte
// name fills the 56 bytes exactly.
std::vector<std::uint8_t> announcement(std::uint64_t protocol, std::string_view name, std::size_t size = 56) {
  auto full = discovery_datagram(protocol, name);
  std::vector<std::uint8_t> datagram(full.begin(), full.end());
  datagram.resize(size);
  return datagram;
}

TEST(Discovery, WithoutAnMdnsDaemonDatagramsAreStillHeardAndThatIsAWarning) {
  // Only warnings and worse are captured, so the test sees exactly the one record that opening
  // leaves when browsing fails.
  auto& log = capture(orvo::log::LevelFilter::Warn);
  Announcing a;
  EXPECT_TRUE(a.welcome.listens_for_datagrams());
  EXPECT_FALSE(a.welcome.browses());
  // Browsing fails because the system bus is unreachable, yet the datagram listener starts: one
  // start error, and only a warning in the log.
  ASSERT_EQ(a.welcome.start_errors().size(), 1u);
  EXPECT_TRUE(a.welcome.start_errors()[0].message().starts_with("Cannot browse for _orvo._tcp over mDNS: "))
      << a.welcome.start_errors()[0].message();
  auto records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orvo::log::Level::Warn);
  EXPECT_TRUE(records[0].message.starts_with(
      "mDNS browsing is unavailable; announced headsets are still heard by datagram on UDP port " +
      std::to_string(*a.welcome.port()) + " (Cannot browse"))
      << records[0].message;

  // Announcements are still reported while mDNS is down.
  a.send(announcement(orvo::protocol_id_u64(), "headset1"));
  auto clients = a.welcome.recv_all();
  ASSERT_TRUE(clients);
  EXPECT_EQ(*clients, (std::map<std::string, IpAddress>{{"headset1", kLoopback}}));
}

TEST(Discovery, APortInUseIsReported) {
  // This socket holds a port on all IPv4 addresses; the welcome socket then asks for the same
  // port, so its bind fails with address_in_use.
  auto taken = UdpSocket::bind({IpAddress::v4(0, 0, 0, 0), 0});
  ASSERT_TRUE(taken);
  auto& log = capture(orvo::log::LevelFilter::Warn);
  auto welcome = WelcomeSocket::open(taken->local_address()->port);
  EXPECT_FALSE(welcome.listens_for_datagrams());
  // Two errors: the failed bind first, then the failed browse.
  ASSERT_EQ(welcome.start_errors().size(), 2u);
  EXPECT_EQ(welcome.start_errors()[0].message(), std::make_error_code(std::errc::address_in_use).message());
  // Without datagrams, no mDNS daemon leaves no discovery at all: both are errors.
  auto records = log.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, orvo::log::Level::Error);
  EXPECT_TRUE(records[1].message.starts_with("Failed to start client discovery: Cannot browse"))
      << records[1].message;
  auto clients = welcome.recv_all();
  ASSERT_TRUE(clients);
  EXPECT_TRUE(clients->empty());
}

TEST(Discovery, Datagrams) {
  // Each case opens a fresh welcome socket and sends its datagrams in order. It then compares the
  // names heard in one recv_all pass, and every log message of any level emitted while receiving.
  const std::uint64_t ours = orvo::protocol_id_u64();
  std::vector<std::uint8_t> old_form = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'O', 'R', 'V', 'O'};
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::map<std::string, IpAddress> clients;
    std::vector<std::string> warnings;
  };
  const std::string long_name(32, 'n');
  auto with_zero_inside = announcement(ours, "ab");
  with_zero_inside[27] = 'c';  // "ab\0c"
  // Byte 25 is the second byte of the name, which matches the index 1 in the expected warning.
  auto not_utf8 = announcement(ours, "ab");
  not_utf8[25] = 0xFF;
  // The expected maps are ordered by name, so the order of arrival matters only where a later
  // announcement of the same name replaces an earlier one.
  const Case cases[] = {
      {"an announcement", {announcement(ours, "headset1")}, {{"headset1", kLoopback}}, {}},
      {"another protocol",
       {announcement(12345, "headset1")},
       {{"headset1", kLoopback}},
       {"Found incompatible client! Upgrade or downgrade\nExpected protocol ID " + std::to_string(ours) +
        ", Found 12345"}},
      {"57 bytes are cut to 56", {announcement(ours, "headset1", 57)}, {{"headset1", kLoopback}}, {}},
      {"55 bytes are unrelated",
       {announcement(ours, "headset1", 55)},
       {},
       {"Found unrelated packet during discovery"}},
      {"a name of 32 bytes", {announcement(ours, long_name)}, {{long_name, kLoopback}}, {}},
      {"a two-letter name", {announcement(ours, "ab")}, {{"ab", kLoopback}}, {}},
      {"a zero byte inside the name stays", {with_zero_inside}, {{std::string("ab\0c", 4), kLoopback}}, {}},
      {"the outdated form", {old_form}, {}, {"Found old client. Please upgrade"}},
      {"the short outdated form", {{1, 'O', 'R', 'V', 'O', 9}}, {}, {"Found old client. Please upgrade"}},
      {"a later announcement replaces an earlier one",
       {announcement(ours, "a"), announcement(ours, "b"), announcement(ours, "a")},
       {{"a", kLoopback}, {"b", kLoopback}},
       {}},
      {"a name that is not UTF-8 is skipped and the others of the pass are kept",
       {announcement(ours, "before"), not_utf8, announcement(ours, "after")},
       {{"after", kLoopback}, {"before", kLoopback}},
       {"Skipped an announcement whose host name is not UTF-8: invalid utf-8 sequence from index 1"}},
      {"nothing waiting", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Logging is off while the socket opens, so its mDNS warning is not among the expected
    // messages; only after that is everything from Trace up recorded.
    capture(orvo::log::LevelFilter::Off);
    Announcing a;
    auto& log = capture(orvo::log::LevelFilter::Trace);
    for (auto& d : c.datagrams) a.send(d);
    auto clients = a.welcome.recv_all();
    ASSERT_TRUE(clients) << clients.error().message();
    EXPECT_EQ(*clients, c.clients);
    EXPECT_EQ(log.messages(), c.warnings);
  }
}

TEST(Discovery, AnOutdatedShortDatagramIsJudgedOnTheBufferItLeftBehind) {
  // The receive buffer keeps the bytes of the previous datagram, so a 4-byte datagram that matches
  // the start of the earlier one is still read as the outdated form.
  Announcing a;
  a.send(std::vector<std::uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'O', 'R', 'V', 'O'});
  ASSERT_TRUE(a.welcome.recv_all());
  auto& log = capture(orvo::log::LevelFilter::Warn);
  a.send(std::vector<std::uint8_t>{0, 0, 0, 0});  // the rest of the buffer is still the old form
  ASSERT_TRUE(a.welcome.recv_all());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Found old client. Please upgrade"}));
}

TEST(Discovery, CompatibilityHints) {
  // Each of the four combinations of the two flags gives its own hint.
  EXPECT_EQ(compatibility_hint(true, true), "Please use matching nightly versions.");
  EXPECT_EQ(compatibility_hint(false, true), "Please use nightly server or stable client.");
  EXPECT_EQ(compatibility_hint(true, false), "Please use stable server or nightly client.");
  EXPECT_EQ(compatibility_hint(false, false), "Please use matching stable versions.");
}

}  // namespace
}  // namespace orvo_sockets
