#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kyv/bridge_file.hpp"

namespace kyv::bridge {

namespace {

std::error_code error_of(int number) {
  return {number, std::generic_category()};
}

// Removes `path` only while it names the file of that device and inode.
void unlink_if_same(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (info.st_dev == device && info.st_ino == inode) ::unlink(path.c_str());
}

}  // namespace

const char* describe(CreateStage stage) {
  switch (stage) {
    case CreateStage::kOpen:
      return "create";
    case CreateStage::kReserve:
      return "reserve space for";
    case CreateStage::kMap:
      return "map";
  }
  return "create";
}

std::expected<BridgeFile, CreateFailure> BridgeFile::create(const std::string& path) {
  // O_EXCL refuses any existing name, a dangling link included; O_NOFOLLOW says so twice.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CreateFailure{CreateStage::kOpen, error_of(errno)});
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Without its identity the file could not be told from another one later: remove it now.
    const auto error = error_of(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(CreateFailure{CreateStage::kOpen, error});
  }

  auto undo = [&](CreateStage stage, int number) {
    ::close(fd);
    unlink_if_same(path, info.st_dev, info.st_ino);
    return std::unexpected(CreateFailure{stage, error_of(number)});
  };
  // The umask must not loosen or tighten the file's mode: the runtime needs read-write, nobody else.
  if (::fchmod(fd, 0600) != 0) return undo(CreateStage::kOpen, errno);
  if (const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(kFileSize)); failed != 0) {
    return undo(CreateStage::kReserve, failed);
  }
  void* data = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return undo(CreateStage::kMap, errno);

  BridgeFile file;
  file.fd_ = fd;
  file.bridge_ = static_cast<KyvBridge*>(data);
  file.path_ = path;
  file.created_ = true;
  file.device_ = info.st_dev;
  file.inode_ = info.st_ino;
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
      fd_(std::exchange(other.fd_, -1)),
      created_(std::exchange(other.created_, false)),
      device_(other.device_),
      inode_(other.inode_) {}

BridgeFile& BridgeFile::operator=(BridgeFile&& other) noexcept {
  if (this != &other) {
    close();
    bridge_ = std::exchange(other.bridge_, nullptr);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    created_ = std::exchange(other.created_, false);
    device_ = other.device_;
    inode_ = other.inode_;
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
  // A reader's file (opened, not created) is never ours to remove.
  if (created_) unlink_if_same(path_, device_, inode_);
}

}  // namespace kyv::bridge
