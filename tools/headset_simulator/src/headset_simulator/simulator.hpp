#pragma once

// A headset client for tests and the demo: it announces itself, waits for the engine on its
// control port, completes the handshake, opens the stream connection the engine asks for, sends
// tracking samples and buttons at the refresh rate, keep-alives and statistics, and receives,
// decodes and writes the video. Each frame's timestamp names the tracking sample it was rendered
// with, which gives the latency from that sample to the frame.
//
// Everything on the wire goes through orvo_sockets and orvo_packets, as the engine's side does.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "headset_simulator/figures.hpp"
#include "orvo/common/error.hpp"
#include "orvo/common/primitives.hpp"
#include "orvo/sockets/backend.hpp"

namespace headset_simulator {

struct SimulatorOptions {
  // The name in discovery announcements, and the display name sent in the handshake.
  std::string host_name = "headset.simulator";
  std::string display_name = "Headset simulator";
  // The engine's own protocol id unless a test wants another.
  std::optional<std::uint64_t> protocol_id;
  // The default per-eye view resolution offered; the engine scales the stream from it.
  std::uint32_t eye_width = 1920;
  std::uint32_t eye_height = 1920;
  std::vector<float> refresh_rates = {72.0f};
  std::uint32_t microphone_sample_rate = 48000;
  // Capability flags as JSON (e.g. {"encoder_av1":false}); empty: the engine's defaults.
  std::string capability_flags = R"({"encoder_av1":false,"encoder_10_bits":false})";
  // The control port is listened on at this address; port 0 picks a free one (tests).
  orvo_sockets::SocketAddress listen{orvo_sockets::IpAddress::v4(0, 0, 0, 0), 9943};
  // Where discovery announcements go (the engine's address or a broadcast address, port 9943);
  // none are sent when absent.
  std::optional<orvo_sockets::SocketAddress> announce_to;
  std::chrono::milliseconds announce_period{1000};
  // Answer the engine with "standby" instead of accepting the connection (tests).
  bool standby = false;
  // The received video, written from its first decodable frame; empty: not written.
  std::filesystem::path video_file;
  // Tracking samples and button messages per second; 0: the negotiated refresh rate.
  double tracking_rate = 0;
  // Where the head is (metres); it turns slowly left and right there.
  std::array<float, 3> head_position{0.0f, 1.6f, 0.0f};
  // Its eyes, said once the streams run: the distance between them (metres) and their fields of
  // view (radians), left eye first.
  float ipd_m = 0.063f;
  std::array<orvo::Fov, 2> fov{{{-0.94f, 0.87f, 0.96f, -0.96f}, {-0.87f, 0.94f, 0.96f, -0.96f}}};
  // The right trigger's value in every button message; absent: pulling and releasing it slowly.
  std::optional<float> trigger_value;
  // A button message every frame period; false: none, the headset says only what the test changes
  // (change_input), as a headset that sends changed values only, whose user touches nothing else.
  bool buttons_each_frame = true;
  // The connection ends after this many frames or this long after the stream opened.
  std::optional<std::uint64_t> max_frames;
  std::optional<std::chrono::milliseconds> max_stream_time;
  // The engine is taken as gone after this long without a control message from it.
  std::chrono::milliseconds engine_silence{2000};
  // Time-outs of the handshake steps (the engine's own are 2 s).
  std::chrono::milliseconds handshake_timeout{5000};
  // Each handshake answer (the connection result, then StreamReady) goes out this long after the
  // engine's message it answers: a slow headset.
  std::chrono::milliseconds answer_delay{0};
  // Called before each handshake answer goes out (after the delay); tests hold the answer here.
  std::function<void()> before_answer;
  // Hostile input sent once the streams run, before the first tracking sample (tests of the
  // engine's defences, hostile.hpp): `far_shards` shards naming the last shard a packet may have on
  // each stream the engine receives, and `undecodable_tracking` tracking packets that do not decode.
  std::uint32_t far_shards = 0;
  std::uint32_t undecodable_tracking = 0;
  // Called once the streams run, with a line saying how (the command prints it).
  std::function<void(const std::string&)> on_streaming;
};

class HeadsetSimulator {
 public:
  explicit HeadsetSimulator(SimulatorOptions options);
  ~HeadsetSimulator();

  // Listens on the control port.
  orvo::Result<void> open();
  std::uint16_t control_port() const { return control_port_; }

  // One connection: waits up to `wait` for the engine (announcing meanwhile), runs the handshake
  // and the streams until the engine goes away, a limit is reached or stop() is called. The
  // figures say what was seen; an error means the handshake did not complete.
  orvo::Result<Figures> run_connection(std::chrono::milliseconds wait);

  // Ends a waiting or running connection from another thread.
  void stop();

  // Says the play area (width and depth, metres), as a headset does once it was recentred; false
  // when no connection streams.
  bool sync_playspace(float width, float depth);
  // Says that one input of its controllers (`path_id`, a "/user/hand/.../input/..." id) changed to
  // `value`, as a headset does when it is pressed or released; false when no connection streams.
  bool change_input(std::uint64_t path_id, float value);
  // Says which controller a hand holds now (`profile_id`, an "/interaction_profiles/..." id, which
  // need not be one the engine knows), as a headset does when a controller wakes; false when no
  // connection streams.
  bool name_controller(std::uint64_t device_id, std::uint64_t profile_id);
  // Says its views again with the eyes `ipd_m` apart, as a headset does when its lenses are moved;
  // false when no connection streams.
  bool change_ipd(float ipd_m);
  bool stopped() const { return stop_requested_; }

  // The clock of the tracking samples' timestamps (time since the simulator was made).
  std::chrono::nanoseconds now_timestamp() const;

  // Decoder configurations taken in so far, over every connection: frames that need one may follow
  // (tests wait on it, since the control and the stream connections are read by two threads).
  std::uint64_t decoder_configs_received() const { return decoder_configs_received_; }

  // Read steps of the handshake that found nothing yet, over every connection: a test that plays a
  // slow engine answers once the simulator has waited longer than one step.
  std::uint64_t handshake_steps_waited() const { return handshake_steps_waited_; }

  // Video frames received so far, over every connection; other threads may watch it grow.
  std::uint64_t frames_seen() const { return frames_seen_; }
  // Video frames decoded so far, over every connection.
  std::uint64_t frames_decoded() const { return frames_decoded_; }

  // Control connections the engine opened so far, over every connection: the one a connection
  // runs on and those that came while it ran (each closed at once).
  std::uint64_t control_connections_accepted() const { return control_connections_accepted_; }

 private:
  struct Connection;

  SimulatorOptions options_;
  Clock::time_point origin_;
  std::optional<orvo_sockets::TcpListener> listener_;
  std::uint16_t control_port_ = 0;
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::uint64_t> decoder_configs_received_{0};
  std::atomic<std::uint64_t> frames_seen_{0};
  std::atomic<std::uint64_t> frames_decoded_{0};
  std::atomic<std::uint64_t> handshake_steps_waited_{0};
  std::atomic<std::uint64_t> control_connections_accepted_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  Connection* connection_ = nullptr;  // guarded by mutex_
};

}  // namespace headset_simulator
