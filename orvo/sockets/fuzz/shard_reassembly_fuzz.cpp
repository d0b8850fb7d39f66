// Shard reassembly against arbitrary input from the peer: datagrams (UDP) or a byte stream in
// arbitrary pieces (TCP), with consumers that hold packets back so that pools run dry.
//
// Input: one byte choosing the transport (bit 0) and the maximum packet size (bits 1..2), then
// pieces, each a 2-byte big-endian length and that many bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "orvo/sockets/stream_socket.hpp"

namespace {

using namespace orvo_sockets;
using orvo_packets::Bytes;
using orvo_packets::EmptyHeader;

// What the peer sent, handed out as a socket would: whole datagrams, or a stream in pieces.
class MemoryReader final : public SocketReader {
 public:
  explicit MemoryReader(bool datagrams) : datagrams_(datagrams) {}
  void arrive(std::span<const std::uint8_t> piece) {
    if (datagrams_)
      pending_.emplace_back(piece.begin(), piece.end());
    else
      stream_.insert(stream_.end(), piece.begin(), piece.end());
  }
  ConnectionResult<std::size_t> recv(std::span<std::uint8_t> buffer) override { return take(buffer, true); }
  ConnectionResult<std::size_t> peek(std::span<std::uint8_t> buffer) override { return take(buffer, false); }
  bool takes_whole_messages() const override { return datagrams_; }
  IoResult<> set_read_timeout(Timeout) override { return {}; }

 private:
  ConnectionResult<std::size_t> take(std::span<std::uint8_t> buffer, bool consume) {
    if (datagrams_) {
      if (pending_.empty()) return orvo::try_again<std::size_t>();
      const Bytes& d = pending_.front();
      const std::size_t n = std::min(d.size(), buffer.size());
      std::copy_n(d.begin(), n, buffer.begin());
      if (consume) pending_.pop_front();
      return n;
    }
    if (stream_.empty()) return orvo::try_again<std::size_t>();
    const std::size_t n = std::min(stream_.size(), buffer.size());
    std::copy_n(stream_.begin(), n, buffer.begin());
    if (consume) stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  bool datagrams_;
  std::deque<Bytes> pending_;
  std::deque<std::uint8_t> stream_;
};

class NullWriter final : public SocketWriter {
 public:
  orvo::Result<void> send(std::span<const std::uint8_t>) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool datagrams = (data[0] & 1) == 0;
  const std::size_t sizes[] = {19, 64, 1404, 1404};
  const std::size_t max_packet_size = sizes[(data[0] >> 1) & 3];
  auto reader = std::make_unique<MemoryReader>(datagrams);
  MemoryReader* peer = reader.get();
  StreamSocket socket(std::make_unique<NullWriter>(), std::move(reader), max_packet_size);
  std::vector<StreamReceiver<EmptyHeader>> receivers;
  for (std::uint16_t stream = 0; stream < 3; ++stream)
    receivers.push_back(socket.subscribe_to_stream<EmptyHeader>(stream, stream + 1));
  std::deque<ReceiverData<EmptyHeader>> held;

  std::size_t at = 1;
  bool open = true;
  while (open && at + 2 <= size) {
    const std::size_t length =
        std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    peer->arrive(std::span(data + at + 2, length));
    at += 2 + length;
    for (int step = 0; step < 10'000; ++step) {
      auto handled = socket.recv();
      if (!handled) {
        open = handled.error().is_try_again();  // Other: the connection would end here
        break;
      }
    }
    for (auto& receiver : receivers) {
      while (auto packet = receiver.recv(std::chrono::nanoseconds(0))) {
        auto [header, payload] = *packet->get();
        if (payload.size() > MAX_PACKET_DATA) __builtin_trap();
        held.push_back(std::move(*packet));
        if (held.size() > 2) held.pop_front();  // some packets stay held, so pools run dry
      }
    }
    // However the shards are numbered, the packet buffers stay within the socket's limit.
    if (socket.receive_buffer_bytes() > RECEIVE_BUFFER_LIMIT) __builtin_trap();
  }
  return 0;
}
