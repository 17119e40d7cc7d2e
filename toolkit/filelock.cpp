#include "toolkit/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "toolkit/dospath.h"

namespace melka {

namespace {

int OpenForLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

bool LockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when the name still leads to the file that fd has open.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(const std::string& dosName) {
  const std::string path = HostPath(dosName);
  // The file may be replaced (a list rewritten whole) while this waits for
  // the lock: each time, the holder that replaced it has finished, and the
  // lock is taken again on the file that has the name now.
  for (;;) {
    fd_ = OpenForLock(path);
    if (fd_ < 0) return;
    if (!LockExclusive(fd_)) break;
    if (StillNamed(fd_, path)) return;
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace melka
