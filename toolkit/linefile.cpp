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
  return TurnOverIfLarge(dosName, olderName, turnOverSize);
}

bool TurnOverIfLarge(const std::string& dosName, const std::string& olderName, int64_t size) {
  const std::string path = HostPath(dosName);
  if (RegularSize(path) < size) return true;  // the common case: no lock taken
  const FileLock lock(dosName);
  // Looked at again under the lock: another run may have turned it over
  // meanwhile, and the lock is then held on the new file.
  if (RegularSize(path) < size) return true;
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

bool ReadLines(const std::string& dosName, uint64_t from, const EachLine& each, int& err) {
  FileSys& fs = CurrentFileSys();
  const std::string path = HostPath(dosName);
  int fd;
  do {
    fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return err == ENOENT;
  }
  struct stat st {};
  if (fs.Stat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    fs.Close(fd);
    return false;
  }
  if (from > 0 && fs.Seek(fd, static_cast<off_t>(from), SEEK_SET) < 0) {
    err = errno;
    fs.Close(fd);
    return false;
  }
  constexpr size_t kPiece = 64 * 1024;
  std::string held;  // the start of a line whose end is in a later piece
  std::string piece(kPiece, '\0');
  uint64_t at = from;  // the file's offset of held's first byte
  bool more = true;
  while (more) {
    ssize_t n;
    do {
      n = fs.Read(fd, piece.data(), piece.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      err = errno;
      fs.Close(fd);
      return false;
    }
    if (n == 0) break;
    held.append(piece.data(), static_cast<size_t>(n));
    size_t begin = 0;
    for (size_t end; more && (end = held.find('\n', begin)) != std::string::npos; begin = end + 1)
      more = each(std::string_view(held).substr(begin, end - begin), at + end + 1);
    held.erase(0, begin);
    at += begin;
  }
  fs.Close(fd);
  return true;
}

}  // namespace melka
