#include "toolkit/linefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fsys.h"

namespace melka {

namespace {

int64_t turnOverSize = kDefaultTurnOverSize;

int OpenAppending(FileSys& fs, const std::string& path, int flags) {
  int fd;
  do {
    // O_NONBLOCK: a FIFO planted under the name must not hold the run.
    fd = fs.Open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The size of the regular file the name leads to, or -1.
int64_t RegularSize(const std::string& path) {
  struct stat st;
  if (CurrentFileSys().StatPath(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

void SetTurnOverSize(int64_t bytes) { turnOverSize = bytes; }
int64_t TurnOverSize() { return turnOverSize; }

std::string OlderName(const std::string& dosName) {
  std::string older = dosName;
  if (!older.empty()) older.back() = '1';
  return older;
}

bool TurnOverIfLarge(const std::string& dosName, const std::string& olderName) {
  const std::string path = HostPath(dosName);
  if (RegularSize(path) < turnOverSize) return true;  // the common case: no lock taken
  const FileLock lock(dosName);
  // Looked at again under the lock: another run may have turned it over
  // meanwhile, and the lock is then held on the new file.
  if (RegularSize(path) < turnOverSize) return true;
  const std::string olderPath = HostPath(olderName);
  ListingChange from(path);
  ListingChange to(olderPath);
  if (CurrentFileSys().Rename(path.c_str(), olderPath.c_str()) != 0) return false;
  from.Removed();
  to.Added();
  return true;
}

int OpenForAppend(const std::string& path) {
  FileSys& fs = CurrentFileSys();
  int fd = OpenAppending(fs, path, 0);
  if (fd < 0 && errno == ENOENT) {
    ListingChange change(path);
    fd = OpenAppending(fs, path, O_CREAT);
    if (fd >= 0) change.Added();
  }
  return fd;
}

bool AppendWhole(const std::string& dosName, const std::string& bytes) {
  FileSys& fs = CurrentFileSys();
  const int fd = OpenForAppend(HostPath(dosName));
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = fs.Write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  int err = n < 0 ? errno : ENOSPC;
  const bool whole = n >= 0 && static_cast<size_t>(n) == bytes.size();
  fs.Close(fd);
  if (!whole) errno = err;
  return whole;
}

}  // namespace melka
