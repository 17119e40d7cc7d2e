// Advisory whole-file locks (flock) that order the system's own programs
// around each read-modify-write of a list file and each append to a packet
// file. Programs of the host that do not lock are not affected. The lock is
// taken on a descriptor of its own, so it is independent of the file layer's
// handles; the locked file is created when missing (every file that is
// locked is one the caller is about to create or change anyway).
#pragma once

#include <string>

namespace melka {

class FileLock {
 public:
  // Blocks until the exclusive lock on the DOS-style name is held. A file
  // that cannot be opened is not locked (Held() is false); the caller goes
  // on, as it would without locking.
  explicit FileLock(const std::string& dosName);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace melka
