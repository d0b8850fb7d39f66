/*
 * Wraps a ContainedProcess so that its end is seen from the main thread. A timer calls check, as
 * do running, terminate and kill. check records the status once and stops the timer, and report
 * then posts the single handler to the event loop.
 */
#include "core/session/session_process.hpp"

#include <signal.h>

#include <QCoreApplication>

namespace kyv::launcher {

Result<std::shared_ptr<SessionProcess>> SessionProcess::start(const std::filesystem::path& program,
                                                              const std::vector<std::string>& arguments,
                                                              const orvo::StartOptions& options,
                                                              std::chrono::milliseconds pollInterval) {
  auto child = orvo::ContainedProcess::start(program, arguments, options);
  if (!child) return fail(QString::fromStdString(child.error().to_string()));
  // The constructor is private, so the object is built here with new rather than through
  // make_shared.
  return std::shared_ptr<SessionProcess>(new SessionProcess(std::move(*child), pollInterval));
}

SessionProcess::SessionProcess(orvo::ContainedProcess child, std::chrono::milliseconds pollInterval)
    : child_(std::move(child)) {
  poll_.setInterval(pollInterval);
  QObject::connect(&poll_, &QTimer::timeout, [this] { check(); });
  poll_.start();
}

bool SessionProcess::running() {
  check();
  return !status_;
}

void SessionProcess::terminate() {
  // No signal is sent once the program's end has been seen.
  if (running()) (void)child_.signal_program(SIGTERM);
}

void SessionProcess::kill() {
  if (running()) (void)child_.signal_program(SIGKILL);
}

bool SessionProcess::anythingRunning() {
  return child_.anything_running();
}

void SessionProcess::killEverything() {
  (void)child_.kill_all();
}

void SessionProcess::onTermination(TerminationHandler handler) {
  handler_ = std::move(handler);
  // A process that has already ended reports at once, still as a task of its own.
  if (status_) report();
}

void SessionProcess::check() {
  if (status_) return;
  const auto polled = child_.poll();
  // A poll that succeeded without a status means the program still runs.
  if (polled && !*polled) return;
  // A status that cannot be collected ends the watch as well: the process is not ours to wait for.
  status_ = polled ? (*polled)->code() : -1;
  poll_.stop();
  report();
}

void SessionProcess::report() {
  if (!handler_) return;
  // Its own task: the handler may drop the last reference to this object.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [handler = std::move(handler_), status = *status_] { handler(status); });
  // Cleared so that a later check or onTermination cannot call the handler a second time.
  handler_ = nullptr;
}

}  // namespace kyv::launcher
