// Discovery against real peers inside two network namespaces joined by a veth pair: an
// avahi-daemon on each side (with its own system bus), avahi-publish advertising clients, and
// announcement datagrams broadcast on the veth link.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "netns_support.hpp"
#include "orvo/common/version.hpp"

namespace orvo_sockets {
namespace {

using namespace std::chrono_literals;
using testing::NamespacePair;
using testing::Process;

std::vector<std::string> lines_starting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  return out;
}

class DiscoverySystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::netns_unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(ns.ok()) << "could not make the network namespaces";
  }

  // Listens on side A for the named clients; announces `announced` from side B once it listens.
  Process listen(bool avahi, std::vector<std::string> names, const std::string& announced) {
    std::vector<std::string> argv = {PROBE, "listen", "9943", "20"};
    argv.insert(argv.end(), names.begin(), names.end());
    Process listener = ns.start(NamespacePair::A, avahi, argv, "listen.out");
    // Side A's daemon starts first, however long that takes on this machine.
    EXPECT_TRUE(listener.wait_for_output("ready", 300s)) << listener.output();
    if (!announced.empty()) {
      EXPECT_EQ(ns.run(NamespacePair::B, {PROBE, "announce", NamespacePair::broadcast(), "9943", announced}),
                0);
    }
    return listener;
  }

  NamespacePair ns{"disc"};
};

TEST_F(DiscoverySystem, ClientsAreFoundByAdvertisementAndByAnnouncement) {
  const std::string ours = orvo::protocol_id();
  const std::string dev = ours + "-dev";
  Process publisher =
      ns.start(NamespacePair::B, true,
               {"bash", "-c",
                "avahi-publish -s 'i19 headset' _orvo._tcp 9943 device_id=Quest-i19 protocol=" + ours +
                    " & avahi-publish -s 'i19 nightly' _orvo._tcp 9943 protocol=" + dev + " & wait"},
               "publish.out");
  // The advertisements can only be seen once side B's daemon runs; the listener's window starts then.
  ASSERT_TRUE(publisher.wait_for_output("kyv-daemons-up", 300s)) << publisher.output();
  Process listener = listen(true, {"Quest-i19", "i19-b.local.", "dgram-i19"}, "dgram-i19");
  ASSERT_EQ(listener.wait(40s), 0) << listener.output() << publisher.output();
  const std::string out = listener.output();
  auto found = lines_starting(out, "found ");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Quest-i19 10.219.0.2", "dgram-i19 10.219.0.2",
                                             "i19-b.local. 10.219.0.2"}))
      << out;
  EXPECT_TRUE(lines_starting(out, "start-error ").empty()) << out;
  // The advertisement without "device_id" goes by its host name; its nightly protocol is reported.
  const std::string warning =
      "WARN Found incompatible client i19-b.local.! Please use nightly server or stable client."
      "\\nProtocols: server=" +
      ours + ", client=" + dev;
  auto logs = lines_starting(out, "log ");
  EXPECT_NE(std::find(logs.begin(), logs.end(), warning), logs.end()) << out;
}

TEST_F(DiscoverySystem, WithoutAnMdnsDaemonAnnouncementsStillFindClients) {
  Process listener = listen(false, {"dgram-i19"}, "dgram-i19");
  ASSERT_EQ(listener.wait(20s), 0) << listener.output();
  const std::string out = listener.output();
  EXPECT_EQ(lines_starting(out, "found "), (std::vector<std::string>{"dgram-i19 10.219.0.2"})) << out;
  auto errors = lines_starting(out, "start-error ");
  ASSERT_EQ(errors.size(), 1u) << out;
  EXPECT_TRUE(errors[0].starts_with("Cannot browse for _orvo._tcp over mDNS: ")) << errors[0];
}

}  // namespace
}  // namespace orvo_sockets
