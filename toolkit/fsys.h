// The system-call seam: every call that the programs make on files and
// directories goes through it (the buffered file layer, the directory and
// path helpers, the lists and journals above them). The default forwards to POSIX; a test installs a wrapper that
// forwards every call and makes chosen ones fail (a full disk, a short write)
// with InstallFileSys(). Calls return what POSIX returns and leave errno set.
#pragma once

#include <dirent.h>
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
  // flock: an advisory whole-file lock on the descriptor's open file.
  virtual int Lock(int fd, int operation);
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
  // lstat: the name's own entry (a symbolic link is not followed).
  virtual int LinkStat(const char* path, struct stat* st);
  // statx: what mask asks of a name relative to dir (AT_EMPTY_PATH: of dir
  // itself, an open file).
  virtual int StatX(int dir, const char* path, int flags, unsigned mask, struct statx* st);
  // openat: a name relative to an open directory (AT_FDCWD: the current one).
  virtual int OpenAt(int dir, const char* path, int flags, mode_t mode);
  // fcntl(F_DUPFD_CLOEXEC): a second descriptor of the same open file.
  virtual int Duplicate(int fd);
  // fdatasync: the file's data and what reading it back needs, not every
  // attribute.
  virtual int DataSync(int fd);
  // syncfs: everything written on the file system that holds fd.
  virtual int SyncFileSystem(int fd);
  // sync_file_range(SYNC_FILE_RANGE_WRITE) of the whole file: starts the
  // write-back of its dirty pages without waiting for it (no flush: a
  // DataSync after it waits and reports), so that the files of a batch go
  // to the disk together and share their journal commits.
  virtual int StartWriteBack(int fd);
  // unlink.
  virtual int Remove(const char* path);
  // renameat2 with RENAME_NOREPLACE: a rename that never replaces a name
  // that exists (EEXIST; EINVAL or ENOSYS where the system cannot do it).
  virtual int RenameNoReplace(const char* from, const char* to);
  // linkat: a second name for a file (flags as linkat takes them).
  virtual int Link(int fromDir, const char* from, int toDir, const char* to, int flags);
  // mkdir.
  virtual int MakeDir(const char* path, mode_t mode);
  // readlink: the target of a symbolic link, not ended by a NUL.
  virtual ssize_t ReadLink(const char* path, char* buf, size_t n);
  // futimens: an open file's access and modification times.
  virtual int SetTimes(int fd, const struct timespec times[2]);
  // utimensat from the current directory: a named file's times.
  virtual int SetNamedTimes(const char* path, const struct timespec times[2], int flags);
  // fchmod, fchown: an open file's mode and owner.
  virtual int ChangeMode(int fd, mode_t mode);
  virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
  // realpath: the whole path of an existing name, links and "." and ".."
  // resolved, into resolved (PATH_MAX bytes).
  virtual char* RealPath(const char* path, char* resolved);
  // opendir, fdopendir (the descriptor then belongs to the stream),
  // readdir, closedir.
  virtual DIR* OpenDir(const char* path);
  virtual DIR* OpenDirOf(int fd);
  virtual dirent* ReadDir(DIR* dir);
  virtual int CloseDir(DIR* dir);
};

// Installs the seam (nullptr restores the POSIX one); not owned.
void InstallFileSys(FileSys* fs);
FileSys& CurrentFileSys();

}  // namespace melka
