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
  virtual off_t Seek(int fd, off_t offset, int whence);
  virtual int Truncate(int fd, off_t length);
  virtual int Close(int fd);
  virtual int Stat(int fd, struct stat* st);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  // writev: the pieces one after another at the descriptor's offset.
  virtual ssize_t WriteV(int fd, const struct iovec* pieces, int count);
  // copy_file_range: up to n bytes from in at *inOffset to out at
  // *outOffset, inside the kernel; both offsets move on by what was copied.
  virtual ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n);
  // sendfile: up to n bytes from in at *inOffset to out at its offset.
  virtual ssize_t SendFile(int out, int in, off_t* inOffset, size_t n);
  // chdir: the directory a program runs in (-C DIR).
  virtual int ChangeDir(const char* path);
  // getcwd.
  virtual char* CurrentDir(char* buf, size_t n);
  // stat of a name (follows symbolic links).
  virtual int StatPath(const char* path, struct stat* st);
};

// Installs the seam (nullptr restores the POSIX one); not owned.
void InstallFileSys(FileSys* fs);
FileSys& CurrentFileSys();

}  // namespace melka
