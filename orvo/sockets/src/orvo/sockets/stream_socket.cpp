/*
 * Implements both ends of the shard protocol. A StreamSender takes a recycled buffer from
 * SenderCore with the encoded header behind 18 free bytes; the caller fills the payload, and send
 * stamps each shard header in place and writes the shard under the shared writer's lock. On the
 * receiving side, each StreamSocket::recv call reads one shard: over TCP by peeking the header and
 * reading into place, resumable through shard_, over UDP as one datagram. The shard goes into an
 * in-progress packet of its stream's subscription, and a completed packet is pushed to that
 * subscription's channel. ReceiverCore then drops stale packets and flags gaps, buffers return
 * through the recycle channel, and held_bytes_ tracks how far they have grown.
 */
#include "orvo/sockets/stream_socket.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "orvo/common/logging.hpp"

namespace orvo_sockets {

namespace {

// Writes the low `width` bytes of v big-endian: width 2 with v 0x0102 stores 01 02.
void put_be(std::uint8_t* p, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

// Reads `width` big-endian bytes; width is at most 4 here, so nothing is shifted out of the 32-bit
// result.
std::uint32_t get_be(const std::uint8_t* p, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Unsigned subtraction makes the distance wrap. With a = 1 and b = 0xFFFFFFFF, x = 2, so 1 is
// newer. With a = 0 and b = 0x80000000, x = 2^31, which is not below 2^31 − 1, so a counts as
// older.
std::strong_ordering wrapping_cmp(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = a - b;
  if (x == 0) return std::strong_ordering::equal;
  if (x < 2'147'483'647u) return std::strong_ordering::greater;
  return std::strong_ordering::less;
}

// Ceiling division by the data each shard carries. With a 1404-byte maximum each shard carries
// 1386 bytes, so 3000 bytes need (3000 + 1385) / 1386 = 3 shards. max_packet_size must exceed 18.
std::size_t shard_count(std::size_t data_size, std::size_t max_packet_size) {
  const std::size_t per_shard = max_packet_size - SHARD_HEADER_SIZE;
  return (data_size + per_shard - 1) / per_shard;
}

// --- sending ---

namespace detail {

// Reuses the buffer that send returned last, so payload bytes of an earlier packet may remain
// beyond the header; the first 18 bytes stay free for the first shard header.
Bytes SenderCore::buffer_with_header(std::span<const std::uint8_t> encoded_header) {
  Bytes buffer;
  if (!used_buffers_.empty()) {
    buffer = std::move(used_buffers_.back());
    used_buffers_.pop_back();
  }
  const std::size_t header_end = SHARD_HEADER_SIZE + encoded_header.size();
  if (buffer.size() < header_end) buffer.resize(header_end);  // never shrunk
  std::copy(encoded_header.begin(), encoded_header.end(), buffer.begin() + SHARD_HEADER_SIZE);
  return buffer;
}

// `end` is the byte after the payload, with the 18-byte area counted, so data starts at 18. With
// 3000 data bytes (end 3018) and M 1404, shards start at 0, 1386 and 2772 with sizes 1404, 1404
// and 246. The length field holds size − 4.
orvo::Result<void> SenderCore::send(Bytes&& inner, std::size_t end) {
  const std::size_t per_shard = max_packet_size_ - SHARD_HEADER_SIZE;
  const std::size_t shards = shard_count(end - SHARD_HEADER_SIZE, max_packet_size_);
  // Shard count and index are 4-byte header fields, so a count needing more than 32 bits could not
  // be written.
  if (shards > std::numeric_limits<std::uint32_t>::max())
    return orvo::fail("A packet of " + std::to_string(end) +
                      " bytes needs more shards than a shard header counts");
  for (std::size_t i = 0; i < shards; ++i) {
    // For i >= 1 this header overwrites the last 18 data bytes of shard i - 1, already sent.
    std::uint8_t* shard = inner.data() + i * per_shard;
    const std::size_t size = std::min(max_packet_size_, end - i * per_shard);
    put_be(shard, size - 4, 4);
    put_be(shard + 4, stream_id_, 2);
    put_be(shard + 6, next_packet_index_, 4);
    put_be(shard + 10, shards, 4);
    put_be(shard + 14, i, 4);
    // The lock is held per shard, so shards of streams sharing this writer can interleave between
    // shards but not inside one.
    std::lock_guard lock(socket_->mutex);
    if (auto sent = socket_->writer->send(std::span<const std::uint8_t>(shard, size)); !sent) return sent;
  }
  ++next_packet_index_;  // wraps at 2^32
  // The buffer keeps this packet's grown size and is the next one buffer_with_header hands out.
  used_buffers_.push_back(std::move(inner));
  return {};
}

// --- receiving, consumer side ---

ReceivedPacket::~ReceivedPacket() {
  // A moved-from packet has no buffer to give back; a closed pool (socket gone) frees it.
  if (packet_.size != 0) (void)recycle_.send(std::move(packet_.buffer));
}

ConnectionResult<ReceivedPacket> ReceiverCore::recv(Timeout timeout) {
  auto packet = orvo::handle_try_again(packets_.recv_timeout(timeout));
  if (!packet) return std::unexpected(std::move(packet.error()));
  bool loss = false;
  // The first packet delivered has nothing to compare with and is taken as in order.
  if (last_packet_index_) {
    // Equal means exactly the expected next index; greater means indices were skipped, which is
    // reported as loss.
    const auto order = wrapping_cmp(packet->index, *last_packet_index_ + 1);
    // Less covers a repeat of the last index (x = 0xFFFFFFFF) and anything older. Such a packet's
    // buffer goes straight back to the pool, and a failed return means the subscription holding
    // the pool's receiving end no longer exists.
    if (order == std::strong_ordering::less) {
      // Not newer than the last one delivered: stale.
      if (!recycle_.send(std::move(packet->buffer)))
        return std::unexpected(orvo::ConnectionError::Other(orvo::Error("The stream socket is gone")));
      return orvo::try_again<ReceivedPacket>();
    }
    loss = order == std::strong_ordering::greater;
  }
  last_packet_index_ = packet->index;
  return ReceivedPacket(recycle_, std::move(*packet), loss);
}

}  // namespace detail

// --- receiving, socket side ---

struct StreamSocket::InProgressPacket {
  // False for a free slot, whose buffer has been moved out.
  bool active = false;
  std::uint32_t index = 0;
  std::uint32_t shard_count = 0;
  // Distinct shard indices seen, so a duplicate shard is not counted twice.
  std::uint32_t received_count = 0;
  std::vector<bool> received;  // keeps its capacity from packet to packet
  Bytes buffer;
  // Furthest byte written in the buffer, the 18-byte area included; it becomes the delivered
  // packet's size.
  std::size_t filled_length = 0;
  std::size_t arrived = 0;  // bytes of the shards kept so far
};

struct StreamSocket::Subscription {
  // Both ends of the subscription's buffer pool: ReceiverCore and each delivered packet hold
  // copies of the sender to return buffers, and the socket takes buffers from the receiver.
  orvo::Sender<Bytes> recycle_sender;
  orvo::Receiver<Bytes> recycle_receiver;
  // Finished packets go through this to the stream's ReceiverCore.
  orvo::Sender<ReconstructedPacket> packet_sender;
  // At most one per pool buffer; slots are reused.
  std::vector<InProgressPacket> in_progress;
};

// max_shards_ bounds the shard count a peer may announce: it is the number of shards for a packet
// of MAX_PACKET_DATA bytes.
StreamSocket::StreamSocket(std::unique_ptr<SocketWriter> writer, std::unique_ptr<SocketReader> reader,
                           std::size_t max_packet_size)
    : receive_socket_(std::move(reader)),
      max_packet_size_(max_packet_size),
      max_shards_(shard_count(MAX_PACKET_DATA, max_packet_size)),
      send_socket_(std::make_shared<SharedWriter>()) {
  send_socket_->writer = std::move(writer);
}

StreamSocket::StreamSocket(StreamSocket&&) noexcept = default;
StreamSocket& StreamSocket::operator=(StreamSocket&&) noexcept = default;
StreamSocket::~StreamSocket() = default;

ConnectionResult<StreamSocket> StreamSocket::connect_to_client(Timeout timeout, IpAddress client,
                                                               std::uint16_t port, Transport transport,
                                                               std::optional<std::uint8_t> dscp,
                                                               BufferSizeRequest send_buffer,
                                                               BufferSizeRequest recv_buffer,
                                                               std::uint32_t packet_size) {
  // The setting counts the bytes after the 4-byte length field, so 1400 gives 1404-byte shards.
  // The check also covers callers that bypass the settings-level one.
  const std::size_t max_packet_size = std::size_t{packet_size} + 4;
  if (max_packet_size <= SHARD_HEADER_SIZE)
    return std::unexpected(orvo::ConnectionError::Other(orvo::Error(
        "Packet size " + std::to_string(packet_size) + " is too small: shards need at least 15")));
  if (transport == Transport::Tcp) {
    auto streams =
        backend::tcp::connect_to_client(timeout, std::span(&client, 1), port, send_buffer, recv_buffer);
    if (!streams) return std::unexpected(std::move(streams.error()));
    return StreamSocket(make_writer(std::move(streams->first)), make_reader(std::move(streams->second)),
                        max_packet_size);
  }
  // Over UDP the DSCP code point is applied when binding the local port; the TCP path does not
  // receive it.
  auto socket = orvo::to_con(backend::udp::bind(port, dscp, send_buffer, recv_buffer));
  if (!socket) return std::unexpected(std::move(socket.error()));
  auto halves = orvo::to_con(backend::udp::connect(*socket, {client, port}, timeout));
  if (!halves) return std::unexpected(std::move(halves.error()));
  return StreamSocket(make_writer(std::move(halves->first)), make_reader(std::move(halves->second)),
                      max_packet_size);
}

orvo::Result<void> StreamSocket::set_read_timeout(Timeout timeout) {
  if (!receive_socket_) return orvo::fail("the stream socket has no receiving side");
  if (auto set = receive_socket_->set_read_timeout(timeout); !set)
    return std::unexpected(orvo::Error(set.error()));
  return {};
}

orvo::Result<void> StreamSocket::send_raw(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(send_socket_->mutex);
  return send_socket_->writer->send(bytes);
}

detail::ReceiverCore StreamSocket::subscribe(std::uint16_t stream_id, std::size_t buffers) {
  // Sending `buffers` empty buffers into the recycle channel sets the pool size; each buffer grows
  // on first use through make_room.
  auto [recycle_sender, recycle_receiver] = orvo::channel<Bytes>();
  auto [packet_sender, packet_receiver] = orvo::channel<ReconstructedPacket>();
  for (std::size_t i = 0; i < buffers; ++i) recycle_sender.send(Bytes{});
  auto subscription = std::make_unique<Subscription>();
  // The sender is copied: the subscription keeps one to return released buffers, and the
  // ReceiverCore gets the other.
  subscription->recycle_sender = recycle_sender;
  subscription->recycle_receiver = std::move(recycle_receiver);
  subscription->packet_sender = std::move(packet_sender);
  subscription->in_progress.reserve(buffers);
  // Assignment destroys any earlier subscription for this id together with its channel ends.
  subscriptions_[stream_id] = std::move(subscription);
  return detail::ReceiverCore(std::move(packet_receiver), std::move(recycle_sender));
}

// TCP: peeks and checks the next shard header. Returns with no shard state while the header is not
// complete yet.
ConnectionResult<void> StreamSocket::start_shard() {
  std::array<std::uint8_t, SHARD_HEADER_SIZE> header{};
  auto peeked = receive_socket_->peek(header);
  if (!peeked) return std::unexpected(std::move(peeked.error()));
  // The rest of the header is on its way (or the peer closed, which the control socket notices).
  if (*peeked < SHARD_HEADER_SIZE) return orvo::try_again();
  ShardState shard;
  // The length field counts the bytes after itself, so adding 4 gives the whole shard.
  shard.shard_length = std::size_t{get_be(header.data(), 4)} + 4;
  shard.stream_id = static_cast<std::uint16_t>(get_be(header.data() + 4, 2));
  shard.packet_index = get_be(header.data() + 6, 4);
  shard.shard_count = get_be(header.data() + 10, 4);
  shard.shard_index = get_be(header.data() + 14, 4);
  if (shard.shard_length < SHARD_HEADER_SIZE || shard.shard_length > max_packet_size_) {
    // Without a trustworthy length the byte stream cannot be followed any further.
    return std::unexpected(orvo::ConnectionError::Other(
        orvo::Error("Received a shard of length " + std::to_string(shard.shard_length) +
                    ", longer than the maximum packet size " + std::to_string(max_packet_size_) +
                    " or shorter than its header")));
  }
  if (shard.shard_count == 0 || shard.shard_index >= shard.shard_count || shard.shard_count > max_shards_) {
    orvo::dbg_sockets("Dropped shard {} of {} of stream {}: at most {} shards per packet", shard.shard_index,
                      shard.shard_count, shard.stream_id, max_shards_);
    // A discarded shard is still read out in full, into the scratch buffer, so the byte stream
    // stays aligned on shard boundaries.
    shard.discard = true;
  }
  // Kept so a later call resumes this shard instead of peeking again; recv clears it once the
  // shard is consumed.
  shard_ = shard;
  return {};
}

StreamSocket::InProgressPacket* StreamSocket::packet_for_shard(Subscription& subscription,
                                                               const ShardState& shard) {
  // One pass finds the packet with this index, the first free slot, and the oldest active packet
  // by wrapping order.
  InProgressPacket* free_slot = nullptr;
  InProgressPacket* oldest = nullptr;
  for (InProgressPacket& packet : subscription.in_progress) {
    if (!packet.active) {
      if (!free_slot) free_slot = &packet;
      continue;
    }
    // A shard whose count disagrees with the packet already started under its index is not kept.
    if (packet.index == shard.packet_index)
      return packet.shard_count == shard.shard_count ? &packet : nullptr;
    if (!oldest || wrapping_cmp(packet.index, oldest->index) == std::strong_ordering::less) oldest = &packet;
  }
  Bytes buffer;
  // A pooled buffer is preferred; it keeps whatever size it grew to before.
  if (auto pooled = subscription.recycle_receiver.try_recv()) {
    buffer = std::move(*pooled);
  } else if (oldest) {
    // Every buffer is in use: the oldest packet still being put together gives its up.
    buffer = release(std::move(oldest->buffer));
    // The evicted packet's slot is reused. release empties its buffer, so held_bytes_ drops by
    // that size and the new packet starts from an empty buffer.
    oldest->active = false;
    free_slot = oldest;
  } else {
    // The pool is empty and no packet is active to give one up, since all buffers are held
    // elsewhere, so the shard is dropped.
    return nullptr;
  }
  // A slot is appended only when no free slot exists.
  if (!free_slot) free_slot = &subscription.in_progress.emplace_back();
  InProgressPacket& packet = *free_slot;
  packet.active = true;
  packet.index = shard.packet_index;
  packet.shard_count = shard.shard_count;
  packet.received_count = 0;
  packet.received.assign(shard.shard_count, false);
  packet.buffer = std::move(buffer);
  packet.filled_length = 0;
  packet.arrived = 0;
  return &packet;
}

// Subtraction is clamped at zero. The moved-in buffer is destroyed on return, freeing its memory,
// and the caller gets an empty one.
Bytes StreamSocket::release(Bytes&& buffer) {
  held_bytes_ -= std::min(held_bytes_, buffer.size());
  Bytes freed = std::move(buffer);
  return Bytes{};
}

bool StreamSocket::make_room(InProgressPacket& packet, std::size_t end) {
  const std::size_t size = packet.buffer.size();
  // A buffer already large enough, such as a recycled one, needs no new memory.
  if (end <= size) return true;
  // Example with M 1404 and nothing arrived yet: shard 1000 ends at 1386 * 1000 + 1404 = 1387404,
  // which is beyond 0 + 1404 + 1048576, so it is refused.
  if (end > packet.arrived + max_packet_size_ + SHARD_REACH ||
      held_bytes_ + (end - size) > RECEIVE_BUFFER_LIMIT)
    return false;
  // held_bytes_ counts only growth. A buffer keeps its count while it travels to the consumer and
  // back, and only release subtracts it.
  packet.buffer.resize(end);
  held_bytes_ += end - size;
  return true;
}

void StreamSocket::finish_packet(Subscription& subscription, InProgressPacket& packet) {
  const std::uint32_t finished = packet.index;
  // The slot is freed whatever the send returns, and the send result is ignored.
  packet.active = false;
  (void)subscription.packet_sender.send(
      ReconstructedPacket{finished, std::move(packet.buffer), packet.filled_length});
  // Older packets of the stream can no longer be delivered: their buffers go back to the pool.
  for (InProgressPacket& other : subscription.in_progress) {
    // Uses the same wrapping order as ReceiverCore: with finished at 5, an active 3 is released
    // but an active 7 stays.
    if (other.active && wrapping_cmp(other.index, finished) == std::strong_ordering::less) {
      other.active = false;
      (void)subscription.recycle_sender.send(release(std::move(other.buffer)));
    }
  }
}

StreamSocket::InProgressPacket* StreamSocket::packet_to_keep(ShardState& shard, Subscription*& subscription) {
  if (shard.discard) return nullptr;
  auto found = subscriptions_.find(shard.stream_id);
  if (found == subscriptions_.end()) {
    orvo::dbg_sockets("Received packet from stream {} before subscribing!", shard.stream_id);
    shard.discard = true;
    return nullptr;
  }
  // Set only when the stream is known; callers use it only together with a non-null packet.
  subscription = found->second.get();
  InProgressPacket* packet = packet_for_shard(*subscription, shard);
  if (!packet) shard.discard = true;
  return packet;
}

void StreamSocket::shard_complete(Subscription& subscription, InProgressPacket& packet,
                                  const ShardState& shard, std::size_t offset) {
  // The last shard is the shorter one, so the largest shard end is the packet's end: in the
  // 3000-byte example, 2772 + 246 = 3018.
  packet.filled_length = std::max(packet.filled_length, offset + shard.shard_length);
  // A duplicate shard rewrites the same bytes but is counted once.
  if (!packet.received[shard.shard_index]) {
    packet.received[shard.shard_index] = true;
    ++packet.received_count;
    // Only data bytes count toward arrived, which bounds how far make_room lets later shards
    // reach.
    packet.arrived += shard.shard_length - SHARD_HEADER_SIZE;
  }
  if (packet.received_count == packet.shard_count) finish_packet(subscription, packet);
}

ConnectionResult<void> StreamSocket::recv_datagram() {
  // Sized once, since M does not change for the socket.
  if (datagram_.size() != max_packet_size_) datagram_.resize(max_packet_size_);
  auto count = receive_socket_->recv(datagram_);
  if (!count) return std::unexpected(std::move(count.error()));
  // A read this short cannot hold a header; the datagram is skipped and reception goes on.
  if (*count < SHARD_HEADER_SIZE) {
    orvo::dbg_sockets("Dropped a datagram of {} bytes, shorter than a shard header", *count);
    return {};
  }
  const std::uint8_t* header = datagram_.data();
  ShardState shard;
  shard.shard_length = std::size_t{get_be(header, 4)} + 4;
  shard.stream_id = static_cast<std::uint16_t>(get_be(header + 4, 2));
  shard.packet_index = get_be(header + 6, 4);
  shard.shard_count = get_be(header + 10, 4);
  shard.shard_index = get_be(header + 14, 4);
  if (shard.shard_length != *count) {
    // Longer than the maximum packet size (and cut short by the read), or shorter than its own
    // length field: either way not a shard that can be placed.
    orvo::dbg_sockets("Dropped a shard of stream {}: {} bytes where its header says {} (at most {})",
                      shard.stream_id, *count, shard.shard_length, max_packet_size_);
    return {};
  }
  // A bad header costs only this datagram, since each datagram carries exactly one shard.
  if (shard.shard_count == 0 || shard.shard_index >= shard.shard_count || shard.shard_count > max_shards_) {
    orvo::dbg_sockets("Dropped shard {} of {} of stream {}: at most {} shards per packet", shard.shard_index,
                      shard.shard_count, shard.stream_id, max_shards_);
    return {};
  }
  Subscription* subscription = nullptr;
  InProgressPacket* packet = packet_to_keep(shard, subscription);
  if (!packet) return {};
  // The shard's data goes where a TCP shard's would end up: the header bytes are not copied, so the
  // tail of the previous shard's data stays as it is.
  const std::size_t offset = (max_packet_size_ - SHARD_HEADER_SIZE) * shard.shard_index;
  // The room check covers the whole shard span, header included, matching the TCP placement.
  if (!make_room(*packet, offset + shard.shard_length)) {
    orvo::dbg_sockets("Dropped shard {} of {} of stream {}: no room for it", shard.shard_index,
                      shard.shard_count, shard.stream_id);
    return {};
  }
  Bytes& target = packet->buffer;
  // Copies the data only, so bytes offset..offset+18 keep the previous shard's tail.
  std::memcpy(target.data() + offset + SHARD_HEADER_SIZE, datagram_.data() + SHARD_HEADER_SIZE,
              shard.shard_length - SHARD_HEADER_SIZE);
  shard_complete(*subscription, *packet, shard, offset);
  return {};
}

ConnectionResult<void> StreamSocket::recv() {
  if (receive_socket_->takes_whole_messages()) return recv_datagram();
  if (!shard_) {
    auto started = start_shard();
    // An incomplete header or any error ends this call; shard_ stays empty, so the next call peeks
    // again.
    if (!started || !shard_) return started;
  }
  ShardState& shard = *shard_;

  Subscription* subscription = nullptr;
  // On a resumed shard this finds the packet started earlier, by its index, because no other shard
  // is handled in between. A discarded shard stays discarded.
  InProgressPacket* packet = packet_to_keep(shard, subscription);
  if (packet &&
      !make_room(*packet, (max_packet_size_ - SHARD_HEADER_SIZE) * shard.shard_index + shard.shard_length)) {
    orvo::dbg_sockets("Dropped shard {} of {} of stream {}: no room for it", shard.shard_index,
                      shard.shard_count, shard.stream_id);
    shard.discard = true;
    packet = nullptr;
  }

  // Where the shard goes: its place in the packet, or the scratch buffer.
  Bytes& target = packet ? packet->buffer : discard_;
  const std::size_t offset = packet ? (max_packet_size_ - SHARD_HEADER_SIZE) * shard.shard_index : 0;
  // The scratch buffer grows to the largest discarded shard; a kept packet's buffer was already
  // sized by make_room.
  if (target.size() < offset + shard.shard_length) target.resize(offset + shard.shard_length);
  // Saved once per shard, because a resumed call must not save bytes the header has already
  // overwritten.
  if (packet && !shard.saved) {
    // The tail of the previous shard's data (or filler), which this shard's header overwrites.
    std::memcpy(shard.saved_bytes.data(), target.data() + offset, SHARD_HEADER_SIZE);
    shard.saved = true;
  }
  // cursor lives in shard_, so a read cut short resumes at the same byte on the next call.
  while (shard.cursor < shard.shard_length) {
    auto count = receive_socket_->recv(
        std::span<std::uint8_t>(target.data() + offset + shard.cursor, shard.shard_length - shard.cursor));
    // Errors, a read time-out included, leave shard_ in place for the next call.
    if (!count) return std::unexpected(std::move(count.error()));
    // A closed peer reads nothing; the control socket notices. The shard resumes if more comes.
    if (*count == 0) return orvo::try_again();
    shard.cursor += *count;
  }

  if (packet) {
    // The already-parsed header is overwritten with the saved tail, so the previous shard's data
    // is whole again.
    std::memcpy(target.data() + offset, shard.saved_bytes.data(), SHARD_HEADER_SIZE);
    shard_complete(*subscription, *packet, shard, offset);
  }
  // Cleared only after the whole shard is read, so the next call peeks a new header.
  shard_.reset();
  return {};
}

}  // namespace orvo_sockets
