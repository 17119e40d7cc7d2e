// Test support: a file-system seam that forwards every call to POSIX, counts
// the calls, and fails the ones a test asks for: writes after a byte budget
// (a full disk: the write that crosses it is cut short, the next one fails
// with ENOSPC), reads, opens, truncations, and the n-th call of one kind
// (open, read, write, truncate, sync, rename) with an error number; or,
// PathFaultFileSys, the calls on one file only. ScopedFileSys installs a
// seam for one scope and puts the previous one back.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/fsys.h"

namespace melka {

class TestFileSys : public FileSys {
 public:
  static constexpr long long kUnlimited = -1;

  long long writeBudget = kUnlimited;  // bytes that writes may still put down
  int readErrno = 0;                   // nonzero: every read fails with it
  int openErrno = 0;                   // nonzero: every open fails with it
  int truncateErrno = 0;               // nonzero: every truncation fails with it

  // The failAt-th call of the kind failCall fails with failErrno; failed
  // says whether it came.
  enum Call { kNoCall, kOpenCall, kReadCall, kWriteCall, kTruncateCall, kSyncCall, kRenameCall };
  Call failCall = kNoCall;
  int failAt = 0;
  int failErrno = 0;
  bool failed = false;

  int opens = 0;
  int reads = 0;
  int writes = 0;
  int seeks = 0;
  int truncates = 0;
  int closes = 0;
  int syncs = 0;
  int renames = 0;
  std::vector<size_t> writeSizes;  // the size asked of every write, in order

  int Open(const char* path, int flags, mode_t mode) override {
    ++opens;
    if (openErrno != 0) return Fail(openErrno);
    if (FailsNow(kOpenCall, opens)) return -1;
    return FileSys::Open(path, flags, mode);
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    ++reads;
    if (readErrno != 0) return Fail(readErrno);
    if (FailsNow(kReadCall, reads)) return -1;
    return FileSys::Read(fd, buf, n);
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    ++writes;
    writeSizes.push_back(n);
    if (FailsNow(kWriteCall, writes)) return -1;
    if (writeBudget != kUnlimited) {
      if (writeBudget == 0) return Fail(ENOSPC);
      if (static_cast<long long>(n) > writeBudget) n = static_cast<size_t>(writeBudget);
    }
    const ssize_t r = FileSys::Write(fd, buf, n);
    if (r > 0 && writeBudget != kUnlimited) writeBudget -= r;
    return r;
  }
  off_t Seek(int fd, off_t offset, int whence) override {
    ++seeks;
    return FileSys::Seek(fd, offset, whence);
  }
  int Truncate(int fd, off_t length) override {
    ++truncates;
    if (truncateErrno != 0) return Fail(truncateErrno);
    if (FailsNow(kTruncateCall, truncates)) return -1;
    return FileSys::Truncate(fd, length);
  }
  int Sync(int fd) override {
    ++syncs;
    if (FailsNow(kSyncCall, syncs)) return -1;
    return FileSys::Sync(fd);
  }
  int Rename(const char* from, const char* to) override {
    ++renames;
    if (FailsNow(kRenameCall, renames)) return -1;
    return FileSys::Rename(from, to);
  }
  int Close(int fd) override {
    ++closes;
    return FileSys::Close(fd);
  }

 private:
  bool FailsNow(Call call, int count) {
    if (call != failCall || count != failAt) return false;
    failed = true;
    errno = failErrno;
    return true;
  }
  static int Fail(int err) {
    errno = err;
    return -1;
  }
};

// Fails the calls on one file only, named by its host path as the file
// layer opens it: its opens with openErrno, reads and writes on the
// descriptors opened under that path with readErrno and writeErrno (0: not
// failed). Every other file works as usual.
class PathFaultFileSys : public FileSys {
 public:
  explicit PathFaultFileSys(std::string path) : path_(std::move(path)) {}
  int openErrno = 0, readErrno = 0, writeErrno = 0;

  int Open(const char* path, int flags, mode_t mode) override {
    if (path_ != path) return FileSys::Open(path, flags, mode);
    if (openErrno != 0) return Fail(openErrno);
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    if (readErrno != 0 && Ours(fd)) return Fail(readErrno);
    return FileSys::Read(fd, buf, n);
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    if (writeErrno != 0 && Ours(fd)) return Fail(writeErrno);
    return FileSys::Write(fd, buf, n);
  }
  int Close(int fd) override {
    std::erase(fds_, fd);
    return FileSys::Close(fd);
  }

 private:
  bool Ours(int fd) const { return std::find(fds_.begin(), fds_.end(), fd) != fds_.end(); }
  static int Fail(int err) {
    errno = err;
    return -1;
  }
  std::string path_;
  std::vector<int> fds_;
};

class ScopedFileSys {
 public:
  explicit ScopedFileSys(FileSys* fs) : previous_(&CurrentFileSys()) { InstallFileSys(fs); }
  ~ScopedFileSys() { InstallFileSys(previous_); }
  ScopedFileSys(const ScopedFileSys&) = delete;
  ScopedFileSys& operator=(const ScopedFileSys&) = delete;

 private:
  FileSys* previous_;
};

}  // namespace melka
