#pragma once

// The stream connection with one headset client: several logical streams over one UDP or TCP
// connection. A packet (a header in the packet codec, then raw payload bytes) is cut into shards of
// at most the maximum packet size M; each shard starts with an 18-byte big-endian header (shard
// length after the length field, stream id, packet index, shard count, shard index) so that the
// receiver can put packets together in any arrival order, notice lost ones and drop stale ones.
//
// A sender writes each shard header in place over the tail of the shard already sent. Over TCP the
// receiver reads each shard straight to its final place in the packet's buffer, saving and
// restoring the 18 bytes its header overwrites; over UDP it takes each datagram whole in one call
// (a peek of the header first would double the system calls per shard) and copies its data to its
// place. Buffers are recycled on both sides; a subscription owns a fixed pool of them, and a packet's
// buffer grows only for shards near the data that arrived, within one limit for the whole socket.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvo/common/channel.hpp"
#include "orvo/packets/codec.hpp"
#include "orvo/packets/values.hpp"
#include "orvo/sockets/backend.hpp"

namespace orvo_sockets {

using orvo_packets::Bytes;

inline constexpr std::uint16_t TRACKING_STREAM = 0;
inline constexpr std::uint16_t HAPTICS_STREAM = 1;
inline constexpr std::uint16_t AUDIO_STREAM = 2;
inline constexpr std::uint16_t VIDEO_STREAM = 3;
inline constexpr std::uint16_t STATISTICS_STREAM = 4;

inline constexpr std::size_t SHARD_HEADER_SIZE = 18;
// The largest packet (header and payload) a receiver puts together. The largest packets are video
// frames, far below this even for key frames at the highest bitrates; a peer's shard index or
// count that points beyond it would otherwise make the receiver allocate gigabytes.
inline constexpr std::size_t MAX_PACKET_DATA = 16u << 20;
// What a socket's packet buffers may hold in all, the pools of every subscription together: a peer
// gets no more memory than this however its shards are numbered.
inline constexpr std::size_t RECEIVE_BUFFER_LIMIT = 32u << 20;
// How far past the data that has arrived for a packet one of its shards may land: shards come in
// order over TCP and nearly so over UDP, so a shard far beyond what arrived claims memory for data
// that was never sent.
inline constexpr std::size_t SHARD_REACH = 1u << 20;

enum class Transport : std::uint8_t { Udp, Tcp };

// Ordering of packet indices on a wrapping 32-bit counter: a is newer than b when it is at most
// 2^31 − 2 ahead of it.
std::strong_ordering wrapping_cmp(std::uint32_t a, std::uint32_t b);

// Shards needed for d bytes of packet data with shards of at most `max_packet_size` bytes.
std::size_t shard_count(std::size_t data_size, std::size_t max_packet_size);

struct ReconstructedPacket {
  std::uint32_t index = 0;
  Bytes buffer;
  // End of the packet in the buffer: the packet data is buffer[18..size].
  std::size_t size = 0;
};

// The writer every sender of one socket shares; held for one shard at a time.
struct SharedWriter {
  std::mutex mutex;
  std::unique_ptr<SocketWriter> writer;
};

namespace detail {

class SenderCore {
 public:
  SenderCore(std::uint16_t stream_id, std::size_t max_packet_size, std::shared_ptr<SharedWriter> socket)
      : stream_id_(stream_id), max_packet_size_(max_packet_size), socket_(std::move(socket)) {}

  // The most recently returned buffer (or a new one) holding the encoded header behind room for a
  // shard header; bytes beyond are left as they were, for the payload to overwrite.
  Bytes buffer_with_header(std::span<const std::uint8_t> encoded_header);
  // Where a header is encoded before it is copied into place; kept from packet to packet.
  Bytes& header_scratch() { return header_scratch_; }
  // Sends inner[18..end] as shards. A failure drops the buffer and leaves the packet index.
  orvo::Result<void> send(Bytes&& inner, std::size_t end);
  std::uint32_t next_packet_index() const { return next_packet_index_; }

 private:
  std::uint16_t stream_id_;
  std::size_t max_packet_size_;
  std::uint32_t next_packet_index_ = 0;
  std::shared_ptr<SharedWriter> socket_;
  std::vector<Bytes> used_buffers_;
  Bytes header_scratch_;
};

// A delivered packet; its buffer goes back to the subscription's pool when dropped (or is freed
// when the socket is gone).
class ReceivedPacket {
 public:
  ReceivedPacket(orvo::Sender<Bytes> recycle, ReconstructedPacket packet, bool had_packet_loss)
      : recycle_(std::move(recycle)), packet_(std::move(packet)), had_packet_loss_(had_packet_loss) {}
  ReceivedPacket(ReceivedPacket&& other) noexcept
      : recycle_(std::move(other.recycle_)),
        packet_(std::move(other.packet_)),
        had_packet_loss_(other.had_packet_loss_) {
    other.packet_.size = 0;
  }
  ReceivedPacket& operator=(ReceivedPacket&&) = delete;
  ~ReceivedPacket();

  std::uint32_t index() const { return packet_.index; }
  bool had_packet_loss() const { return had_packet_loss_; }
  // Header and payload bytes.
  std::span<const std::uint8_t> data() const {
    return std::span<const std::uint8_t>(packet_.buffer)
        .subspan(SHARD_HEADER_SIZE, packet_.size - SHARD_HEADER_SIZE);
  }

 private:
  orvo::Sender<Bytes> recycle_;
  ReconstructedPacket packet_;
  bool had_packet_loss_;
};

class ReceiverCore {
 public:
  ReceiverCore(orvo::Receiver<ReconstructedPacket> packets, orvo::Sender<Bytes> recycle)
      : packets_(std::move(packets)), recycle_(std::move(recycle)) {}
  ConnectionResult<ReceivedPacket> recv(Timeout timeout);

 private:
  orvo::Receiver<ReconstructedPacket> packets_;
  orvo::Sender<Bytes> recycle_;
  std::optional<std::uint32_t> last_packet_index_;
};

}  // namespace detail

template <class H>
class StreamSender;

// A packet being built: the encoded header, then the payload written through get_range_mut.
template <class H>
class Buffer {
 public:
  // Payload bytes offset..offset+size, growing the packet as needed.
  std::span<std::uint8_t> get_range_mut(std::size_t offset, std::size_t size) {
    if (inner_.size() < header_end_ + offset + size) inner_.resize(header_end_ + offset + size);
    if (offset + size > payload_length_) payload_length_ = offset + size;
    return std::span<std::uint8_t>(inner_).subspan(header_end_ + offset, size);
  }
  std::size_t payload_length() const { return payload_length_; }

 private:
  friend class StreamSender<H>;
  Buffer(Bytes inner, std::size_t header_end) : inner_(std::move(inner)), header_end_(header_end) {}

  Bytes inner_;
  std::size_t header_end_;
  std::size_t payload_length_ = 0;
};

// Sends packets of one stream. A copy shares the socket and counts packet indices on its own.
template <class H>
class StreamSender {
 public:
  orvo::Result<Buffer<H>> get_buffer(const H& header) {
    Bytes& encoded = core_.header_scratch();
    encoded.clear();
    orvo_packets::encode_into(encoded, header);
    return Buffer<H>(core_.buffer_with_header(encoded), SHARD_HEADER_SIZE + encoded.size());
  }
  orvo::Result<void> send(Buffer<H>&& buffer) {
    return core_.send(std::move(buffer.inner_), buffer.header_end_ + buffer.payload_length_);
  }
  // A packet of the header alone.
  orvo::Result<void> send_header(const H& header) {
    auto buffer = get_buffer(header);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    return send(std::move(*buffer));
  }
  std::uint32_t next_packet_index() const { return core_.next_packet_index(); }

 private:
  friend class StreamSocket;
  explicit StreamSender(detail::SenderCore core) : core_(std::move(core)) {}
  detail::SenderCore core_;
};

// One received packet of a stream; its buffer returns to the pool when this is dropped.
template <class H>
class ReceiverData {
 public:
  explicit ReceiverData(detail::ReceivedPacket packet) : packet_(std::move(packet)) {}

  // The header and the payload that follows it (borrowed from the packet).
  orvo::Result<std::pair<H, std::span<const std::uint8_t>>> get() const {
    std::span<const std::uint8_t> bytes = packet_.data();
    auto header = orvo_packets::decode_prefix<H>(bytes);
    if (!header) return std::unexpected(std::move(header.error()));
    return std::pair(std::move(*header), bytes);
  }
  orvo::Result<H> get_header() const { return orvo_packets::decode<H>(packet_.data()); }
  bool had_packet_loss() const { return packet_.had_packet_loss(); }
  std::uint32_t index() const { return packet_.index(); }

 private:
  detail::ReceivedPacket packet_;
};

template <class H>
class StreamReceiver {
 public:
  // The next packet newer than the last one delivered: TryAgain after `timeout` or for a stale
  // packet (which is recycled), Other once the socket or the subscription is gone.
  ConnectionResult<ReceiverData<H>> recv(Timeout timeout) {
    auto packet = core_.recv(timeout);
    if (!packet) return std::unexpected(std::move(packet.error()));
    return ReceiverData<H>(std::move(*packet));
  }

 private:
  friend class StreamSocket;
  explicit StreamReceiver(detail::ReceiverCore core) : core_(std::move(core)) {}
  detail::ReceiverCore core_;
};

class StreamSocket {
 public:
  // The engine's side: connects to the client's stream port. Over UDP the same port is bound
  // locally (DSCP marking applied); over TCP the engine connects. Reads time out after `timeout`.
  // `packet_size` is the setting: shards are at most packet_size + 4 bytes, so it must be at least 15.
  static ConnectionResult<StreamSocket> connect_to_client(Timeout timeout, IpAddress client,
                                                          std::uint16_t port, Transport transport,
                                                          std::optional<std::uint8_t> dscp,
                                                          BufferSizeRequest send_buffer,
                                                          BufferSizeRequest recv_buffer,
                                                          std::uint32_t packet_size);

  // Over a connection made elsewhere (a test client), with shards of at most `max_packet_size` bytes.
  StreamSocket(std::unique_ptr<SocketWriter> writer, std::unique_ptr<SocketReader> reader,
               std::size_t max_packet_size);

  StreamSocket(StreamSocket&&) noexcept;
  StreamSocket& operator=(StreamSocket&&) noexcept;
  ~StreamSocket();

  std::size_t max_packet_size() const { return max_packet_size_; }
  // How long `recv` waits for a shard from now on (the connection's time-out until then).
  orvo::Result<void> set_read_timeout(Timeout timeout);

  template <class H>
  StreamSender<H> request_stream(std::uint16_t stream_id) {
    return StreamSender<H>(detail::SenderCore(stream_id, max_packet_size_, send_socket_));
  }

  // Replaces an earlier subscription to the stream, whose receiver then finds its queue closed.
  // Done before the receiving thread starts.
  template <class H>
  StreamReceiver<H> subscribe_to_stream(std::uint16_t stream_id, std::size_t buffers) {
    return StreamReceiver<H>(subscribe(stream_id, buffers));
  }

  // Reads at most one shard (waiting up to the read time-out) and delivers the packets it
  // completes. Shards that cannot be kept (unknown stream, malformed header, no free buffer) and
  // datagrams too short to hold a shard are dropped, and reception goes on.
  ConnectionResult<void> recv();

  // Writes `bytes` as they are, under the writer's lock: for test peers that play a broken or
  // hostile headset.
  orvo::Result<void> send_raw(std::span<const std::uint8_t> bytes);

  // Bytes the packet buffers of this socket's subscriptions hold (at most RECEIVE_BUFFER_LIMIT).
  std::size_t receive_buffer_bytes() const { return held_bytes_; }

 private:
  struct InProgressPacket;
  struct Subscription;
  // The shard being read, kept across TryAgain until it is complete.
  struct ShardState {
    std::size_t shard_length = 0;  // the whole shard, header included
    std::uint16_t stream_id = 0;
    std::uint32_t packet_index = 0;
    std::uint32_t shard_count = 0;
    std::uint32_t shard_index = 0;
    std::size_t cursor = 0;
    bool saved = false;
    std::array<std::uint8_t, SHARD_HEADER_SIZE> saved_bytes{};
    bool discard = false;  // read into the scratch buffer and not kept
  };

  detail::ReceiverCore subscribe(std::uint16_t stream_id, std::size_t buffers);
  // UDP: one datagram, one whole shard, in one call.
  ConnectionResult<void> recv_datagram();
  // The shard's packet, or null when the shard is not kept (its reason logged); `shard` is marked
  // discarded then.
  InProgressPacket* packet_to_keep(ShardState& shard, Subscription*& subscription);
  void shard_complete(Subscription& subscription, InProgressPacket& packet, const ShardState& shard,
                      std::size_t offset);
  ConnectionResult<void> start_shard();  // TCP
  InProgressPacket* packet_for_shard(Subscription& subscription, const ShardState& shard);
  void finish_packet(Subscription& subscription, InProgressPacket& packet);
  // Grows the packet's buffer to hold bytes up to `end`, unless that claims memory for data that has
  // not arrived or goes past the socket's limit: then false and the shard is dropped.
  bool make_room(InProgressPacket& packet, std::size_t end);
  // The buffer of a packet given up unfinished, emptied so that what its shards claimed is freed.
  Bytes release(Bytes&& buffer);

  std::unique_ptr<SocketReader> receive_socket_;
  std::size_t max_packet_size_;
  std::size_t max_shards_;
  std::shared_ptr<SharedWriter> send_socket_;
  std::map<std::uint16_t, std::unique_ptr<Subscription>> subscriptions_;
  std::optional<ShardState> shard_;
  Bytes discard_;
  // A whole datagram as it arrived (UDP), before its data goes to its place in the packet.
  Bytes datagram_;
  std::size_t held_bytes_ = 0;
};

}  // namespace orvo_sockets
