// The engine library and the headset simulator end to end, each in its own process: the engine run
// as the streamer runs it (tools/engine_driver: a frame encoded for each tracking line, with that
// line's timestamp), the simulator decoding what it receives. Over TCP on loopback (a manual
// address) and over UDP between two network namespaces (found by the simulator's announcement,
// which stays on the namespaces' own link), and a headset both listed and announced (by datagram
// and over mDNS, each side with its own avahi-daemon) that the engine must connect once. The driver
// writes the session's connection settings itself (--no-prepare): the preparation has tests of
// its own. Needs root for the namespaces; skipped otherwise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "netns_support.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/version.hpp"
#include "stream_probe.hpp"

namespace {

using namespace std::chrono_literals;
using kyv::encoder::testing::probe_decoded;
using orvo_sockets::testing::NamespacePair;
using orvo_sockets::testing::Process;

// mDNS browsing would reach a daemon of the machine through the system bus; the namespaces have
// none, so discovery runs on announcement datagrams alone.
const std::string NO_BUS = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kyv-road21-bus";

std::uint64_t figure(const std::string& output, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("\n" + name + ": ([0-9]+)"))) return 0;
  return std::stoull(match[1]);
}

std::size_t count_lines(const std::string& output, const std::string& prefix) {
  std::istringstream in(output);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with(prefix);
  return n;
}

// The engine library built here; KYV_ENGINE_LIBRARY names another build.
std::string engine_library() {
  const char* other = std::getenv("KYV_ENGINE_LIBRARY");
  return other != nullptr ? other : KYV_ENGINE_LIBRARY;
}

class HeadsetRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (engine_library().empty()) GTEST_SKIP() << "no engine library with a connection pipeline here";
    if (auto why = orvo_sockets::testing::netns_unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(ns.ok()) << "could not make the network namespaces";
  }

  // With `mdns`, the engine browses through an avahi-daemon of its own side.
  Process engine(NamespacePair::Side side, std::vector<std::string> extra, bool mdns = false) {
    std::vector<std::string> argv = {"env",
                                     mdns ? "KYV_ROAD_MDNS=1" : NO_BUS,
                                     KYV_ENGINE_DRIVER,
                                     engine_library(),
                                     (ns.folder() / "session").string(),
                                     "--eye-size",
                                     "960",
                                     "--seconds",
                                     "60",
                                     "--no-prepare"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Process p = ns.start(side, mdns, argv, "engine.out");
    // The daemons start first, however long that takes on this machine.
    if (mdns) {
      EXPECT_TRUE(p.wait_for_output("kyv-daemons-up", 300s)) << p.output();
    }
    EXPECT_TRUE(p.wait_for_output("engine started", 20s)) << p.output();
    return p;
  }

  Process simulator(NamespacePair::Side side, const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv = {KYV_HEADSET_SIMULATOR, "--video-file",
                                     (ns.folder() / (name + ".h264")).string(), "--wait", "30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ns.start(side, false, argv, name + ".out");
  }

  // What a simulator that ran to its frame limit saw, checked.
  void expect_decoded_stream(Process& sim, const std::string& name, std::uint64_t frames) {
    ASSERT_EQ(sim.wait(60s), std::optional<int>(0)) << sim.output();
    const std::string out = sim.output();
    SCOPED_TRACE(out);
    EXPECT_NE(out.find("end: frame limit reached"), std::string::npos);
    EXPECT_EQ(figure(out, "frames received"), frames);
    // Frames before the first key frame with parameter sets cannot be decoded; the rest are.
    EXPECT_EQ(figure(out, "frames decoded") + figure(out, "frames not decoded"), frames);
    EXPECT_GE(figure(out, "frames decoded"), frames / 2);
    EXPECT_EQ(figure(out, "frames with an unknown timestamp"), 0u);
    EXPECT_NE(out.find("negotiated view: 960x960 per eye at 72 Hz"), std::string::npos);
    EXPECT_NE(out.find("decoded size: 1920x960"), std::string::npos);
    EXPECT_NE(out.find("latency tracking sample to frame: median"), std::string::npos);
    EXPECT_EQ(probe_decoded(ns.folder() / (name + ".h264")),
              "1920,960," + std::to_string(figure(out, "frames decoded")));
  }

  NamespacePair ns{"road21"};
};

TEST_F(HeadsetRoad, TcpOnLoopbackWithAManualAddress) {
  Process sim = simulator(NamespacePair::A, "sim", {"--listen", "127.0.0.1", "--frames", "150"});
  Process eng = engine(NamespacePair::A, {"--manual-client", "sim21", "127.0.0.1"});
  ASSERT_TRUE(sim.wait_for_output("over TCP", 30s)) << sim.output() << eng.output();
  expect_decoded_stream(sim, "sim", 150);
  EXPECT_TRUE(eng.wait_for_output("{\"event\":\"disconnected\"}", 10s)) << eng.output();
  const std::string lines = eng.output();
  EXPECT_EQ(count_lines(lines, "{\"event\":\"connected\"}"), 1u);
  EXPECT_EQ(count_lines(lines, "{\"event\":\"views\",\"views\":[{\"fov\":"), 1u);
  EXPECT_GE(count_lines(lines, "{\"event\":\"tracking\",\"poses\":[{\"p\":"), 100u);
}

TEST_F(HeadsetRoad, UdpBetweenNamespacesFoundByAnnouncement) {
  Process eng = engine(NamespacePair::A, {"--stream-protocol", "Udp", "--auto-trust"});
  Process sim =
      simulator(NamespacePair::B, "sim",
                {"--announce-to", NamespacePair::broadcast(), "--host-name", "sim21", "--frames", "150"});
  ASSERT_TRUE(sim.wait_for_output("streaming from " + ns.address(NamespacePair::A), 30s))
      << sim.output() << eng.output();
  EXPECT_NE(sim.output().find("over UDP"), std::string::npos);
  expect_decoded_stream(sim, "sim", 150);
  const std::string lines = eng.output();
  EXPECT_EQ(count_lines(lines, "{\"event\":\"connected\"}"), 1u);
  EXPECT_GE(count_lines(lines, "{\"event\":\"tracking\""), 100u);
}

TEST_F(HeadsetRoad, AHeadsetKilledMidStreamLeavesTheEngineReadyForTheNext) {
  Process eng = engine(NamespacePair::A, {"--manual-client", "sim21", "127.0.0.1"});
  {
    Process first = simulator(NamespacePair::A, "first", {"--listen", "127.0.0.1"});
    ASSERT_TRUE(first.wait_for_output("over TCP", 30s)) << first.output() << eng.output();
    ASSERT_TRUE(eng.wait_for_output("{\"event\":\"tracking\"", 10s));
    first.stop();  // gone mid-stream: its connections close under the engine
  }
  ASSERT_TRUE(eng.wait_for_output("{\"event\":\"disconnected\"}", 10s)) << eng.output();
  Process second = simulator(NamespacePair::A, "second", {"--listen", "127.0.0.1", "--frames", "100"});
  ASSERT_TRUE(second.wait_for_output("over TCP", 30s)) << second.output() << eng.output();
  expect_decoded_stream(second, "second", 100);
  EXPECT_EQ(count_lines(eng.output(), "{\"event\":\"connected\"}"), 2u);
}

// The headset's right trigger held at 0.9, its controller taken for the touch controller, reaches a
// game whose controller has a trigger click (Pico4) as one "buttons" line with the click and the
// value; the later messages change only the value.
TEST_F(HeadsetRoad, AHeldTriggerReachesThePollLinesAsAClickAndAValue) {
  Process eng =
      engine(NamespacePair::A, {"--manual-client", "sim21", "127.0.0.1", "--emulation-mode", "Pico4"});
  Process sim =
      simulator(NamespacePair::A, "sim", {"--listen", "127.0.0.1", "--frames", "60", "--trigger", "0.9"});
  const std::string click = R"({"id":")" + std::to_string(orvo::RIGHT_TRIGGER_CLICK_ID) + R"(","value":1.0})";
  const std::string value =
      R"({"id":")" + std::to_string(orvo::RIGHT_TRIGGER_VALUE_ID) + R"(","value":0.8999999761581421})";
  const std::string both = R"({"event":"buttons","values":[)" + click + "," + value + "]}";
  ASSERT_TRUE(eng.wait_for_output(both, 30s)) << sim.output() << eng.output();
  ASSERT_EQ(sim.wait(60s), std::optional<int>(0)) << sim.output();
  const std::string lines = eng.output();
  EXPECT_EQ(count_lines(lines, both), 1u) << lines;
  EXPECT_GE(count_lines(lines, R"({"event":"buttons","values":[)" + value + "]}"), 10u) << lines;
}

// A paired headset (listed with its manual address) that also announces itself, by datagram and
// over mDNS, is connected once: it streams for 30 s on the one control connection the engine opened,
// and it is the headset that ends the stream. The engine hears the advertisements: a second name
// advertised from the headset's own address is heard and not listed (it would be a second entry,
// and a second connection, for the same headset).
TEST_F(HeadsetRoad, AHeadsetListedAndAnnouncedStreamsOnOneConnection) {
  // The engine runs until the test stops it, however long the daemons take to start.
  Process eng = engine(NamespacePair::A,
                       {"--manual-client", "sim21", ns.address(NamespacePair::B), "--seconds", "600"}, true);
  const std::string protocol = orvo::protocol_id();
  const std::string advertise =
      "avahi-publish -s 'sim21 headset' _orvo._tcp 9943 device_id=sim21 protocol=" + protocol +
      " & first=$!; avahi-publish -s 'sim21 other' _orvo._tcp 9943 device_id=sim21-seen protocol=" +
      protocol + " & second=$!; ";
  const std::string headset = std::string(KYV_HEADSET_SIMULATOR) + " --listen " +
                              ns.address(NamespacePair::B) + " --announce-to " + NamespacePair::broadcast() +
                              " --host-name sim21 --seconds 30 --wait 60";
  Process sim =
      ns.start(NamespacePair::B, true,
               {"bash", "-c", advertise + headset + "; rc=$?; kill $first $second; exit $rc"}, "sim.out");
  ASSERT_EQ(sim.wait(400s), std::optional<int>(0)) << sim.output() << eng.output();
  const std::string out = sim.output();
  EXPECT_NE(out.find("end: time limit reached"), std::string::npos) << out;
  EXPECT_EQ(figure(out, "control connections accepted"), 1u) << out;
  EXPECT_GT(figure(out, "frames received"), 0u) << out;
  EXPECT_TRUE(eng.wait_for_output("{\"event\":\"disconnected\"}", 10s)) << eng.output();
  EXPECT_EQ(count_lines(eng.output(), "{\"event\":\"connected\"}"), 1u) << eng.output();
  eng.stop();
  std::ifstream session(ns.folder() / "session" / "session.json");
  std::stringstream text;
  text << session.rdbuf();
  EXPECT_EQ(text.str().find("\"sim21-seen\""), std::string::npos) << "a second entry for the headset";
  EXPECT_NE(eng.output().find("announced clients were not added: their address already has an entry"),
            std::string::npos)
      << "no advertisement was heard";
}

}  // namespace
