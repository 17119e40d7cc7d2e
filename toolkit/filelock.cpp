#include "toolkit/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/internalfault.h"

namespace melka {

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The locks this process holds: descriptor -> the file it is on.
std::map<int, FileId>& HeldLocks() {
  static std::map<int, FileId> held;
  return held;
}

bool IdOf(int fd, FileId& id) {
  struct stat st {};
  if (CurrentFileSys().Stat(fd, &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool HeldHere(const FileId& id) {
  for (const auto& [fd, held] : HeldLocks()) {
    if (held == id) return true;
  }
  return false;
}

int OpenForLock(const std::string& path) {
  FileSys& fs = CurrentFileSys();
  int fd = fs.Open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  return fd;
}

bool LockExclusive(int fd) {
  while (CurrentFileSys().Lock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when the name still leads to the file that fd has open.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (CurrentFileSys().Stat(fd, &held) != 0 || CurrentFileSys().StatPath(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void LockTaken(int fd) {
  FileId id;
  if (IdOf(fd, id)) HeldLocks()[fd] = id;
}

void LockGone(int fd) { HeldLocks().erase(fd); }

bool HoldsLockOn(const std::string& dosName, bool& held) {
  struct stat named {};
  held = false;
  if (CurrentFileSys().StatPath(HostPath(dosName).c_str(), &named) != 0) return errno == ENOENT;
  held = HeldHere({named.st_dev, named.st_ino});
  return true;
}

FileLock::FileLock(const std::string& dosName) {
  FileSys& fs = CurrentFileSys();
  const std::string path = HostPath(dosName);
  // The file may be replaced (a list rewritten whole) while this waits for
  // the lock: each time, the holder that replaced it has finished, and the
  // lock is taken again on the file that has the name now.
  for (;;) {
    fd_ = OpenForLock(path);
    if (fd_ < 0) return;
    FileId id;
    // A file whose identity cannot be had might be one this process holds:
    // it is not locked, as one that cannot be opened.
    if (!IdOf(fd_, id)) break;
    if (HeldHere(id)) {
      fs.Close(fd_);
      fd_ = -1;
      RaiseInternalFault("the lock on " + dosName + " is already held by this program, which would wait for itself");
    }
    if (!LockExclusive(fd_)) break;
    if (StillNamed(fd_, path)) {
      HeldLocks()[fd_] = id;  // noted by the identity had before, which a failing look-up now cannot lose
      return;
    }
    fs.Close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) fs.Close(fd_);
  fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  LockGone(fd_);
  CurrentFileSys().Close(fd_);  // closing the descriptor releases the lock
}

}  // namespace melka
