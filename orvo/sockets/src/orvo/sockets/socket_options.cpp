/*
 * Wraps getsockopt and setsockopt for the engine's socket settings. Integer options are read
 * through one helper that turns a failed call into the thread's last error. Buffer sizes are
 * requested send first, then receive. The sizes before and after are read back only when info
 * logging is on, so those extra system calls are otherwise skipped. DSCP marking goes out as the
 * shifted type-of-service byte, and a read time-out is converted from nanoseconds to a timeval.
 */
#include "orvo/sockets/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "orvo/common/log.hpp"
#include "orvo/sockets/fd.hpp"

namespace orvo_sockets {

namespace {

// Reads an int-valued option. The length passed in is the size of an int, so only options the
// system stores as an int fit here.
std::expected<int, std::error_code> get_int_option(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return std::unexpected(last_error());
  return value;
}

// Sets one buffer size; returns the error to report with `label`, or nothing.
orvo::Result<void> request_buffer(int fd, int name, std::uint32_t size, std::string_view label, bool info) {
  const int value = static_cast<int>(size);  // all 32 bits set arrive as -1, as the system expects
  if (::setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) != 0) {
    const std::error_code e = last_error();
    orvo::log::info(SOCKETS_TARGET, "Error setting socket {} buffer: {}", label, e.message());
    return {};
  }
  // Reads back the size the system now reports, and that reported value is what gets logged rather
  // than the request.
  if (info) {
    auto now = get_int_option(fd, SOL_SOCKET, name);
    if (!now) return std::unexpected(orvo::Error(now.error()));
    orvo::log::info(SOCKETS_TARGET, "Set socket {} buffer succeeded: {}", label, *now);
  }
  return {};
}

}  // namespace

orvo::Result<void> set_socket_buffers(int fd, BufferSizeRequest send, BufferSizeRequest recv) {
  // Checked once, so both buffer requests agree on whether to read back and log.
  const bool info = orvo::log::enabled(orvo::log::Level::Info);
  if (info) {
    auto send_now = get_int_option(fd, SOL_SOCKET, SO_SNDBUF);
    if (!send_now) return std::unexpected(orvo::Error(send_now.error()));
    auto recv_now = get_int_option(fd, SOL_SOCKET, SO_RCVBUF);
    if (!recv_now) return std::unexpected(orvo::Error(recv_now.error()));
    orvo::log::info(SOCKETS_TARGET, "Initial socket buffer size: send: {}B, recv: {}B", *send_now, *recv_now);
  }
  // The receive request is reached even when the send size was refused, because request_buffer
  // returns success then; only a failed read-back stops it.
  if (send) {
    if (auto r = request_buffer(fd, SO_SNDBUF, *send, "send", info); !r) return r;
  }
  if (recv) {
    if (auto r = request_buffer(fd, SO_RCVBUF, *recv, "recv", info); !r) return r;
  }
  return {};
}

void set_dscp(int fd, std::optional<std::uint8_t> dscp) {
  if (!dscp) return;
  // For example, expedited forwarding 46 becomes 46 << 2 = 184.
  const int tos = type_of_service(*dscp);
  (void)::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

std::expected<std::uint8_t, std::error_code> type_of_service_of(int fd) {
  auto tos = get_int_option(fd, IPPROTO_IP, IP_TOS);
  if (!tos) return std::unexpected(tos.error());
  // Only the low 8 bits of the option value are kept.
  return static_cast<std::uint8_t>(*tos);
}

std::expected<void, std::error_code> set_read_timeout(int fd, std::chrono::nanoseconds timeout) {
  using namespace std::chrono;
  // A zero timeval would mean "no time-out at all".
  const auto micros = std::max(duration_cast<microseconds>(timeout), microseconds(1));
  timeval tv{};
  // Splits into whole seconds and the remaining microseconds: 1.5 s gives tv_sec 1 and tv_usec
  // 500000. Both 0 ns and 500 ns, which truncates to 0 µs, become 1 µs.
  tv.tv_sec = static_cast<time_t>(duration_cast<seconds>(micros).count());
  tv.tv_usec = static_cast<suseconds_t>((micros - duration_cast<seconds>(micros)).count());
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace orvo_sockets
