// Test support: a file-system seam that forwards every call to POSIX, counts
// the calls, and fails the ones a test asks for: writes after a byte budget
// (a full disk: the write that crosses it is cut short, the next one fails
// with ENOSPC; gathered writes and kernel-side copies count against it too),
// reads, opens, truncations, kernel-side copies refused as by a system that
// cannot do them (copyErrno, sendErrno), and the n-th call of one kind
// (open, read, write, truncate, sync, rename) with an error number; or,
// PathFaultFileSys, the calls on one file only. ScopedFileSys installs a
// seam for one scope and puts the previous one back.
#pragma once

#include <fcntl.h>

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
  int writeErrno = 0;                  // nonzero: every write and writev fails with it
  size_t gatherCap = 0;                // nonzero: a writev takes at most this many bytes
  int openErrno = 0;                   // nonzero: every open fails with it
  int truncateErrno = 0;               // nonzero: every truncation fails with it
  int copyErrno = 0;                   // nonzero: every copy_file_range fails with it
  int sendErrno = 0;                   // nonzero: every sendfile fails with it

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
  int closes = 0;  // of descriptors that Open gave while this seam was installed
  int syncs = 0;
  int renames = 0;
  int gathered = 0;     // writev calls
  int rangeCopies = 0;  // copy_file_range calls
  int sends = 0;        // sendfile calls
  std::vector<size_t> writeSizes;  // the size asked of every write, in order

  int Open(const char* path, int flags, mode_t mode) override {
    ++opens;
    if (openErrno != 0) return Fail(openErrno);
    if (FailsNow(kOpenCall, opens)) return -1;
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0) opened_.push_back(fd);
    return fd;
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
    if (writeErrno != 0) return Fail(writeErrno);
    if (writeBudget != kUnlimited) {
      if (writeBudget == 0) return Fail(ENOSPC);
      if (static_cast<long long>(n) > writeBudget) n = static_cast<size_t>(writeBudget);
    }
    const ssize_t r = FileSys::Write(fd, buf, n);
    if (r > 0 && writeBudget != kUnlimited) writeBudget -= r;
    return r;
  }
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    ++gathered;
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    writeSizes.push_back(total);
    if (writeErrno != 0) return Fail(writeErrno);
    if (writeBudget == kUnlimited && gatherCap == 0) return FileSys::WriteV(fd, pieces, count);
    if (writeBudget == 0) return Fail(ENOSPC);
    // The call that crosses the budget (or the cap) is cut short at it.
    std::vector<struct iovec> cut;
    size_t room = writeBudget == kUnlimited ? total : static_cast<size_t>(writeBudget);
    if (gatherCap != 0 && gatherCap < room) room = gatherCap;
    for (int i = 0; i < count && room > 0; ++i) {
      cut.push_back(pieces[i]);
      if (cut.back().iov_len > room) cut.back().iov_len = room;
      room -= cut.back().iov_len;
    }
    const ssize_t r = FileSys::WriteV(fd, cut.data(), static_cast<int>(cut.size()));
    Spent(r);
    return r;
  }
  ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) override {
    ++rangeCopies;
    if (copyErrno != 0) return Fail(copyErrno);
    if (!Budget(n)) return Fail(ENOSPC);
    const ssize_t r = FileSys::CopyRange(in, inOffset, out, outOffset, n);
    Spent(r);
    return r;
  }
  ssize_t SendFile(int out, int in, off_t* inOffset, size_t n) override {
    ++sends;
    if (sendErrno != 0) return Fail(sendErrno);
    if (!Budget(n)) return Fail(ENOSPC);
    const ssize_t r = FileSys::SendFile(out, in, inOffset, n);
    Spent(r);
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
    if (std::erase(opened_, fd) > 0) ++closes;
    return FileSys::Close(fd);
  }

 private:
  std::vector<int> opened_;  // the descriptors Open gave that are not closed yet

  // Cuts n down to what the budget allows; false when it allows nothing.
  bool Budget(size_t& n) const {
    if (writeBudget == kUnlimited) return true;
    if (writeBudget == 0) return false;
    if (static_cast<long long>(n) > writeBudget) n = static_cast<size_t>(writeBudget);
    return true;
  }
  void Spent(ssize_t r) {
    if (r > 0 && writeBudget != kUnlimited) writeBudget -= r;
  }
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
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    if (writeErrno != 0 && Ours(fd)) return Fail(writeErrno);
    return FileSys::WriteV(fd, pieces, count);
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

// Records, in order, the renames ("rename TO") and the syncs ("sync DIR" for
// a directory opened while it is installed, "sync file" for anything else),
// so that a test can check that a name is forced to the disk after it moved.
class SyncRecordingFileSys : public TestFileSys {
 public:
  std::vector<std::string> events;
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = TestFileSys::Open(path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY)) directories_.emplace_back(fd, path);
    return fd;
  }
  int Sync(int fd) override {
    const auto it = Directory(fd);
    events.push_back(it != directories_.end() ? "sync " + it->second : "sync file");
    return TestFileSys::Sync(fd);
  }
  int Rename(const char* from, const char* to) override {
    events.push_back(std::string("rename ") + to);
    return TestFileSys::Rename(from, to);
  }
  int Close(int fd) override {
    if (const auto it = Directory(fd); it != directories_.end()) directories_.erase(it);
    return TestFileSys::Close(fd);
  }

 private:
  std::vector<std::pair<int, std::string>>::iterator Directory(int fd) {
    return std::find_if(directories_.begin(), directories_.end(), [fd](const auto& d) { return d.first == fd; });
  }
  std::vector<std::pair<int, std::string>> directories_;
};

class ScopedFileSys {
 public:
  explicit ScopedFileSys(FileSys* fs) : previous_(InstalledFileSys()) { InstallFileSys(fs); }
  ~ScopedFileSys() { InstallFileSys(previous_); }
  ScopedFileSys(const ScopedFileSys&) = delete;
  ScopedFileSys& operator=(const ScopedFileSys&) = delete;

 private:
  FileSys* previous_;
};

}  // namespace melka
