#pragma once

// A setup command's two outputs on their way into its log file: a pipe that a thread of its own
// reads, so that the launcher's event loop never waits on the output and a command that writes
// without end costs bounded memory and disk. The file receives the first `kHeadBytes` of the
// output; past that, only the last `kKeptTailBytes` are kept in memory and written, after a line
// telling how much was left out, when the output ends. The last bytes received are at hand at any
// time for the live view.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

class CommandLog {
 public:
  static constexpr std::uint64_t kHeadBytes = 15u << 20;
  static constexpr std::size_t kKeptTailBytes = 1u << 20;

  // Opens the log (0600, never through a link): emptied, or with `append` kept and continued (the
  // output of this command then begins at `start()`), and starts the reader.
  static Result<std::unique_ptr<CommandLog>> open(const std::filesystem::path& path, bool append);
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // The pipe's end for the program; closed here once the program has it (`programStarted`).
  int programOutput() const { return programEnd_; }
  void programStarted();

  // Where this command's output begins in the file.
  std::uint64_t start() const { return start_; }
  // The last `count` bytes of the output so far (fewer when fewer came).
  std::string lastBytes(std::size_t count) const;

  // Blocks (a worker thread) until every writer has closed the pipe and all of it is in the file,
  // at most `limit`; what comes later is not waited for. The first write error of the file, if any.
  Result<void> finish(std::chrono::milliseconds limit);

 private:
  CommandLog(std::filesystem::path path, int file, int readEnd, int programEnd, int stopEnd, int stopSignal,
             std::uint64_t start);
  void read();
  void writeToFile(const char* data, std::size_t size);

  std::filesystem::path path_;
  int file_;
  int readEnd_;
  int programEnd_;
  // The reader also watches this pipe: a byte (or its closing) stops it.
  int stopEnd_;
  int stopSignal_;
  std::uint64_t start_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string tail_;            // the output's last bytes, at most 2 × kKeptTailBytes
  std::uint64_t received_ = 0;  // bytes of this command's output
  bool ended_ = false;
  std::optional<std::error_code> writeError_;
  std::thread reader_;
};

}  // namespace kyv::launcher
