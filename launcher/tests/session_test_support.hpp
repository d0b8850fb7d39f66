#pragma once

// What the tests of the VR session controller share: a usage recorder that keeps every call, bridge
// heads as the streamer writes them, the session lock tried from outside, processes and files.

#include <sys/types.h>

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/session/vr_session_state.hpp"
#include "core/usage/usage_event.hpp"

namespace kyv::launcher {

class DevelopmentConfiguration;
class InstallationLayout;

void PrintTo(const VRSessionState& state, std::ostream* out);

namespace testing {

// Every record() call, in order (the real queue would fold repeats into one file).
class RecordedUsage final : public UsageRecording {
 public:
  struct Entry {
    UsageEvent::Kind kind;
    QUuid session;
    QString errorCode;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  void record(UsageEvent::Kind kind, const QUuid& sessionID, const QString& errorCode) override {
    entries.push_back({kind, sessionID, errorCode});
  }
  // How many entries have this kind and code.
  int count(UsageEvent::Kind kind, const QString& errorCode = {}) const;

  std::vector<Entry> entries;
};

// The first 56 bytes of a bridge file: magic, version, flags and frame counters.
struct BridgeHeadBytes {
  bool connected = false;
  bool stopped = false;
  std::uint64_t written = 0;
  std::uint64_t encoded = 0;
  std::uint32_t magic = 0;  // 0: the bridge's own
  std::string bytes() const;
};

// The `flock -n <file> true` of the session lock: 0 when the lock was free.
int tryLock(const std::filesystem::path& lockFile);

// Whether a process with this id exists (a zombie counts as gone).
bool processAlive(pid_t pid);

// The lines of a text file.
std::vector<std::string> lines(const std::filesystem::path& file);

// The files a session checks for, laid out with `standIn` as Wine and as the streamer: the game, a
// registry, the runtime on drive C and in the Engine folder, the graphics DLLs, the engine library
// and the session folder.
void layOutStandInInstallation(const InstallationLayout& layout,
                               const DevelopmentConfiguration& configuration,
                               const std::filesystem::path& standIn);

// The Normal-hair environment of the regular `configuration` as its preparation leaves it, with
// `standIn` as its wine64: the renderer's DLLs, a registry, the runtime on drive C, the marker.
void layOutStandInNormalHair(const DevelopmentConfiguration& configuration,
                             const std::filesystem::path& standIn);

}  // namespace testing
}  // namespace kyv::launcher
