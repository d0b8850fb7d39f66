/*
 * Turns SIGTERM and SIGINT into a call of the request function on the object's thread, using one
 * socket pair. The signal handler only writes a byte into one end. A QSocketNotifier watching the
 * other end drains it and runs the request. If the pair cannot be made, no handler is installed
 * and both signals keep their default action.
 */
#include "app/termination_signals.hpp"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kyv::launcher {

namespace {

// The handler only writes a byte: all it may do in a signal's context.
int wakeFds[2] = {-1, -1};

void onSignal(int) {
  // errno is saved and restored so the interrupted code never sees a value changed by write.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wakeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) {
    qWarning("Quit requests from the system cannot be taken: %s", std::strerror(errno));
    return;
  }
  notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    // That end is non-blocking, so the loop stops once it is empty; signals that arrive close
    // together end in one request.
    while (::read(wakeFds[1], bytes, sizeof bytes) > 0) {
    }
    request_();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::close(wakeFds[0]);
  ::close(wakeFds[1]);
  wakeFds[0] = wakeFds[1] = -1;
}

}  // namespace kyv::launcher
