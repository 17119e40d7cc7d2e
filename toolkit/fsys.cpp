#include "toolkit/fsys.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstdio>

namespace melka {

int FileSys::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSys::Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t FileSys::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
off_t FileSys::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSys::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSys::Close(int fd) { return ::close(fd); }
int FileSys::Stat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSys::Sync(int fd) { return ::fsync(fd); }
int FileSys::Rename(const char* from, const char* to) { return ::rename(from, to); }
ssize_t FileSys::WriteV(int fd, const struct iovec* pieces, int count) { return ::writev(fd, pieces, count); }
ssize_t FileSys::CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
  return ::copy_file_range(in, inOffset, out, outOffset, n, 0);
}
ssize_t FileSys::SendFile(int out, int in, off_t* inOffset, size_t n) { return ::sendfile(out, in, inOffset, n); }
int FileSys::ChangeDir(const char* path) { return ::chdir(path); }
char* FileSys::CurrentDir(char* buf, size_t n) { return ::getcwd(buf, n); }
int FileSys::StatPath(const char* path, struct stat* st) { return ::stat(path, st); }

namespace {

class Posix final : public FileSys {};

FileSys& PosixFileSys() {
  static Posix posix;
  return posix;
}

FileSys* installed = nullptr;

}  // namespace

void InstallFileSys(FileSys* fs) { installed = fs; }

FileSys& CurrentFileSys() { return installed != nullptr ? *installed : PosixFileSys(); }

}  // namespace melka
