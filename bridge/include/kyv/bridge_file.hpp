#pragma once

// Creating, opening, mapping and removing the bridge file. Creation is the streamer's (POSIX only);
// opening an existing file is the runtime's (Win32 under mingw-w64) and the tests' (POSIX).

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "kyv/bridge.hpp"

namespace kyv::bridge {

enum class OpenFailure {
  kMissing,    // cannot be opened
  kWrongSize,  // not exactly kFileSize bytes
  kMapFailed,
  kBadHeader,  // wrong magic or version
};

#ifndef _WIN32
enum class CreateStage {
  kOpen,     // the path exists (a link included) or cannot be created; nothing was touched
  kReserve,  // the file system cannot give the whole file; the new file was closed and removed
  kMap,      // likewise
};

struct CreateFailure {
  CreateStage stage;
  std::error_code error;
};

// What the stage does, for messages: "reserve space for", ...
const char* describe(CreateStage stage);
#endif

// One mapping of the whole file. Moving transfers it; destruction unmaps and closes without
// touching the file's contents or its path.
class BridgeFile {
 public:
#ifndef _WIN32
  // Exclusive create (never through a link), mode 0600, every block of it reserved, mapped and
  // initialised. A file that could not have all its blocks would take a writer down with SIGBUS at
  // its first store into a missing one, so it is refused instead. (A process that must see that
  // refusal under a file-size limit ignores SIGXFSZ.)
  static std::expected<BridgeFile, CreateFailure> create(const std::string& path);
#endif
  // Maps an existing bridge after checking its size, magic and version. On Windows `path` is in the
  // Windows form ("Z:\...") and passed to the ANSI file API unchanged.
  static std::expected<BridgeFile, OpenFailure> open(const std::string& path);

  BridgeFile(BridgeFile&& other) noexcept;
  BridgeFile& operator=(BridgeFile&& other) noexcept;
  BridgeFile(const BridgeFile&) = delete;
  BridgeFile& operator=(const BridgeFile&) = delete;
  ~BridgeFile();

  KyvBridge& bridge() const {
    return *bridge_;
  }
  const std::string& path() const {
    return path_;
  }

#ifndef _WIN32
  // The creator's last act: marks the bridge stopped (a reader that still maps it sees that),
  // unmaps, closes and removes the path, but only while the path still names the file it created:
  // another run's bridge created there meanwhile stays.
  void mark_stopped_and_remove();
#endif

 private:
  BridgeFile() = default;
  void close();

  KyvBridge* bridge_ = nullptr;
  std::string path_;
#ifdef _WIN32
  void* file_ = nullptr;
  void* mapping_ = nullptr;
#else
  int fd_ = -1;
  // The created file's identity (creator only), so removal takes no other file.
  bool created_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
#endif
};

}  // namespace kyv::bridge
