// The system-call seam under the buffered file layer and the directory
// helpers. The default forwards to POSIX; a test installs a wrapper that
// forwards every call and makes chosen ones fail (a full disk, a short write)
// with InstallFileSys(). Calls return what POSIX returns and leave errno set.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace melka {

class FileSys {
 public:
  virtual ~FileSys() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buf, size_t n);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  // One write of several pieces. The POSIX seam makes it one writev; this
  // default hands the pieces to Write one after another (stopping at a short
  // one), so that a wrapper that overrides Write sees every byte.
  virtual ssize_t WriteGathered(int fd, const struct iovec* pieces, int count);
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Truncate(int fd, off_t length);
  virtual int Close(int fd);
  virtual int Stat(int fd, struct stat* st);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
};

// Installs the seam (nullptr restores the POSIX one); not owned.
void InstallFileSys(FileSys* fs);
FileSys& CurrentFileSys();

}  // namespace melka
