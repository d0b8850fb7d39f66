/*
 * Copies a command's output pipe into its log file on a reader thread of its own. open() creates
 * the file, the output pipe whose write end goes to the program, and a stop pipe, and the
 * constructor starts read() last. The reader writes the first kHeadBytes to the file as they
 * arrive and keeps a rolling tail under mutex_ for lastBytes(). When the output ends or the stop
 * pipe fires, it writes the unwritten tail, sets ended_ and wakes finish(). The destructor ends
 * and joins the reader whether or not finish() was called.
 */
#include "core/installation/command_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/base/files.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
  // Taken at once, since the close() calls in open() may change errno before the error is built.
  return {errno, std::generic_category()};
}

}  // namespace

Result<std::unique_ptr<CommandLog>> CommandLog::open(const fs::path& path, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int file = ::open(path.c_str(), flags, 0600);
  if (file < 0) return fail(LauncherError::system(lastError(), "create", path));
  // For an appended 300-byte file, start() is 300.
  const off_t start = append ? ::lseek(file, 0, SEEK_END) : 0;
  int output[2];
  int stop[2];
  if (start < 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    const auto error = lastError();
    ::close(file);
    return fail(LauncherError::system(error, "create", path));
  }
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    const auto error = lastError();
    for (int fd : {file, output[0], output[1]}) ::close(fd);
    return fail(LauncherError::system(error, "create", path));
  }
  return std::unique_ptr<CommandLog>(
      new CommandLog(path, file, output[0], output[1], stop[0], stop[1], static_cast<std::uint64_t>(start)));
}

CommandLog::CommandLog(fs::path path, int file, int readEnd, int programEnd, int stopEnd, int stopSignal,
                       std::uint64_t start)
    : path_(std::move(path)),
      file_(file),
      readEnd_(readEnd),
      programEnd_(programEnd),
      stopEnd_(stopEnd),
      stopSignal_(stopSignal),
      start_(start),
      reader_([this] { read(); }) {}

CommandLog::~CommandLog() {
  // With the program's end and the stop signal both closed, the reader ends even while some writer
  // keeps the pipe open, so join() can't hang.
  programStarted();
  if (stopSignal_ >= 0) ::close(stopSignal_);
  reader_.join();
  for (int fd : {file_, readEnd_, stopEnd_}) ::close(fd);
}

void CommandLog::programStarted() {
  if (programEnd_ >= 0) ::close(programEnd_);
  programEnd_ = -1;
}

std::string CommandLog::lastBytes(std::size_t count) const {
  std::lock_guard lock(mutex_);
  return tail_.size() <= count ? tail_ : tail_.substr(tail_.size() - count);
}

Result<void> CommandLog::finish(std::chrono::milliseconds limit) {
  programStarted();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return ended_; })) {
    // A writer that outlived its command (out of reach of the keeper) keeps the pipe open: the log
    // ends here.
    lock.unlock();
    if (stopSignal_ >= 0) ::close(stopSignal_);
    stopSignal_ = -1;
    lock.lock();
    changed_.wait(lock, [this] { return ended_; });
  }
  if (writeError_) return fail(LauncherError::system(*writeError_, "write", path_));
  return {};
}

void CommandLog::writeToFile(const char* data, std::size_t size) {
  // Only the first failure is kept; every later write is skipped, so finish() reports that one
  // error.
  if (!writeError_ && !writeAll(file_, data, size)) writeError_ = lastError();
}

void CommandLog::read() {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t written = 0;  // of this command's output, into the file
  for (;;) {
    pollfd fds[2] = {{readEnd_, POLLIN, 0}, {stopEnd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop byte or a hang-up ends reading even if output is still pending.
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(readEnd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto size = static_cast<std::size_t>(n);
    {
      // Before the file: what the file holds, the live view has too.
      std::lock_guard lock(mutex_);
      received_ += size;
      tail_.append(buffer.data(), size);
      // Dropped in large steps, so that the copy costs little per byte.
      if (tail_.size() > 2 * kKeptTailBytes) tail_.erase(0, tail_.size() - kKeptTailBytes);
    }
    if (written < kHeadBytes) {
      const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes - written));
      writeToFile(buffer.data(), head);
      written += head;
    }
  }
  std::lock_guard lock(mutex_);
  if (received_ > written) {
    // Example: 20 MiB received, 15 MiB written, tail_ 1.5 MiB: unwritten is 5 MiB, kept is 1 MiB,
    // and the note reports 4194304 bytes. With 15.5 MiB received, kept equals unwritten and no
    // note is written.
    const std::uint64_t unwritten = received_ - written;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(
        {unwritten, static_cast<std::uint64_t>(kKeptTailBytes), static_cast<std::uint64_t>(tail_.size())}));
    const std::string note =
        "\n[" + std::to_string(unwritten - kept) + " bytes of output were left out of this log]\n";
    if (unwritten > kept) writeToFile(note.data(), note.size());
    writeToFile(tail_.data() + tail_.size() - kept, kept);
  }
  ended_ = true;
  changed_.notify_all();
}

}  // namespace kyv::launcher
