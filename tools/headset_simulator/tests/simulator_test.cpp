// The headset simulator against an engine side played by the test over loopback, with the
// engine's own sockets and packets and real H.264 frames from the streamer's encoder session.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <set>

#include "h264_frames.hpp"
#include "headset_simulator/capabilities.hpp"
#include "headset_simulator/figures.hpp"
#include "headset_simulator/simulator.hpp"
#include "headset_simulator/stream_setup.hpp"
#include "headset_simulator/video_sink.hpp"
#include "kyv/test_support/eventually.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/version.hpp"
#include "orvo/sockets/discovery.hpp"
#include "scripted_engine.hpp"
#include "stream_probe.hpp"

namespace headset_simulator {
namespace {

using namespace std::chrono_literals;
using kyv::encoder::testing::probe_decoded;
using kyv::test::eventually;
using kyv::test::TempFolder;
using testing::CCP;
using testing::SCP;
namespace packets = orvo_packets;

// Options every simulator case starts from. Port 0 lets the system pick the control port, which is
// then read back through control_port(). The 1832x1920 eye size, the 72/90 rates and the hidden
// flags (AV1 off, HDR on) are what the first case expects back in the advertised capabilities. The
// 2 s handshake time-out is cut to 300 ms where a case waits for a message that never comes.
SimulatorOptions loopback_options() {
  SimulatorOptions options;
  options.listen = {orvo_sockets::IpAddress::v4(127, 0, 0, 1), 0};
  options.eye_width = 1832;
  options.eye_height = 1920;
  options.refresh_rates = {72.0f, 90.0f};
  options.capability_flags = R"({"encoder_av1":false,"prefer_hdr":true})";
  options.handshake_timeout = 2s;
  return options;
}

// Runs one connection of the simulator on a thread of its own.
struct Running {
  // open() runs before the connection thread starts, so control_port() can be read as soon as the
  // constructor returns. The connection then runs on a std::async thread with a 5 s argument.
  explicit Running(SimulatorOptions options) : simulator(std::move(options)) {
    EXPECT_TRUE(simulator.open());
    result = std::async(std::launch::async, [this] { return simulator.run_connection(5s); });
  }
  // On a time-out it calls stop() and records a failure, but get() still blocks until
  // run_connection returns. If stop() never ends the connection, the case hangs here.
  orvo::Result<Figures> finish(std::chrono::seconds timeout = 10s) {
    if (result.wait_for(timeout) != std::future_status::ready) {
      simulator.stop();
      ADD_FAILURE() << "the simulator did not end by itself";
    }
    return result.get();
  }
  HeadsetSimulator simulator;
  // Declared after the simulator, so it is destroyed first. A std::async future waits for its task
  // in its destructor, so the thread using `simulator` ends before the simulator is destroyed.
  std::future<orvo::Result<Figures>> result;
};

// Traced with 12 frames. The first frame, sent before any parameter set, can't be decoded. Each of
// the 12 stream frames carries a sample's timestamp. A 14th frame carries {0,2}. That gives 14
// received, 1 not decoded, 13 decoded, 2 unknown timestamps ({0,1} and {0,2}), and 12 latencies,
// from the frames that had known samples.
TEST(HeadsetSimulator, StreamsDecodesAndTimesFramesByTheTrackingSamplesTheyCarry) {
  TempFolder dir("kyv-headset-simulator");
  // The assertions below rely on exactly 12 frames and on a separate, non-empty parameter-set
  // buffer.
  const auto video = testing::encode_frames(128, 64, 12);
  ASSERT_EQ(video.frames.size(), 12u);
  ASSERT_FALSE(video.parameter_sets.empty());

  SimulatorOptions options = loopback_options();
  options.video_file = dir.path() / "received.h264";
  // A frame before the parameter sets, the frames below, and one with a timestamp no sample had.
  options.max_frames = video.frames.size() + 2;
  Running running(options);

  testing::ScriptedEngine engine;
  // The headset's first message must be ConnectionAccepted; the standby case expects ClientStandby
  // instead.
  auto hello = engine.connect(running.simulator.control_port());
  ASSERT_TRUE(hello) << hello.error().detailed();
  const auto* accepted = std::get_if<packets::ClientConnectionResult::ConnectionAccepted>(&hello->value);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->value.client_protocol_id, orvo::protocol_id_u64());
  EXPECT_EQ(accepted->value.display_name, "Headset simulator");
  EXPECT_EQ(accepted->value.server_ip, orvo_sockets::IpAddress::v4(127, 0, 0, 1));
  ASSERT_TRUE(accepted->value.streaming_capabilities);
  // The capabilities travel in the engine's encoded form, so decoding them checks the simulator's
  // encoding along with the option values.
  auto capabilities = packets::decode_video_streaming_capabilities(*accepted->value.streaming_capabilities);
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(capabilities->default_view_resolution, (packets::UVec2{1832, 1920}));
  EXPECT_EQ(capabilities->supported_refresh_rates, (std::vector<float>{72.0f, 90.0f}));
  EXPECT_FALSE(capabilities->encoder_av1);
  EXPECT_TRUE(capabilities->prefer_hdr);
  // The 48000 here sets no option; it is the sample rate the simulator advertises on its own.
  EXPECT_EQ(capabilities->microphone_sample_rate, 48000u);

  // Over loopback the engine sees the headset as wired: TCP whatever the session says.
  const std::uint16_t stream_port = testing::free_port();
  // The session asks for Udp but the negotiated text says wired, so the stream runs over TCP. The
  // negotiated 64x64 view is what view_width reports later, while the decoded pictures are 128x64.
  ASSERT_TRUE(engine.send_config({.session = testing::session_json("Udp", stream_port),
                                  .negotiated = testing::negotiated_json(64, 64, true)}));
  // Splitting before StartStream lets the engine's collector thread gather StreamReady,
  // ViewsConfig, Battery, Buttons and keep-alives, which are counted at the end.
  ASSERT_TRUE(engine.split());
  ASSERT_TRUE(engine.send(SCP{SCP::StartStream{}}));
  // Waits for StreamReady first, so a failure here can also mean the headset never announced the
  // stream.
  auto opened = engine.open_stream(stream_port);
  ASSERT_TRUE(opened) << opened.error().detailed();
  engine.start_keep_alives();

  // A frame before any parameter set cannot be decoded: the headset asks for a key frame.
  ASSERT_TRUE(engine.send_frame({0, 1}, false, video.frames[1].annex_b));
  // wait_for_control takes a variant index; a default RequestIdr is built only to read its index.
  ASSERT_TRUE(engine.wait_for_control(CCP{CCP::RequestIdr{}}.value.index(), 2s));
  // The parameter sets go out of band, as a DecoderConfig, not inside the key frame.
  ASSERT_TRUE(engine.send(
      SCP{SCP::DecoderConfig{{.codec = packets::CodecType::H264, .config_buffer = video.parameter_sets}}}));
  // Control messages and frames travel on two connections read by two threads; the engine's key
  // frame follows its answer by at least an encoding, and this one follows the configuration taken in.
  ASSERT_TRUE(eventually([&] { return running.simulator.decoder_configs_received() > 0; }, 10s));

  // Each frame carries the timestamp of a tracking sample, as the streamer renders it.
  std::vector<packets::Duration> timestamps;
  for (const auto& frame : video.frames) {
    // One sample per frame. Answering each sample with the next frame is what lets the simulator
    // match frame timestamps to the times it sent samples.
    auto sample = engine.next_tracking(2s);
    ASSERT_TRUE(sample) << sample.error().detailed();
    // Three device motions per sample, with the head first.
    ASSERT_EQ(sample->device_motions.size(), 3u);
    EXPECT_EQ(sample->device_motions[0].device_id, orvo::HEAD_ID);
    timestamps.push_back(sample->target_timestamp);
    // The key-frame flag comes from the encoder. Only one frame is expected to be flagged, since
    // key_frames_received must be 1.
    ASSERT_TRUE(engine.send_frame(sample->target_timestamp, frame.key_frame, frame.annex_b));
  }
  // Asks for 13 statistics: one per frame sent so far, the undecodable first frame included. The
  // check below needs only the 12 that name sample timestamps.
  auto statistics = engine.statistics(video.frames.size() + 1, 5s);
  // A repeat of the last encoded frame, stamped {0,2}. No sample had that timestamp and it is
  // earlier than those sent, so it counts under both unknown and earlier. It still decodes, making
  // 13 decoded, and as the 14th frame it reaches max_frames.
  ASSERT_TRUE(engine.send_frame({0, 2}, false, video.frames.back().annex_b));

  auto figures = running.finish();
  ASSERT_TRUE(figures) << figures.error().detailed();
  SCOPED_TRACE(figures->report());
  EXPECT_EQ(figures->end_reason, "frame limit reached");
  EXPECT_EQ(figures->key_frames_received, 1u);
  EXPECT_EQ(figures->frames_received, video.frames.size() + 2);
  EXPECT_EQ(figures->frames_not_decoded, 1u);
  EXPECT_EQ(figures->frames_decoded, video.frames.size() + 1);
  EXPECT_EQ(figures->frames_with_unknown_timestamp, 2u);
  EXPECT_EQ(figures->frames_with_earlier_timestamp, 1u) << "the last frame's";
  // Latencies come only from frames whose timestamp matched a sent sample: the 12 stream frames.
  EXPECT_EQ(figures->latencies.size(), video.frames.size());
  EXPECT_GE(figures->idr_requests_sent, 1u);
  EXPECT_EQ(figures->decoded_width, 128);
  EXPECT_EQ(figures->decoded_height, 64);
  // View width follows the negotiated 64, not the 128 encoded in the frames.
  EXPECT_EQ(figures->view_width, 64u);
  EXPECT_EQ(figures->decoder_configs_received, 1u);
  EXPECT_GE(figures->keep_alives_received, 1u);
  // At least one sample was read per frame, and the simulator may have sent more that went unread.
  EXPECT_GE(figures->tracking_samples_sent, video.frames.size());

  // Statistics name the frames they describe.
  ASSERT_GE(statistics.size(), video.frames.size());
  // Timestamps are compared as (secs, nanos) pairs. Each timestamp a frame carried must be named
  // by some statistic; the reverse is not checked.
  std::set<std::pair<std::uint64_t, std::uint32_t>> reported;
  for (const auto& s : statistics) reported.insert({s.target_timestamp.secs, s.target_timestamp.nanos});
  for (const auto& t : timestamps) EXPECT_TRUE(reported.contains({t.secs, t.nanos}));

  // What a streaming headset says on the control socket.
  auto messages = engine.control_messages();
  // Counts messages by variant only, so the default-built CCP arguments serve just as kinds.
  auto count = [&](const CCP& kind) {
    return std::ranges::count_if(messages,
                                 [&](const CCP& m) { return m.value.index() == kind.value.index(); });
  };
  EXPECT_EQ(count(CCP{CCP::StreamReady{}}), 1);
  EXPECT_EQ(count(CCP{CCP::ViewsConfig{}}), 1);
  EXPECT_EQ(count(CCP{CCP::Battery{}}), 1);
  EXPECT_GE(count(CCP{CCP::Buttons{}}), 1);
  EXPECT_GE(count(CCP{CCP::KeepAlive{}}), 1);
  // Every Buttons message must carry exactly one entry, the right trigger value.
  for (const CCP& m : messages)
    if (const auto* buttons = std::get_if<CCP::Buttons>(&m.value)) {
      ASSERT_EQ(buttons->value.size(), 1u);
      EXPECT_EQ(buttons->value[0].path_id, orvo::RIGHT_TRIGGER_VALUE_ID);
    }

  // The file holds parameter sets and every decodable frame: any decoder reads it.
  EXPECT_EQ(probe_decoded(options.video_file), "128,64," + std::to_string(video.frames.size() + 1));
}

TEST(HeadsetSimulator, AConnectionEndsWhenTheEngineFallsSilentOrTheSimulatorStops) {
  // With no keep-alives, a 300 ms silence ends the connection. In the stopped variant, keep-alives
  // prevent that, and one tracking sample proves streaming began before stop().
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "silent engine");
    SimulatorOptions options = loopback_options();
    options.engine_silence = 300ms;
    Running running(options);
    testing::ScriptedEngine engine;
    // handshake performs config, split, StartStream and open_stream in one call, with a 64x64
    // view.
    auto done = engine.handshake(running.simulator.control_port(), 64, 64);
    ASSERT_TRUE(done) << done.error().detailed();
    if (stop) {
      engine.start_keep_alives();
      ASSERT_TRUE(engine.next_tracking(2s));
      running.simulator.stop();
    }
    auto figures = running.finish();
    ASSERT_TRUE(figures) << figures.error().detailed();
    EXPECT_EQ(figures->end_reason, stop ? "stopped" : "the engine went silent");
    // No frame is sent in either variant.
    EXPECT_EQ(figures->frames_received, 0u);
  }
}

// Each script runs after the headset's first message. The connection must then fail with an error
// whose detailed text contains the case's string. The 300 ms time-out keeps the cases that wait
// for nothing short.
TEST(HeadsetSimulator, AHandshakeThatGoesWrongEndsWithAnError) {
  struct Case {
    const char* name;
    // Plays the engine after the headset's first message.
    std::function<void(testing::ScriptedEngine&)> engine;
    const char* error;
  };
  // One port shared by all cases that need one. In the last case the engine never connects to it,
  // which produces the stream-connection error.
  const std::uint16_t port = testing::free_port();
  const std::vector<Case> cases = {
      {"a keep-alive instead of the stream configuration",
       [](auto& e) { (void)e.split(), (void)e.send(SCP{SCP::KeepAlive{}}); },
       "waiting for the stream configuration"},
      {"nothing at all", [](auto&) {}, "waiting for the stream configuration"},
      {"a session without connection settings",
       [](auto& e) {
         (void)e.send_config({.session = R"({"session_settings":{}})",
                              .negotiated = testing::negotiated_json(64, 64, false)});
       },
       "the session has no \"session_settings/connection\""},
      {"a stream protocol nobody knows",
       [port](auto& e) {
         (void)e.send_config({.session = testing::session_json("Quic", port),
                              .negotiated = testing::negotiated_json(64, 64, false)});
       },
       "neither Udp nor Tcp: \"Quic\""},
      {"a packet size too small for a shard",
       [port](auto& e) {
         (void)e.send_config({.session = testing::session_json("Tcp", port, 14),
                              .negotiated = testing::negotiated_json(64, 64, false)});
       },
       "packet size is out of range: 14"},
      {"a keep-alive instead of StartStream",
       [port](auto& e) {
         (void)e.send_config({.session = testing::session_json("Tcp", port),
                              .negotiated = testing::negotiated_json(64, 64, true)});
         (void)e.split(), (void)e.send(SCP{SCP::KeepAlive{}});
       },
       "expected StartStream, got the message of index 3"},
      {"no stream connection after StreamReady",
       [port](auto& e) {
         (void)e.send_config({.session = testing::session_json("Tcp", port),
                              .negotiated = testing::negotiated_json(64, 64, true)});
         (void)e.split(), (void)e.send(SCP{SCP::StartStream{}});
       },
       "waiting for the stream connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorOptions options = loopback_options();
    options.handshake_timeout = 300ms;
    Running running(options);
    testing::ScriptedEngine engine;
    // Only success is checked; the first message itself is ignored.
    ASSERT_TRUE(engine.connect(running.simulator.control_port()));
    c.engine(engine);
    auto figures = running.finish();
    ASSERT_FALSE(figures);
    EXPECT_NE(figures.error().detailed().find(c.error), std::string::npos) << figures.error().detailed();
  }
}

// A busy engine answers later than one read step of the simulator: each handshake message is
// waited for up to the handshake time-out. The engine here answers each only once the simulator has
// found nothing in three of its steps.
TEST(HeadsetSimulator, ASlowEngineIsWaitedForUpToTheHandshakeTimeout) {
  // Uses the default 2 s time-out. The engine holds each message until the simulator reports three
  // more empty read steps, so a wait of a single step would fail this case.
  Running running(loopback_options());
  testing::ScriptedEngine engine;
  ASSERT_TRUE(engine.connect(running.simulator.control_port()));
  const std::uint16_t stream_port = testing::free_port();
  auto has_waited = [&](std::uint64_t steps) {
    return eventually([&] { return running.simulator.handshake_steps_waited() >= steps; }, 10s);
  };
  ASSERT_TRUE(has_waited(3)) << "the simulator stopped waiting for the stream configuration";
  ASSERT_TRUE(engine.send_config({.session = testing::session_json("Udp", stream_port),
                                  .negotiated = testing::negotiated_json(64, 64, true)}));
  ASSERT_TRUE(engine.split());
  // Taken after the stream configuration is sent, so the next wait counts three new steps spent
  // waiting for StartStream.
  const std::uint64_t before_start = running.simulator.handshake_steps_waited();
  ASSERT_TRUE(has_waited(before_start + 3)) << "the simulator stopped waiting for StartStream";
  ASSERT_TRUE(engine.send(SCP{SCP::StartStream{}}));
  ASSERT_TRUE(engine.open_stream(stream_port));
  engine.start_keep_alives();
  // One tracking sample shows the stream runs before the connection is stopped.
  ASSERT_TRUE(engine.next_tracking(2s));
  running.simulator.stop();
  auto figures = running.finish();
  ASSERT_TRUE(figures) << figures.error().detailed();
  EXPECT_EQ(figures->end_reason, "stopped");
}

TEST(HeadsetSimulator, AHeadsetInStandbySaysSoAndEnds) {
  SimulatorOptions options = loopback_options();
  // In standby the first message is ClientStandby, and the connection ends without the engine
  // doing anything more.
  options.standby = true;
  Running running(options);
  testing::ScriptedEngine engine;
  auto hello = engine.connect(running.simulator.control_port());
  ASSERT_TRUE(hello);
  EXPECT_TRUE(std::holds_alternative<packets::ClientConnectionResult::ClientStandby>(hello->value));
  auto figures = running.finish();
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->end_reason, "answered standby");
}

TEST(HeadsetSimulator, AnnouncesItselfUntilTheEngineConnects) {
  // Port 0 gives the welcome socket a free port, and the simulator is told to announce to it every
  // 50 ms.
  auto welcome = orvo_sockets::WelcomeSocket::open(0);
  ASSERT_TRUE(welcome.port());
  SimulatorOptions options = loopback_options();
  options.host_name = "sim21.local";
  options.announce_to =
      orvo_sockets::SocketAddress{orvo_sockets::IpAddress::v4(127, 0, 0, 1), *welcome.port()};
  options.announce_period = 50ms;
  Running running(options);
  std::map<std::string, orvo_sockets::IpAddress> found;
  // The check polls until an announcement arrives or recv_all fails; a failure is recorded and
  // ends the polling. The result is not asserted here; the comparison on `found` below catches a
  // time-out.
  eventually(
      [&] {
        auto heard = welcome.recv_all();
        EXPECT_TRUE(heard) << heard.error().detailed();
        if (heard) found = *heard;
        return !heard || !found.empty();
      },
      10s);
  running.simulator.stop();
  // The announcement maps the configured host name to the loopback address it came from.
  EXPECT_EQ(found, (std::map<std::string, orvo_sockets::IpAddress>{
                       {"sim21.local", orvo_sockets::IpAddress::v4(127, 0, 0, 1)}}));
  auto figures = running.finish();
  ASSERT_FALSE(figures);
  // Stopping before any engine connects is reported as an error, not as figures.
  EXPECT_EQ(figures.error().message(), "stopped before the engine connected");
}

// Transport, port and packet size come from the session. A wired negotiated text turns Udp into
// Tcp, as the third case shows. The 1400 in the first and third cases is session_json's default
// packet size.
TEST(StreamSetup, TransportPortAndPacketSizeComeFromTheSessionAndWiredMeansTcp) {
  struct Case {
    std::string session;
    bool wired;
    orvo_sockets::Transport transport;
    std::uint16_t port;
    std::uint32_t packet_size;
  };
  const std::vector<Case> cases = {
      {testing::session_json("Udp", 9944), false, orvo_sockets::Transport::Udp, 9944, 1400},
      {testing::session_json("Tcp", 9950, 1200), false, orvo_sockets::Transport::Tcp, 9950, 1200},
      {testing::session_json("Udp", 9944), true, orvo_sockets::Transport::Tcp, 9944, 1400},
      // The runtime form of the choice, a bare name, reads the same.
      {R"({"session_settings":{"connection":{"stream_protocol":"Tcp","stream_port":1,"packet_size":15}}})",
       false, orvo_sockets::Transport::Tcp, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    auto setup =
        read_stream_setup({.session = c.session, .negotiated = testing::negotiated_json(960, 960, c.wired)});
    ASSERT_TRUE(setup) << setup.error().detailed();
    EXPECT_EQ(setup->transport, c.transport);
    EXPECT_EQ(setup->stream_port, c.port);
    EXPECT_EQ(setup->packet_size, c.packet_size);
    EXPECT_EQ(setup->negotiated.view_resolution, (packets::UVec2{960, 960}));
  }
  // Port 0 and 70000 are refused as outside 1 to 65535. A missing packet_size and JSON that can't
  // be parsed ("{") are each named in the error.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[]", "the session has no \"session_settings\""},
      {testing::session_json("Udp", 0), "stream port is not a port number: 0"},
      {R"({"session_settings":{"connection":{"stream_protocol":"Tcp","stream_port":70000,"packet_size":1400}}})",
       "stream port is not a port number: 70000"},
      {R"({"session_settings":{"connection":{"stream_protocol":"Tcp","stream_port":9944}}})",
       "the session has no \"session_settings/connection/packet_size\""},
      {"{", "reading the session"},
  };
  for (const auto& [session, error] : refused) {
    SCOPED_TRACE(session);
    auto setup =
        read_stream_setup({.session = session, .negotiated = testing::negotiated_json(960, 960, false)});
    ASSERT_FALSE(setup);
    EXPECT_NE(setup.error().detailed().find(error), std::string::npos) << setup.error().detailed();
  }
  // The negotiated text is read strictly: an empty object fails on its missing view_resolution.
  auto bad_negotiated =
      read_stream_setup({.session = testing::session_json("Udp", 9944), .negotiated = "{}"});
  ASSERT_FALSE(bad_negotiated);
  EXPECT_NE(bad_negotiated.error().detailed().find("missing field `view_resolution`"), std::string::npos)
      << bad_negotiated.error().detailed();
}

// Empty flags decode as AV1 on and HDR off. A flags text with only prefer_hdr still leaves AV1 on.
// An extra key with a non-ASCII value does not stop decoding, and an empty rate list reads back
// empty.
TEST(Capabilities, HiddenFlagsAndRatesReadBackAsTheEngineDecodesThem) {
  struct Case {
    std::vector<float> rates;
    std::string flags;
    bool av1, hdr;
  };
  for (const Case& c :
       std::vector<Case>{{{72.0f}, "", true, false},
                         {{72.0f, 90.0f, 120.0f}, R"({"encoder_av1":false,"prefer_hdr":true})", false, true},
                         {{}, R"({"prefer_hdr":true,"x":"é"})", true, true}}) {
    SCOPED_TRACE(c.flags);
    auto decoded =
        packets::decode_video_streaming_capabilities(legacy_capabilities(960, 800, c.rates, 44100, c.flags));
    ASSERT_TRUE(decoded) << decoded.error().detailed();
    EXPECT_EQ(decoded->supported_refresh_rates, c.rates);
    EXPECT_EQ(decoded->default_view_resolution, (packets::UVec2{960, 800}));
    EXPECT_EQ(decoded->microphone_sample_rate, 44100u);
    EXPECT_EQ(decoded->encoder_av1, c.av1);
    EXPECT_EQ(decoded->prefer_hdr, c.hdr);
  }
}

// The sink decodes only after parameter sets and a key frame, and after packet_lost only from the
// next key frame. Case two traces to three pictures: frame 1 before the key frame is refused, then
// frames 0, 1 and 2 decode.
TEST(VideoSink, DecodesFromTheFirstKeyFrameWithParameterSetsAndAgainAfterALoss) {
  TempFolder dir("kyv-headset-simulator");
  const auto video = testing::encode_frames(64, 32, 4);
  ASSERT_EQ(video.frames.size(), 4u);
  std::vector<std::uint8_t> key_with_sets = video.parameter_sets;
  key_with_sets.insert(key_with_sets.end(), video.frames[0].annex_b.begin(), video.frames[0].annex_b.end());
  const packets::DecoderInitializationConfig config{.codec = packets::CodecType::H264,
                                                    .config_buffer = video.parameter_sets};
  using O = VideoSink::Outcome;
  // Config and Lost steps only call the sink, so their frame and outcome fields go unused.
  struct Step {
    enum { Frame, Config, Lost } kind;
    int frame;  // -1: the key frame with its parameter sets in band
    O outcome;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t pictures;
  };
  const std::vector<Case> cases = {
      {"a frame before any key frame, a key frame without parameter sets",
       {{Step::Frame, 1, O::NotDecodable}, {Step::Frame, 0, O::NotDecodable}},
       0},
      {"parameter sets from the engine, then the key frame and what follows",
       {{Step::Config, 0, O::Decoded},
        {Step::Frame, 1, O::NotDecodable},
        {Step::Frame, 0, O::Decoded},
        {Step::Frame, 1, O::Decoded},
        {Step::Frame, 2, O::Decoded}},
       3},
      {"parameter sets in band", {{Step::Frame, -1, O::Decoded}, {Step::Frame, 1, O::Decoded}}, 2},
      {"after a loss only a key frame goes on",
       {{Step::Frame, -1, O::Decoded},
        {Step::Lost, 0, O::Decoded},
        {Step::Frame, 2, O::NotDecodable},
        {Step::Frame, -1, O::Decoded}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "sink.h264";
    // Each case starts without the file, so the cases producing no picture can check that none was
    // created.
    std::filesystem::remove(file);
    {
      VideoSink sink(file);
      for (const Step& step : c.steps) {
        if (step.kind == Step::Config) sink.set_decoder_config(config);
        if (step.kind == Step::Lost) sink.packet_lost();
        if (step.kind != Step::Frame) continue;
        const auto& bytes =
            step.frame < 0 ? key_with_sets : video.frames[static_cast<std::size_t>(step.frame)].annex_b;
        // Frames 0 and -1 are passed as key frames and the rest as not.
        EXPECT_EQ(sink.frame(bytes, step.frame <= 0), step.outcome) << "frame " << step.frame;
      }
      // flush returns the number of pictures decoded, which must match the probe's count.
      EXPECT_EQ(sink.flush(), c.pictures);
      EXPECT_FALSE(sink.file_error());
    }
    if (c.pictures > 0)
      EXPECT_EQ(probe_decoded(file), "64,32," + std::to_string(c.pictures));
    else
      EXPECT_FALSE(std::filesystem::exists(file));
  }
  // The joined buffer begins with NAL unit type 7, the H.264 sequence parameter set, so the
  // in-band form puts parameter sets first.
  EXPECT_EQ(h264_nal_unit_types(key_with_sets).front(), 7);
}

// Nearest rank over the sorted 1..5 ms: the median takes rank ceil(0.5*5)=3, giving 3 ms. p99
// takes rank ceil(4.95)=5, giving 5 ms. p20 takes rank 1, giving 1 ms. With no latencies there is
// no median.
TEST(Figures, LatencyPercentilesAreNearestRank) {
  Figures figures;
  EXPECT_FALSE(figures.latency_median());
  for (int ms : {5, 1, 4, 2, 3}) figures.latencies.push_back(std::chrono::milliseconds(ms));
  EXPECT_EQ(figures.latency_median(), std::chrono::milliseconds(3));
  EXPECT_EQ(figures.latency_p99(), std::chrono::milliseconds(5));
  EXPECT_EQ(figures.latency_percentile(20), std::chrono::milliseconds(1));
  figures.frames_received = 73;
  figures.first_to_last_frame = std::chrono::seconds(1);
  // 73 frames over 1 s give 72 intervals, so the rate is 72, not 73.
  EXPECT_DOUBLE_EQ(figures.frames_per_second(), 72.0);
  EXPECT_NE(figures.report().find("frames received: 73\n"), std::string::npos);

  // Holds two samples: after three sends the oldest (1 ns) is gone, and 4 ns was never sent.
  SampleLog log(2);
  const auto at = Clock::now();
  log.sent(1ns, at);
  log.sent(2ns, at + 1ms);
  log.sent(3ns, at + 2ms);
  EXPECT_FALSE(log.sent_at(1ns));  // fell out of the log
  EXPECT_EQ(log.sent_at(3ns), at + 2ms);
  EXPECT_FALSE(log.sent_at(4ns));
}

}  // namespace
}  // namespace headset_simulator
