/*
 * Holds the build's pinned files, each a name, address, size and SHA-256 digest, and checks files
 * on disk against them. pins.def is expanded into three tables: all entries, the game files, and
 * the fonts with their registry text. pinnedArtifact looks in a mutex-guarded override map first,
 * then the table, filling an empty address from another pin. PinOverride installs entries in that
 * map and restores them. verify measures a file without following links, then hashes the same
 * descriptor it measured.
 */
#include "core/download/pinned_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <array>
#include <map>
#include <mutex>

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

struct Entry {
  const char* name;
  const char* url;  // empty: the address of another entry
  std::int64_t bytes;
  const char* sha256;
};

constexpr Entry kTable[] = {
#define KYV_DOWNLOAD(id, name, url, bytes, sha256) {name, url, bytes, sha256},
#define KYV_GAME_FILE(id, path, bytes, sha256) {path, "", bytes, sha256},
#define KYV_FONT_FILE(id, file, registry, bytes, sha256) {file, "", bytes, sha256},
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE
};

constexpr Pin kGameFiles[] = {
#define KYV_DOWNLOAD(id, name, url, bytes, sha256)
#define KYV_GAME_FILE(id, path, bytes, sha256) Pin::id,
#define KYV_FONT_FILE(id, file, registry, bytes, sha256)
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE
};

struct FontEntry {
  Pin pin;
  const char* registry;
};
constexpr FontEntry kFonts[] = {
#define KYV_DOWNLOAD(id, name, url, bytes, sha256)
#define KYV_GAME_FILE(id, path, bytes, sha256)
#define KYV_FONT_FILE(id, file, registry, bytes, sha256) {Pin::id, registry},
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE
};

constexpr std::size_t kReadPiece = 1u << 20;

std::mutex overrides_mutex;
std::map<Pin, PinnedArtifact> overrides;

std::optional<PinnedArtifact> overrideOf(Pin pin) {
  std::lock_guard lock(overrides_mutex);
  const auto it = overrides.find(pin);
  if (it == overrides.end()) return std::nullopt;
  return it->second;
}

PinnedArtifact fromTable(Pin pin) {
  // Indexes by the Pin's numeric value, so each pin's value must equal its row in pins.def, the
  // order every expansion here follows.
  const Entry& entry = kTable[static_cast<std::size_t>(pin)];
  return {entry.name, QUrl(QString::fromUtf8(entry.url)), entry.bytes, entry.sha256};
}

// Only lowercase digits and letters pass, matching the lowercase hex that the digest comparison in
// verify produces.
bool lowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// For example, "Invalid download size: " with "x.bin" gives "Invalid download size: x.bin. Nothing
// was installed."
QString sentence(const char* start, const std::string& name) {
  return QString::fromUtf8(start) + QString::fromStdString(name) + QStringLiteral(". Nothing was installed.");
}

// Read from where the descriptor stands to the end in pieces of 1 MiB, never whole.
Result<std::string> sha256OfOpenFile(int fd, const fs::path& file) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> piece(kReadPiece);
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than failing the digest.
      if (errno == EINTR) continue;
      return fail(LauncherError::system({errno, std::generic_category()}, "read", file));
    }
    if (n == 0) break;
    hash.addData(QByteArrayView(piece.data(), n));
  }
  return hash.result().toHex().toStdString();
}

}  // namespace

bool PinnedArtifact::pinned() const {
  // Needs a size of at least one byte and exactly 64 lowercase hex characters; an uppercase digest
  // counts as unpinned.
  return bytes >= 1 && sha256.size() == 64 && lowerHex(sha256);
}

Result<void> PinnedArtifact::verify(const fs::path& file) const {
  if (!pinned()) return fail(unpinnedSentence());
  const QString wrongSize = sentence("Invalid download size: ", name);
  struct stat info {};
  // lstat does not follow links, so a symbolic link is not a regular file here and fails as a
  // wrong size.
  if (::lstat(file.c_str(), &info) != 0)
    return fail(LauncherError::system({errno, std::generic_category()}, "inspect", file));
  if (!S_ISREG(info.st_mode) || info.st_size != bytes) return fail(wrongSize);

  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::system({errno, std::generic_category()}, "read", file));
  // What was opened is what was measured: a file swapped meanwhile fails the size check.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != bytes) {
    ::close(fd);
    return fail(wrongSize);
  }
  const auto digest = sha256OfOpenFile(fd, file);
  ::close(fd);
  if (!digest) return fail(digest.error());
  // Compared as text: the computed digest is lowercase hex, the same form that pinned() demands.
  if (*digest != sha256) return fail(sentence("Download verification failed: ", name));
  return {};
}

QString PinnedArtifact::unpinnedSentence() const {
  return QStringLiteral("Invalid download manifest. This build has no pinned size and digest for %1.")
      .arg(QString::fromStdString(name));
}

Result<std::string> sha256OfFile(const fs::path& file) {
  // Unlike verify, there is no size or file-type check: any file that opens without following a
  // final link is hashed whole.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::system({errno, std::generic_category()}, "read", file));
  auto digest = sha256OfOpenFile(fd, file);
  ::close(fd);
  return digest;
}

PinnedArtifact pinnedArtifact(Pin pin) {
  if (auto overridden = overrideOf(pin)) return *overridden;
  PinnedArtifact artifact = fromTable(pin);
  // Game files take Pin::updater's address and every other entry without one takes Pin::arial's;
  // both are looked up through pinnedArtifact, so an override of that pin applies too.
  if (artifact.url.isEmpty()) {
    const bool gameFile =
        std::find(std::begin(kGameFiles), std::end(kGameFiles), pin) != std::end(kGameFiles);
    artifact.url = pinnedArtifact(gameFile ? Pin::updater : Pin::arial).url;
  }
  return artifact;
}

std::vector<PinnedArtifact> pinnedGameFiles() {
  std::vector<PinnedArtifact> files;
  for (const Pin pin : kGameFiles) files.push_back(pinnedArtifact(pin));
  return files;
}

std::vector<PinnedFont> arialFonts() {
  std::vector<PinnedFont> fonts;
  for (const auto& font : kFonts)
    fonts.push_back({pinnedArtifact(font.pin), QString::fromUtf8(font.registry)});
  return fonts;
}

// Generates one static accessor per download entry of pins.def, each going through pinnedArtifact
// and so seeing overrides.
#define KYV_DOWNLOAD(id, name, url, bytes, sha256) \
  PinnedArtifact PinnedArtifact::id() {            \
    return pinnedArtifact(Pin::id);                \
  }
#define KYV_GAME_FILE(id, path, bytes, sha256)
#define KYV_FONT_FILE(id, file, registry, bytes, sha256)
#include "core/download/pins.def"
#undef KYV_DOWNLOAD
#undef KYV_GAME_FILE
#undef KYV_FONT_FILE

PinOverride::PinOverride(Pin pin, std::int64_t bytes, std::string sha256, std::optional<QUrl> url)
    : pin_(pin) {
  // Read before locking, because pinnedArtifact takes the same non-recursive mutex through
  // overrideOf; starting from the current value lets one override stack on an earlier one.
  PinnedArtifact artifact = pinnedArtifact(pin);
  artifact.bytes = bytes;
  artifact.sha256 = std::move(sha256);
  if (url) artifact.url = *url;
  std::lock_guard lock(overrides_mutex);
  // Any earlier override is saved for the destructor to restore, so nested overrides unwind
  // correctly only when destroyed in reverse order.
  if (const auto it = overrides.find(pin); it != overrides.end()) previous_ = it->second;
  overrides[pin] = std::move(artifact);
}

PinOverride::~PinOverride() {
  std::lock_guard lock(overrides_mutex);
  if (previous_) {
    overrides[pin_] = *previous_;
  } else {
    overrides.erase(pin_);
  }
}

}  // namespace kyv::launcher
