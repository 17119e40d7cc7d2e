#include "toolkit/fsys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace melka {

int FileSys::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSys::Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t FileSys::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_t FileSys::WriteGathered(int fd, const struct iovec* pieces, int count) {
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const ssize_t r = Write(fd, pieces[i].iov_base, pieces[i].iov_len);
    if (r < 0) return total > 0 ? total : r;
    total += r;
    if (static_cast<size_t>(r) < pieces[i].iov_len) break;
  }
  return total;
}
off_t FileSys::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSys::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSys::Close(int fd) { return ::close(fd); }
int FileSys::Stat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSys::Sync(int fd) { return ::fsync(fd); }
int FileSys::Rename(const char* from, const char* to) { return ::rename(from, to); }

namespace {

class Posix final : public FileSys {
 public:
  ssize_t WriteGathered(int fd, const struct iovec* pieces, int count) override {
    return ::writev(fd, pieces, count);
  }
};

FileSys& PosixFileSys() {
  static Posix posix;
  return posix;
}

FileSys* installed = nullptr;

}  // namespace

void InstallFileSys(FileSys* fs) { installed = fs; }

FileSys& CurrentFileSys() { return installed != nullptr ? *installed : PosixFileSys(); }

}  // namespace melka
