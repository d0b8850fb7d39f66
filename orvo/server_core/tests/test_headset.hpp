/*
 * Stands in for a headset in the engine's tests. The constructor binds the control and stream
 * listeners; handshake() then walks the connection steps in a fixed order and, once they succeed,
 * starts the receive and keep-alive threads. Tests send through send() and send_tracking() and
 * read what arrived through copying getters, with mutex_ guarding received data and send_mutex_
 * guarding the senders. close(), also run by the destructor, stops and joins the threads before
 * releasing the sockets they use, so it can be called more than once.
 */
#pragma once

// A minimal headset for the engine's tests: it listens on its own loopback address, answers the
// handshake, takes the engine's stream connection (TCP, as every loopback client gets), and then
// sends keep-alives (unless told to stay silent) and whatever the test asks for, while a receive
// thread collects the video frames and control messages the engine sends.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kyv/test_support/eventually.hpp"
#include "orvo/common/version.hpp"
#include "orvo/packets/control.hpp"
#include "orvo/packets/stream_config.hpp"
#include "orvo/packets/stream_headers.hpp"
#include "orvo/sockets/backend.hpp"
#include "orvo/sockets/control_socket.hpp"
#include "orvo/sockets/stream_socket.hpp"

namespace orvo_server_core::testing {

using namespace std::chrono_literals;
using orvo_packets::ClientControlPacket;
using orvo_packets::ServerControlPacket;
using orvo_sockets::IpAddress;

// One video packet as stream_loop stores it: the header timestamp converted to a duration, the IDR
// flag and a copy of the payload.
struct ReceivedFrame {
  std::chrono::nanoseconds timestamp;
  bool is_idr;
  orvo_packets::Bytes payload;
};

// refresh_rates and microphone_sample_rate go into the capabilities sent during the handshake;
// keep_alive false means no keep-alive thread is started at all.
struct HeadsetOptions {
  std::vector<float> refresh_rates{72.0f, 90.0f};
  std::uint32_t microphone_sample_rate = 48000;
  bool keep_alive = true;
};

class TestHeadset {
 public:
  // Binding fails without throwing: the failure is recorded by EXPECT_TRUE and handshake() then
  // returns false.
  TestHeadset(IpAddress address, std::uint16_t control_port, std::uint16_t stream_port,
              std::uint32_t packet_size, HeadsetOptions options = {})
      : address_(address), packet_size_(packet_size), options_(std::move(options)) {
    auto control = orvo_sockets::TcpListener::bind({address, control_port});
    auto stream = orvo_sockets::TcpListener::bind({address, stream_port});
    EXPECT_TRUE(control && stream) << "headset ports taken";
    if (control) control_listener_.emplace(std::move(*control));
    if (stream) stream_listener_.emplace(std::move(*stream));
  }
  ~TestHeadset() { close(); }

  // Waits for the engine, answers the handshake and takes the stream connection. False on any failure.
  bool handshake(std::chrono::seconds wait = 10s) {
    if (!control_listener_ || !stream_listener_) return false;
    // Waits up to wait for the engine's control connection on the control listener.
    auto connected = orvo_sockets::ProtoControlSocket::connect_to(
        wait, orvo_sockets::ControlPeer::server(*control_listener_));
    if (!connected) return false;
    control_.emplace(std::move(connected->first));
    orvo_packets::VideoStreamingCapabilitiesLegacy capabilities{
        .default_view_resolution = {1920, 1920},
        .supported_refresh_rates_plus_extra_data = options_.refresh_rates,
        .microphone_sample_rate = options_.microphone_sample_rate};
    orvo_packets::ClientConnectionResult hello{orvo_packets::ClientConnectionResult::ConnectionAccepted{
        {orvo::protocol_id_u64(), "Test headset", address_, capabilities}}};
    // The steps must come in this order: hello, stream config, StartStream, StreamReady, then the
    // stream connection; any failure or unexpected message stops the handshake.
    if (!control_->send(hello)) return false;
    auto config = control_->recv<orvo_packets::StreamConfigPacket>(5s);
    if (!config) return false;
    stream_config = *config;
    auto start = control_->recv<ServerControlPacket>(5s);
    if (!start || !std::holds_alternative<ServerControlPacket::StartStream>(start->value)) return false;
    if (!control_->send(ClientControlPacket{ClientControlPacket::StreamReady{}})) return false;
    auto stream = orvo_sockets::backend::tcp::accept_from_server(*stream_listener_, std::nullopt, 5s);
    if (!stream) return false;
    (void)stream->first.set_read_timeout(100ms);  // so that the receive loop sees close() at once
    // Splitting lets control_loop receive on its own thread while send() uses the sender half from
    // others.
    auto halves = std::move(*control_).split<ClientControlPacket, ServerControlPacket>(100ms);
    if (!halves) return false;
    control_sender_.emplace(std::move(halves->first));
    stream_socket_.emplace(orvo_sockets::make_writer(std::move(stream->first)),
                           orvo_sockets::make_reader(std::move(stream->second)),
                           std::size_t{packet_size_} + 4);
    video_ =
        stream_socket_->subscribe_to_stream<orvo_packets::VideoPacketHeader>(orvo_sockets::VIDEO_STREAM, 64);
    haptics_ = stream_socket_->subscribe_to_stream<orvo_packets::Haptics>(orvo_sockets::HAPTICS_STREAM, 64);
    tracking_sender_.emplace(
        stream_socket_->request_stream<orvo_packets::Tracking>(orvo_sockets::TRACKING_STREAM));
    // Set before the threads start, otherwise their loops would exit on the first check.
    running_ = true;
    threads_.emplace_back(
        [this, receiver = std::move(halves->second)]() mutable { control_loop(std::move(receiver)); });
    threads_.emplace_back([this] { stream_loop(); });
    if (options_.keep_alive) threads_.emplace_back([this] { keep_alive_loop(); });
    return true;
  }

  void send(const ClientControlPacket& message) {
    // Shared with keep_alive_loop and with close(), which resets the senders under this lock, so a
    // send after close() does nothing.
    std::lock_guard lock(send_mutex_);
    if (control_sender_) (void)control_sender_->send(message);
  }
  void send_tracking(const orvo_packets::Tracking& sample) {
    std::lock_guard lock(send_mutex_);
    if (tracking_sender_) (void)tracking_sender_->send_header(sample);
  }
  // Only pauses sending; the keep-alive thread keeps running until close().
  void stop_keep_alive() { keep_alive_ = false; }

  // Leaves: every socket closed, every thread ended.
  void close() {
    // Cleared first so each loop ends within its 100ms receive timeout or its pace period, and the
    // joins return.
    running_ = false;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(send_mutex_);
    // Sockets are released only after the joins because stream_loop uses stream_socket_, video_
    // and haptics_ without a lock.
    tracking_sender_.reset();
    control_sender_.reset();
    video_.reset();
    haptics_.reset();
    stream_socket_.reset();
    control_.reset();
    control_listener_.reset();
    stream_listener_.reset();
  }

  std::vector<ReceivedFrame> frames() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can inspect it while the receive thread keeps appending.
    return frames_;
  }
  std::size_t haptics_count() {
    std::lock_guard lock(mutex_);
    return haptics_count_;
  }
  std::vector<ServerControlPacket> control_messages() {
    std::lock_guard lock(mutex_);
    return control_messages_;
  }

  // Filled in by handshake() from the engine's stream config; empty until then or if the handshake
  // failed before it.
  std::optional<orvo_packets::StreamConfigPacket> stream_config;

 private:
  void control_loop(orvo_sockets::ControlSocketReceiver<ServerControlPacket> receiver) {
    while (running_) {
      auto message = receiver.recv(100ms);
      // A timeout only brings the loop back to check running_.
      if (!message) continue;
      std::lock_guard lock(mutex_);
      control_messages_.push_back(std::move(*message));
    }
  }
  void stream_loop() {
    while (running_) {
      (void)stream_socket_->recv();
      while (auto packet = video_->recv(0ms)) {
        auto data = packet->get();
        // A packet whose data cannot be read is skipped.
        if (!data) continue;
        std::lock_guard lock(mutex_);
        frames_.push_back({orvo_packets::to_chrono(data->first.timestamp), data->first.is_idr,
                           orvo_packets::Bytes(data->second.begin(), data->second.end())});
      }
      while (auto packet = haptics_->recv(0ms)) {
        std::lock_guard lock(mutex_);
        // Haptic packets are only counted; their contents are not kept.
        ++haptics_count_;
      }
    }
  }
  void keep_alive_loop() {
    while (running_) {
      if (keep_alive_) send(ClientControlPacket{ClientControlPacket::KeepAlive{}});
      kyv::test::pace(200ms);  // a headset's keep-alive period
    }
  }

  IpAddress address_;
  std::uint32_t packet_size_;
  HeadsetOptions options_;
  std::optional<orvo_sockets::TcpListener> control_listener_;
  std::optional<orvo_sockets::TcpListener> stream_listener_;
  std::optional<orvo_sockets::ProtoControlSocket> control_;
  std::mutex send_mutex_;
  std::optional<orvo_sockets::ControlSocketSender<ClientControlPacket>> control_sender_;
  std::optional<orvo_sockets::StreamSocket> stream_socket_;
  std::optional<orvo_sockets::StreamReceiver<orvo_packets::VideoPacketHeader>> video_;
  std::optional<orvo_sockets::StreamReceiver<orvo_packets::Haptics>> haptics_;
  std::optional<orvo_sockets::StreamSender<orvo_packets::Tracking>> tracking_sender_;
  // Atomic because the test thread writes these flags while the worker threads read them.
  std::atomic<bool> running_{false};
  std::atomic<bool> keep_alive_{true};
  std::vector<std::thread> threads_;
  // Guards frames_, haptics_count_ and control_messages_, kept apart from send_mutex_ so receiving
  // never waits on sending.
  std::mutex mutex_;
  std::vector<ReceivedFrame> frames_;
  std::size_t haptics_count_ = 0;
  std::vector<ServerControlPacket> control_messages_;
};

}  // namespace orvo_server_core::testing
