#include "headset_simulator/simulator.hpp"

#include <poll.h>

#include <cmath>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "headset_simulator/capabilities.hpp"
#include "headset_simulator/hostile.hpp"
#include "headset_simulator/stream_setup.hpp"
#include "headset_simulator/video_sink.hpp"
#include "orvo/common/frame_stamps.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/common/version.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/sockets/control_socket.hpp"
#include "orvo/sockets/discovery.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace headset_simulator {

namespace packets = orvo_packets;
namespace stamps = orvo::frame_stamps;
namespace sockets = orvo_sockets;
using namespace std::chrono_literals;
using CCP = packets::ClientControlPacket;
using SCP = packets::ServerControlPacket;

namespace {

// How long one blocking step waits before it looks whether the connection is ending.
constexpr auto STEP = 100ms;
constexpr auto KEEP_ALIVE_PERIOD = 500ms;
// Key frame requests while the video cannot be decoded, at most this often.
constexpr auto IDR_REQUEST_PERIOD = 250ms;
// Buffers of the video subscription: a few frames may wait while one is decoded.
constexpr std::size_t VIDEO_BUFFERS = 16;
constexpr std::size_t OTHER_BUFFERS = 10;

// The receiving half's reads end after one step (its read time-out) and keep a frame they
// interrupted, so a wait longer than a step is a series of them; each step that found nothing is
// counted in `waited`.
template <class Receiver>
auto recv_within(Receiver& receiver, std::chrono::milliseconds timeout, std::atomic<std::uint64_t>& waited) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto message = receiver.recv(STEP);
    if (message || !message.error().is_try_again() || Clock::now() >= deadline) return message;
    ++waited;
  }
}

// Waits up to `timeout` for bytes to read on the stream, a step at a time (each step that found
// nothing counted in `waited`), and leaves them in place. False at the time-out.
bool readable_within(const sockets::TcpStream& stream, std::chrono::milliseconds timeout,
                     std::atomic<std::uint64_t>& waited) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd ready{.fd = stream.fd(), .events = POLLIN, .revents = 0};
    const int found = ::poll(&ready, 1, static_cast<int>(STEP.count()));
    if (found != 0) return true;  // bytes, a closed or failed connection: the read tells which
    if (Clock::now() >= deadline) return false;
    ++waited;
  }
}

std::string describe(const orvo::ConnectionError& e) {
  return e.to_string();
}

orvo::Error handshake_error(std::string step, const orvo::ConnectionError& e) {
  return orvo::Error(step + ": " + describe(e));
}

orvo::Pose pose(orvo::Quat orientation, orvo::Vec3 position) {
  return {.orientation = orientation, .position = position};
}

// What the options ask a hostile headset to send first. The tracking packets that do not decode go
// out with indices of their own sender: the engine then drops as many of the real sender's first
// samples as stale.
orvo::Result<void> send_hostile_input(const SimulatorOptions& options, sockets::StreamSocket& stream,
                                      std::size_t max_packet_size) {
  for (std::uint16_t id : {sockets::TRACKING_STREAM, sockets::AUDIO_STREAM, sockets::STATISTICS_STREAM})
    for (const auto& shard : hostile::far_shards(id, options.far_shards, max_packet_size))
      if (auto sent = stream.send_raw(shard); !sent) return sent;
  auto raw = stream.request_stream<packets::EmptyHeader>(sockets::TRACKING_STREAM);
  const auto garbage = hostile::undecodable_tracking();
  for (std::uint32_t i = 0; i < options.undecodable_tracking; ++i) {
    auto buffer = raw.get_buffer({});
    if (!buffer) return std::unexpected(buffer.error());
    auto range = buffer->get_range_mut(0, garbage.size());
    std::copy(garbage.begin(), garbage.end(), range.begin());
    if (auto sent = raw.send(std::move(*buffer)); !sent) return sent;
  }
  return {};
}

}  // namespace

struct HeadsetSimulator::Connection {
  HeadsetSimulator& simulator;
  const SimulatorOptions& options;
  sockets::IpAddress engine_ip;
  StreamSetup setup;

  std::mutex control_mutex;  // one frame at a time on the sending half
  std::optional<sockets::ControlSocketSender<CCP>> control_sender;
  std::optional<sockets::ControlSocketReceiver<SCP>> control_receiver;
  std::optional<sockets::StreamSocket> stream;
  std::optional<sockets::StreamSender<packets::Tracking>> tracking;
  std::optional<sockets::StreamSender<packets::ClientStatistics>> statistics;
  std::optional<sockets::StreamReceiver<packets::VideoPacketHeader>> video;
  std::optional<sockets::StreamReceiver<packets::Haptics>> haptics;
  std::optional<sockets::StreamReceiver<packets::EmptyHeader>> audio;

  SampleLog samples;
  std::mutex sink_mutex;
  VideoSink sink;
  // Each counter has one writing thread; all are read after the threads are joined.
  Figures figures;
  std::optional<Clock::time_point> first_frame, last_frame;
  std::optional<std::chrono::nanoseconds> last_timestamp;
  Clock::time_point last_idr_request{};

  std::mutex end_mutex;
  std::condition_variable end_signal;
  std::atomic<bool> ending{false};
  std::string end_reason;

  Connection(HeadsetSimulator& s, const SimulatorOptions& o, sockets::IpAddress ip)
      : simulator(s), options(o), engine_ip(ip), sink(o.video_file) {}

  void end(std::string reason) {
    std::lock_guard lock(end_mutex);
    if (!ending.exchange(true)) end_reason = std::move(reason);
    end_signal.notify_all();
  }
  // Waits until `until` or the end of the connection; false when it is ending.
  bool sleep_until(Clock::time_point until) {
    std::unique_lock lock(end_mutex);
    return !end_signal.wait_until(lock, until, [this] { return ending.load(); });
  }

  orvo::Result<void> send_control(const CCP& packet) {
    std::lock_guard lock(control_mutex);
    return control_sender->send(packet);
  }

  void control_receive_loop();
  void stream_receive_loop();
  void video_loop();
  void side_streams_loop();
  void tick_loop();
  void on_frame(const sockets::ReceiverData<packets::VideoPacketHeader>& data);
  void request_key_frame(bool video_error);
};

void HeadsetSimulator::Connection::control_receive_loop() {
  auto last_message = Clock::now();
  while (!ending) {
    auto message = control_receiver->recv(STEP);
    if (!message) {
      if (!message.error().is_try_again()) return end("control connection: " + describe(message.error()));
      if (Clock::now() - last_message > options.engine_silence) return end("the engine went silent");
      continue;
    }
    last_message = Clock::now();
    std::visit(
        [&]<class M>(const M& m) {
          if constexpr (std::is_same_v<M, SCP::KeepAlive>) {
            ++figures.keep_alives_received;
          } else if constexpr (std::is_same_v<M, SCP::DecoderConfig>) {
            ++figures.decoder_configs_received;
            {
              std::lock_guard lock(sink_mutex);
              sink.set_decoder_config(m.value);
            }
            ++simulator.decoder_configs_received_;
          } else if constexpr (std::is_same_v<M, SCP::ReservedBuffer>) {
            ++figures.real_time_configs_received;
          } else if constexpr (std::is_same_v<M, SCP::Restarting>) {
            end("the engine is restarting");
          }
        },
        message->value);
  }
}

void HeadsetSimulator::Connection::stream_receive_loop() {
  // Over UDP our first tracking datagrams can reach the engine's host before the engine opens its
  // stream port (it does so once it has our StreamReady); the port-unreachable notices come back
  // as "connection refused" on a later receive, and the stream goes on once the port is open.
  static const std::string refused = std::make_error_code(std::errc::connection_refused).message();
  const bool udp = setup.transport == sockets::Transport::Udp;
  while (!ending) {
    auto shard = stream->recv();
    if (shard || shard.error().is_try_again()) continue;
    if (udp && shard.error().error().to_string() == refused) continue;
    return end("stream connection: " + describe(shard.error()));
  }
}

void HeadsetSimulator::Connection::request_key_frame(bool video_error) {
  auto now = Clock::now();
  if (now - last_idr_request < IDR_REQUEST_PERIOD) return;
  last_idr_request = now;
  if (video_error) (void)send_control(CCP{CCP::VideoErrorReport{}});
  if (send_control(CCP{CCP::RequestIdr{}})) ++figures.idr_requests_sent;
}

void HeadsetSimulator::Connection::on_frame(const sockets::ReceiverData<packets::VideoPacketHeader>& data) {
  const auto received = Clock::now();
  auto frame = data.get();
  if (!frame) {
    ++figures.frames_not_decoded;
    return request_key_frame(true);
  }
  const auto& [header, payload] = *frame;
  ++figures.frames_received;
  ++simulator.frames_seen_;
  if (header.is_idr) ++figures.key_frames_received;
  const auto frame_interval = last_frame ? received - *last_frame : Clock::duration::zero();
  figures.longest_frame_gap = std::max(figures.longest_frame_gap, frame_interval);
  if (!first_frame) first_frame = received;
  last_frame = received;

  const auto timestamp = packets::to_chrono(header.timestamp);
  stamps::note(stamps::Stage::received, static_cast<std::uint64_t>(timestamp.count()));
  if (last_timestamp && timestamp < *last_timestamp) ++figures.frames_with_earlier_timestamp;
  last_timestamp = timestamp;
  const auto sample_sent = samples.sent_at(timestamp);
  if (sample_sent)
    figures.latencies.push_back(received - *sample_sent);
  else
    ++figures.frames_with_unknown_timestamp;

  VideoSink::Outcome outcome;
  const auto decode_start = Clock::now();
  {
    std::lock_guard lock(sink_mutex);
    if (data.had_packet_loss()) sink.packet_lost();
    outcome = sink.frame(payload, header.is_idr);
  }
  const auto decoded = Clock::now();
  if (outcome == VideoSink::Outcome::Decoded) {
    ++simulator.frames_decoded_;
    stamps::note(stamps::Stage::decoded, static_cast<std::uint64_t>(timestamp.count()));
  }
  if (data.had_packet_loss()) ++figures.frames_after_loss;
  if (outcome != VideoSink::Outcome::Decoded) {
    ++figures.frames_not_decoded;
    request_key_frame(outcome == VideoSink::Outcome::DecoderError);
  }

  auto duration = [](Clock::duration d) { return packets::duration_of(std::chrono::nanoseconds(d)); };
  packets::ClientStatistics stats{
      .target_timestamp = header.timestamp,
      .frame_interval = duration(frame_interval),
      .video_decode = duration(decoded - decode_start),
      .video_decoder_queue = duration(decode_start - received),
      .rendering = {},
      .vsync_queue = {},
      .total_pipeline_latency = duration(sample_sent ? decoded - *sample_sent : Clock::duration::zero())};
  if (statistics->send_header(stats)) ++figures.statistics_sent;

  if (options.max_frames && figures.frames_received >= *options.max_frames) end("frame limit reached");
}

void HeadsetSimulator::Connection::video_loop() {
  while (!ending) {
    auto data = video->recv(STEP);
    if (data) {
      on_frame(*data);
    } else if (!data.error().is_try_again()) {
      return end("video stream: " + describe(data.error()));
    }
  }
}

void HeadsetSimulator::Connection::side_streams_loop() {
  while (!ending) {
    if (auto h = haptics->recv(10ms); h) ++figures.haptics_received;
    if (auto a = audio->recv(10ms); a) ++figures.audio_packets_received;
  }
}

void HeadsetSimulator::Connection::tick_loop() {
  const double rate = options.tracking_rate > 0 ? options.tracking_rate : setup.negotiated.refresh_rate_hint;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / (rate > 0 && std::isfinite(rate) ? rate : 72.0)));
  const auto start = Clock::now();
  auto next = start;
  auto next_keep_alive = start;
  const orvo::Vec3 head{options.head_position[0], options.head_position[1], options.head_position[2]};
  while (!ending) {
    const auto now = Clock::now();
    const float t = std::chrono::duration<float>(now - start).count();
    // A head turning slowly left and right, two hands in front of it, the right trigger pulsing
    // (or held where the options say).
    const float yaw = 0.3f * std::sin(t);
    const orvo::Quat head_turn{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
    packets::Tracking sample{.target_timestamp = packets::duration_of(simulator.now_timestamp()),
                             .device_motions = {{.device_id = orvo::HEAD_ID,
                                                 .motion = {.pose = pose(head_turn, head),
                                                            .linear_velocity = {},
                                                            .angular_velocity = {0, 0.3f * std::cos(t), 0}}},
                                                {.device_id = orvo::HAND_LEFT_ID,
                                                 .motion = {.pose = pose({}, {-0.2f, 1.3f, -0.3f})}},
                                                {.device_id = orvo::HAND_RIGHT_ID,
                                                 .motion = {.pose = pose({}, {0.2f, 1.3f, -0.3f})}}},
                             .hand_skeletons = {},
                             .face_data = {}};
    // Logged before it goes out: a frame rendered with it may come back at once.
    samples.sent(packets::to_chrono(sample.target_timestamp), Clock::now());
    stamps::note(stamps::Stage::sample_sent,
                 static_cast<std::uint64_t>(packets::to_chrono(sample.target_timestamp).count()));
    if (tracking->send_header(sample)) ++figures.tracking_samples_sent;
    const float trigger = options.trigger_value.value_or(0.5f + 0.5f * std::sin(2 * t));
    if (options.buttons_each_frame &&
        send_control(CCP{CCP::Buttons{{packets::ButtonEntry{
            .path_id = orvo::RIGHT_TRIGGER_VALUE_ID, .value = {packets::ButtonValue::Scalar{trigger}}}}}}))
      ++figures.button_messages_sent;
    if (now >= next_keep_alive) {
      (void)send_control(CCP{CCP::KeepAlive{}});
      next_keep_alive += KEEP_ALIVE_PERIOD;
    }
    if (options.max_stream_time && now - start >= *options.max_stream_time) return end("time limit reached");
    next += period;
    if (next < now - period) next = now;  // fell behind: no burst to catch up
    if (!sleep_until(next)) return;
  }
}

HeadsetSimulator::HeadsetSimulator(SimulatorOptions options)
    : options_(std::move(options)), origin_(Clock::now()) {}

HeadsetSimulator::~HeadsetSimulator() = default;

std::chrono::nanoseconds HeadsetSimulator::now_timestamp() const {
  // Never 0: a timestamp of 0 would read as "no sample" to a careless peer.
  return std::chrono::nanoseconds(Clock::now() - origin_) + 1s;
}

orvo::Result<void> HeadsetSimulator::open() {
  auto listener = sockets::TcpListener::bind(options_.listen);
  if (!listener)
    return std::unexpected(orvo::Error(listener.error())
                               .context(fmt::format("listening on {}:{}", options_.listen.ip.to_string(),
                                                    options_.listen.port)));
  auto address = listener->local_address();
  if (!address) return std::unexpected(orvo::Error(address.error()));
  control_port_ = address->port;
  listener_ = std::move(*listener);
  return {};
}

void HeadsetSimulator::stop() {
  stop_requested_ = true;
  std::lock_guard lock(mutex_);
  if (connection_ != nullptr) connection_->end("stopped");
  wake_.notify_all();
}

bool HeadsetSimulator::sync_playspace(float width, float depth) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  return connection_->send_control(CCP{CCP::PlayspaceSync{packets::Vec2{width, depth}}}).has_value();
}

bool HeadsetSimulator::change_input(std::uint64_t path_id, float value) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  return connection_
      ->send_control(CCP{CCP::Buttons{
          {packets::ButtonEntry{.path_id = path_id, .value = {packets::ButtonValue::Scalar{value}}}}}})
      .has_value();
}

bool HeadsetSimulator::name_controller(std::uint64_t device_id, std::uint64_t profile_id) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  return connection_
      ->send_control(CCP{CCP::ActiveInteractionProfile{{.device_id = device_id, .profile_id = profile_id}}})
      .has_value();
}

bool HeadsetSimulator::change_ipd(float ipd_m) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  return connection_
      ->send_control(CCP{CCP::ViewsConfig{packets::ViewsConfig{.ipd_m = ipd_m, .fov = options_.fov}}})
      .has_value();
}

orvo::Result<Figures> HeadsetSimulator::run_connection(std::chrono::milliseconds wait) {
  if (!listener_) return orvo::fail("the simulator is not listening (open() first)");

  // Waiting for the engine, announcing meanwhile.
  std::optional<sockets::UdpSocket> announcer;
  if (options_.announce_to) {
    // From the address the control port listens on, when it is one: the engine connects to the
    // address an announcement comes from.
    auto socket = sockets::UdpSocket::bind({options_.listen.ip, 0});
    if (!socket)
      return std::unexpected(orvo::Error(socket.error()).context("opening the announcement socket"));
    (void)socket->set_broadcast();
    announcer = std::move(*socket);
  }
  const auto announcement =
      sockets::discovery_datagram(options_.protocol_id.value_or(orvo::protocol_id_u64()), options_.host_name);
  const auto deadline = Clock::now() + wait;
  auto next_announcement = Clock::now();
  std::optional<std::pair<sockets::ProtoControlSocket, sockets::IpAddress>> accepted;
  while (!accepted) {
    if (stop_requested_) return orvo::fail("stopped before the engine connected");
    auto now = Clock::now();
    if (now >= deadline) return orvo::fail("the engine did not connect in time");
    if (announcer && now >= next_announcement) {
      if (auto sent = announcer->send_to(announcement, *options_.announce_to); !sent)
        return std::unexpected(orvo::Error(sent.error()).context("sending the discovery announcement"));
      next_announcement = now + options_.announce_period;
    }
    auto slice =
        std::min<Clock::duration>({deadline - now, STEP, announcer ? next_announcement - now : STEP});
    auto connected = sockets::ProtoControlSocket::connect_to(std::max<Clock::duration>(slice, 1ms),
                                                             sockets::ControlPeer::server(*listener_));
    if (connected) {
      accepted.emplace(std::move(*connected));
    } else if (!connected.error().is_try_again()) {
      return std::unexpected(handshake_error("accepting the engine", connected.error()));
    }
  }
  auto& [control, engine_ip] = *accepted;
  ++control_connections_accepted_;
  // A headset serves one engine connection at a time: another one is accepted and closed at once,
  // as a headset app does, and counted.
  std::atomic<std::uint64_t> further_connections{0};
  std::jthread further([this, &further_connections](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (listener_->accept(STEP)) {
        ++further_connections;
        ++control_connections_accepted_;
      }
    }
  });

  const auto timeout = options_.handshake_timeout;
  // A read that finds nothing ends at the socket's read time-out, which the accept left at the
  // fraction of a second it waited; a busy engine may take longer to configure the stream.
  if (auto set = control.stream().set_read_timeout(timeout); !set)
    return std::unexpected(orvo::Error(set.error()).context("setting the handshake's read time-out"));
  if (options_.standby) {
    if (auto sent =
            control.send(packets::ClientConnectionResult{packets::ClientConnectionResult::ClientStandby{}});
        !sent)
      return std::unexpected(sent.error());
    Figures figures;
    figures.control_connections_accepted = 1 + further_connections;
    figures.end_reason = "answered standby";
    return figures;
  }
  const auto answer = [&] {
    if (options_.answer_delay > 0ms) std::this_thread::sleep_for(options_.answer_delay);
    if (options_.before_answer) options_.before_answer();
  };
  answer();
  packets::ClientConnectionResult hello{packets::ClientConnectionResult::ConnectionAccepted{
      {.client_protocol_id = options_.protocol_id.value_or(orvo::protocol_id_u64()),
       .display_name = options_.display_name,
       .server_ip = engine_ip,
       .streaming_capabilities =
           legacy_capabilities(options_.eye_width, options_.eye_height, options_.refresh_rates,
                               options_.microphone_sample_rate, options_.capability_flags)}}};
  if (auto sent = control.send(hello); !sent)
    return std::unexpected(orvo::Error(sent.error()).context("sending the connection result"));

  // A busy engine may take many steps to configure the stream: the message is waited for a step at a
  // time, then read whole (a read of this socket that a time-out interrupts loses what it read).
  if (!readable_within(control.stream(), timeout, handshake_steps_waited_))
    return std::unexpected(handshake_error("waiting for the stream configuration",
                                           orvo::try_again<packets::StreamConfigPacket>().error()));
  auto config = control.recv<packets::StreamConfigPacket>(timeout);
  if (!config)
    return std::unexpected(handshake_error("waiting for the stream configuration", config.error()));
  auto setup = read_stream_setup(*config);
  if (!setup) return std::unexpected(setup.error().context("reading the stream configuration"));

  auto halves = std::move(control).split<CCP, SCP>(STEP);
  if (!halves) return std::unexpected(halves.error());
  Connection c(*this, options_, engine_ip);
  c.setup = *setup;
  c.control_sender.emplace(std::move(halves->first));
  c.control_receiver.emplace(std::move(halves->second));

  auto start = recv_within(*c.control_receiver, timeout, handshake_steps_waited_);
  if (!start) return std::unexpected(handshake_error("waiting for StartStream", start.error()));
  if (!std::holds_alternative<SCP::StartStream>(start->value))
    return orvo::fail(fmt::format("expected StartStream, got the message of index {}", start->value.index()));

  // The stream connection: over TCP the engine connects to our stream port, so we listen before
  // saying we are ready; over UDP both ends use the stream port and each connects to the other.
  const std::size_t max_packet_size = c.setup.packet_size + 4;
  std::optional<sockets::TcpListener> stream_listener;
  if (c.setup.transport == sockets::Transport::Tcp) {
    auto l = sockets::TcpListener::bind({options_.listen.ip, c.setup.stream_port});
    if (!l) return std::unexpected(orvo::Error(l.error()).context("listening on the stream port"));
    stream_listener = std::move(*l);
  } else {
    auto bound = sockets::backend::udp::bind(c.setup.stream_port, std::nullopt, std::nullopt, std::nullopt);
    if (!bound) return std::unexpected(bound.error().context("binding the stream port"));
    auto pair = sockets::backend::udp::connect(*bound, {engine_ip, c.setup.stream_port}, STEP);
    if (!pair) return std::unexpected(pair.error().context("connecting the stream socket"));
    c.stream.emplace(sockets::make_writer(std::move(pair->first)),
                     sockets::make_reader(std::move(pair->second)), max_packet_size);
  }
  answer();
  if (auto ready = c.send_control(CCP{CCP::StreamReady{}}); !ready) return std::unexpected(ready.error());
  if (stream_listener) {
    auto pair = sockets::backend::tcp::accept_from_server(*stream_listener, engine_ip, timeout);
    if (!pair) return std::unexpected(handshake_error("waiting for the stream connection", pair.error()));
    if (auto set = pair->second.set_read_timeout(STEP); !set)
      return std::unexpected(orvo::Error(set.error()));
    c.stream.emplace(sockets::make_writer(std::move(pair->first)),
                     sockets::make_reader(std::move(pair->second)), max_packet_size);
  }
  c.video.emplace(
      c.stream->subscribe_to_stream<packets::VideoPacketHeader>(sockets::VIDEO_STREAM, VIDEO_BUFFERS));
  c.haptics.emplace(c.stream->subscribe_to_stream<packets::Haptics>(sockets::HAPTICS_STREAM, OTHER_BUFFERS));
  c.audio.emplace(c.stream->subscribe_to_stream<packets::EmptyHeader>(sockets::AUDIO_STREAM, OTHER_BUFFERS));
  c.tracking.emplace(c.stream->request_stream<packets::Tracking>(sockets::TRACKING_STREAM));
  c.statistics.emplace(c.stream->request_stream<packets::ClientStatistics>(sockets::STATISTICS_STREAM));

  if (auto sent = send_hostile_input(c.options, *c.stream, max_packet_size); !sent)
    return std::unexpected(sent.error().context("sending the hostile input"));

  // What a headset says once it streams: its views and its battery.
  (void)c.send_control(
      CCP{CCP::ViewsConfig{packets::ViewsConfig{.ipd_m = c.options.ipd_m, .fov = c.options.fov}}});
  (void)c.send_control(CCP{CCP::Battery{
      packets::BatteryInfo{.device_id = orvo::HEAD_ID, .gauge_value = 0.8f, .is_plugged = false}}});

  {
    std::lock_guard lock(mutex_);
    connection_ = &c;
    if (stop_requested_) c.end("stopped");
  }
  if (options_.on_streaming)
    options_.on_streaming(fmt::format(
        "streaming from {}: {}x{} per eye at {} Hz over {}", engine_ip.to_string(),
        c.setup.negotiated.view_resolution.x, c.setup.negotiated.view_resolution.y,
        c.setup.negotiated.refresh_rate_hint, c.setup.transport == sockets::Transport::Tcp ? "TCP" : "UDP"));
  {
    std::jthread control_thread([&c] { c.control_receive_loop(); });
    std::jthread stream_thread([&c] { c.stream_receive_loop(); });
    std::jthread video_thread([&c] { c.video_loop(); });
    std::jthread side_thread([&c] { c.side_streams_loop(); });
    std::jthread tick_thread([&c] { c.tick_loop(); });
    std::unique_lock lock(c.end_mutex);
    c.end_signal.wait(lock, [&c] { return c.ending.load(); });
  }
  {
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
  }

  Figures figures = std::move(c.figures);
  figures.frames_decoded = c.sink.flush();
  figures.decoded_width = c.sink.width();
  figures.decoded_height = c.sink.height();
  figures.view_width = c.setup.negotiated.view_resolution.x;
  figures.view_height = c.setup.negotiated.view_resolution.y;
  figures.refresh_rate = c.setup.negotiated.refresh_rate_hint;
  if (c.first_frame) figures.first_to_last_frame = *c.last_frame - *c.first_frame;
  figures.end_reason = c.end_reason;
  figures.control_connections_accepted = 1 + further_connections;
  if (c.sink.file_error()) figures.end_reason += "; " + c.sink.file_error()->message();
  return figures;
}

}  // namespace headset_simulator
