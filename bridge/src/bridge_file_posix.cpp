#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kyv/bridge_file.hpp"

namespace kyv::bridge {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<BridgeFile, CreateFailure> BridgeFile::create(const std::string& path) {
  // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CreateFailure{CreateStage::kOpen, last_error()});

  auto undo = [&](CreateStage stage) {
    const auto error = last_error();
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(CreateFailure{stage, error});
  };
  // The umask must not loosen or tighten the file's mode: the runtime needs read-write, nobody else.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) {
    return undo(CreateStage::kSize);
  }
  void* data = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return undo(CreateStage::kMap);

  BridgeFile file;
  file.fd_ = fd;
  file.bridge_ = static_cast<KyvBridge*>(data);
  file.path_ = path;
  // The file is new, so its pixel areas already read as zero; only the headers are written.
  initialise_header(*file.bridge_);
  return file;
}

std::expected<BridgeFile, OpenFailure> BridgeFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenFailure::kMissing);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != kFileSize) {
    ::close(fd);
    return std::unexpected(OpenFailure::kWrongSize);
  }
  void* data = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    return std::unexpected(OpenFailure::kMapFailed);
  }
  if (!is_valid_bridge(data, kFileSize)) {
    ::munmap(data, kFileSize);
    ::close(fd);
    return std::unexpected(OpenFailure::kBadHeader);
  }
  BridgeFile file;
  file.fd_ = fd;
  file.bridge_ = static_cast<KyvBridge*>(data);
  file.path_ = path;
  return file;
}

BridgeFile::BridgeFile(BridgeFile&& other) noexcept
    : bridge_(std::exchange(other.bridge_, nullptr)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)) {}

BridgeFile& BridgeFile::operator=(BridgeFile&& other) noexcept {
  if (this != &other) {
    close();
    bridge_ = std::exchange(other.bridge_, nullptr);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

BridgeFile::~BridgeFile() {
  close();
}

void BridgeFile::close() {
  if (bridge_ != nullptr) ::munmap(bridge_, kFileSize);
  if (fd_ >= 0) ::close(fd_);
  bridge_ = nullptr;
  fd_ = -1;
}

void BridgeFile::mark_stopped_and_remove() {
  if (bridge_ == nullptr) return;
  atomic(bridge_->stopped).store(1, std::memory_order_seq_cst);
  close();
  ::unlink(path_.c_str());
}

}  // namespace kyv::bridge
