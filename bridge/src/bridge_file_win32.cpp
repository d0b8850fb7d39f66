/*
 * Opens an existing bridge file on Windows and maps it read-write into this process, then unmaps
 * it on close, move-assignment or destruction. open runs its checks in a fixed order: open the
 * file, check its size, create the mapping, map a view, validate the header. Each failure returns
 * its own OpenFailure and first closes whatever was already acquired, in reverse order. The view
 * pointer, the mapping handle and the file handle travel together with the object, and a
 * moved-from object holds nulls.
 */
#include <windows.h>

#include <utility>

#include "kyv/bridge_file.hpp"

namespace kyv::bridge {

std::expected<BridgeFile, OpenFailure> BridgeFile::open(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  // Any CreateFileA failure is reported as kMissing, not only an absent file.
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(OpenFailure::kMissing);
  LARGE_INTEGER size{};
  // A file of any other size, or one whose size cannot be read, is refused before mapping, so the
  // view requested below is never larger than the file.
  if (!::GetFileSizeEx(file, &size) || static_cast<unsigned long long>(size.QuadPart) != kFileSize) {
    ::CloseHandle(file);
    return std::unexpected(OpenFailure::kWrongSize);
  }
  // Sizes 0, 0 map the whole file, which the check above has fixed at kFileSize.
  HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (mapping == nullptr) {
    ::CloseHandle(file);
    return std::unexpected(OpenFailure::kMapFailed);
  }
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kFileSize);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    ::CloseHandle(file);
    return std::unexpected(OpenFailure::kMapFailed);
  }
  // The header can only be read once it is mapped, so this check comes last and must undo all
  // three acquisitions.
  if (!is_valid_bridge(view, kFileSize)) {
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    ::CloseHandle(file);
    return std::unexpected(OpenFailure::kBadHeader);
  }
  // The fields are filled only after every check passed, so a returned BridgeFile always holds a
  // valid view and both handles.
  BridgeFile bridge;
  bridge.bridge_ = static_cast<KyvBridge*>(view);
  bridge.path_ = path;
  bridge.file_ = file;
  bridge.mapping_ = mapping;
  return bridge;
}

// The source is left with null handles, so its destructor's close releases nothing the new object
// now owns.
BridgeFile::BridgeFile(BridgeFile&& other) noexcept
    : bridge_(std::exchange(other.bridge_, nullptr)),
      path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

BridgeFile& BridgeFile::operator=(BridgeFile&& other) noexcept {
  if (this != &other) {
    // This object's own mapping is released before it takes the other's; the self check above
    // keeps close from freeing the handles about to be read back.
    close();
    bridge_ = std::exchange(other.bridge_, nullptr);
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

BridgeFile::~BridgeFile() {
  close();
}

void BridgeFile::close() {
  // Releases in reverse of open (view, mapping, file), and the nulling below makes a second close
  // do nothing.
  if (bridge_ != nullptr) ::UnmapViewOfFile(bridge_);
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  if (file_ != nullptr) ::CloseHandle(file_);
  bridge_ = nullptr;
  mapping_ = nullptr;
  file_ = nullptr;
}

}  // namespace kyv::bridge
