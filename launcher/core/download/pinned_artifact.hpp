#pragma once

// A pinned file: its name, HTTPS address, exact size and SHA-256 digest (pins.def holds every pin
// of the launcher), and the check of a file against it.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

// Every entry of pins.def.
enum class Pin {
#define KYV_DOWNLOAD(id, name, url, bytes, sha256) id,
#define KYV_GAME_FILE(id, path, bytes, sha256) id,
#define KYV_FONT_FILE(id, file, registry, bytes, sha256) id,
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE
};

struct PinnedArtifact {
  std::string name;
  QUrl url;
  std::int64_t bytes = 0;
  std::string sha256;

  // A size of at least 1 and a digest of 64 lower-case hexadecimal digits.
  bool pinned() const;
  // The file must be a regular file (not a link) of exactly `bytes` bytes whose SHA-256 is
  // `sha256`; read in pieces of 1 MiB, never whole. Fails with "Invalid download size: <name>.
  // Nothing was installed.", "Download verification failed: <name>. Nothing was installed.", the
  // file system's error, or, for an unpinned artifact, `unpinnedSentence`.
  Result<void> verify(const std::filesystem::path& file) const;
  // "Invalid download manifest. This build has no pinned size and digest for <name>.": what this
  // build cannot check, named, so that the sentence says which file and why.
  QString unpinnedSentence() const;

  // The downloads: PinnedArtifact::whisky(), ::libraries(), ... ::adb().
#define KYV_DOWNLOAD(id, name, url, bytes, sha256) static PinnedArtifact id();
#define KYV_GAME_FILE(id, path, bytes, sha256)
#define KYV_FONT_FILE(id, file, registry, bytes, sha256)
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE

  friend bool operator==(const PinnedArtifact&, const PinnedArtifact&) = default;
};

// The SHA-256 digest of a file's content as 64 lower-case hexadecimal digits, read in pieces of
// 1 MiB; a link is not followed.
Result<std::string> sha256OfFile(const std::filesystem::path& file);

// The pin of one entry as the table (or a test's override) gives it now. Game files are named by
// their path and carry the updater's address, font files by their file name with the Arial
// installer's address (the address is not used to check them).
PinnedArtifact pinnedArtifact(Pin pin);

// The game files that identify the release, in the table's order.
std::vector<PinnedArtifact> pinnedGameFiles();

struct PinnedFont {
  PinnedArtifact artifact;  // named by the file name ("arial.ttf")
  QString registryName;     // "Arial Bold"
};
// The four Arial files, in the table's order.
std::vector<PinnedFont> arialFonts();

// Tests pin their fixtures: the entry reads as given (the address only when one is given) for as
// long as the object lives. Two overrides of one entry end in the reverse order of their making.
class PinOverride {
 public:
  PinOverride(Pin pin, std::int64_t bytes, std::string sha256, std::optional<QUrl> url = std::nullopt);
  ~PinOverride();
  PinOverride(const PinOverride&) = delete;
  PinOverride& operator=(const PinOverride&) = delete;

 private:
  Pin pin_;
  std::optional<PinnedArtifact> previous_;
};

}  // namespace kyv::launcher
