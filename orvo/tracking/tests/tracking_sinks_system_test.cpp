// The tracking loop's face and body sinks, seen by liblo's own OSC receiver: oscdump listens on the
// one port both sinks send to, as an avatar application does, and prints every message it gets.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/process.hpp"
#include "orvo/settings/settings.hpp"
#include "orvo/tracking/tracking_loop.hpp"

namespace {

using namespace orvo_tracking;
using namespace std::chrono_literals;
namespace ss = orvo_session::settings;
using orvo_sockets::SocketAddress;
using orvo_sockets::UdpSocket;

// Only the sinks are looked at; the rest of the connection does nothing.
class QuietConnection final : public TrackingConnection {
 public:
  explicit QuietConnection(const ss::Settings& settings) : settings_(settings) {}
  void read_settings(const std::function<void(const ss::Settings&)>& read) override { read(settings_); }
  void write_tracking(const std::function<void(const ss::Settings&, TrackingManager&)>& write) override {
    write(settings_, tracking_);
  }
  void read_tracking(const std::function<void(const TrackingManager&)>& read) override { read(tracking_); }
  void use_hand_gestures(const std::function<void(HandGestureManager&)>& use) override { use(gestures_); }
  bool has_stream() override { return true; }
  void report_tracking_received(Timestamp) override {}
  void send_buttons(std::vector<orvo_packets::ButtonEntry>) override {}
  void send_tracking(Timestamp) override {}

 private:
  const ss::Settings& settings_;
  TrackingManager tracking_{8};
  HandGestureManager gestures_;
};

std::uint16_t free_port() {
  auto socket = UdpSocket::bind(SocketAddress{orvo_net::IpAddress::v4(127, 0, 0, 1), 0});
  return socket->local_address()->port;
}

// Whether some socket of this machine is bound to the UDP port (the system's own table).
bool udp_port_bound(std::uint16_t port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);)
      if (line.find(local) != std::string::npos && line.find(local) < 50) return true;
  }
  return false;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

using kyv::test::eventually;

TEST(TrackingSinksWithOscdump, FaceAndBodyAddressesArriveTogether) {
  const std::uint16_t consumer = free_port();
  ss::Settings s{};
  s.connection.osc_local_port = free_port();
  s.headset.face_tracking =
      ss::FaceTrackingConfig{.sources = {}, .sink = {ss::FaceTrackingSinkConfig::VrchatEyeOsc{{consumer}}}};
  s.headset.body_tracking = ss::BodyTrackingConfig{
      .sources = {}, .sink = {ss::BodyTrackingSinkConfig::VrchatBodyOsc{{consumer}}}, .tracked = true};
  QuietConnection connection(s);
  TrackingLoop loop(s, true, connection);
  ASSERT_TRUE(loop.has_face_sink() && loop.has_body_sink());

  // oscdump, line by line into a file, on the port both sinks send to.
  const kyv::test::TempFolder temp("oscdump");
  const auto output = temp / "oscdump.txt";
  orvo::StartOptions options;
  options.output_file = output;
  const std::vector<std::string> arguments = {"-L", std::to_string(consumer)};
  auto dump = orvo::ChildProcess::start("/usr/bin/oscdump", arguments, options);
  ASSERT_TRUE(dump) << dump.error().message();
  ASSERT_TRUE(eventually([&] { return udp_port_bound(consumer); }, 10s)) << "oscdump did not bind its port";
  for (std::uint64_t frame = 1; frame <= 10; ++frame) {
    orvo_packets::Tracking sample{};
    sample.target_timestamp = orvo_packets::duration_of(std::chrono::milliseconds(frame));
    sample.device_motions.push_back(
        {orvo::BODY_CHEST_ID, orvo::DeviceMotion{orvo::Pose{{}, {0.1f, 1.2f, 0.3f}}, {}, {}}});
    sample.face_data.eye_gazes = {orvo::Pose{}, orvo::Pose{}};
    sample.face_data.fb_face_expression = std::vector<float>(70, 0.25f);
    loop.process(std::move(sample));
  }
  const auto lines_written = [&] {
    const std::string text = read_text(output);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  EXPECT_TRUE(eventually([&] { return lines_written() >= 3u * 10u; }, 10s));
  ASSERT_TRUE(dump->signal(SIGTERM));
  ASSERT_TRUE(dump->wait());
  const std::string dumped = read_text(output);

  // Every sample shows the eyes, then their closing, then the chest tracker.
  std::vector<std::string> addresses;
  std::istringstream lines(dumped);
  // Each line: the time tag, the address, the type tags, the arguments.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string time_tag, address;
    words >> time_tag >> address;
    addresses.push_back(address);
  }
  const std::vector<std::string> sample = {"/tracking/eye/LeftRightPitchYaw",
                                           "/tracking/eye/EyesClosedAmount", "/tracking/trackers/1/position"};
  ASSERT_EQ(addresses.size(), 3u * 10u) << dumped;
  for (std::size_t i = 0; i < addresses.size(); ++i) EXPECT_EQ(addresses[i], sample[i % 3]) << i;
  EXPECT_NE(dumped.find("/tracking/trackers/1/position fff 0.100000 1.200000 -0.300000"), std::string::npos)
      << dumped;
}

}  // namespace
