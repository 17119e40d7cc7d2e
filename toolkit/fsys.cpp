/*
 * Passes each file and directory operation straight to the matching Linux system or C library
 * call, so results and errno reach the caller unchanged, with no retry or loop on the way. Callers
 * fetch an object through CurrentFileSys() and make virtual calls on it, which lets a derived
 * class replace some operations and hand the rest back to these bodies. One pointer shared by the
 * program selects the object: the installed one, or a stateless default built on first use while
 * the pointer is null.
 */
#include "toolkit/fsys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
int FileSys::Lock(int fd, int operation) { return ::flock(fd, operation); }
ssize_t FileSys::WriteV(int fd, const struct iovec* pieces, int count) { return ::writev(fd, pieces, count); }
// With offsets given, the descriptors' own file positions stay put; a null offset uses and moves
// that descriptor's position instead.
ssize_t FileSys::CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
  return ::copy_file_range(in, inOffset, out, outOffset, n, 0);
}
ssize_t FileSys::SendFile(int out, int in, off_t* inOffset, size_t n) { return ::sendfile(out, in, inOffset, n); }
int FileSys::ChangeDir(const char* path) { return ::chdir(path); }
char* FileSys::CurrentDir(char* buf, size_t n) { return ::getcwd(buf, n); }
int FileSys::StatPath(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSys::LinkStat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileSys::StatX(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  return ::statx(dir, path, flags, mask, st);
}
int FileSys::OpenAt(int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); }
// The 0 is the lowest descriptor number wanted. The copy shares its file position and flock lock
// with fd, so closing one leaves the lock held while the other is open.
int FileSys::Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int FileSys::DataSync(int fd) { return ::fdatasync(fd); }
int FileSys::SyncFileSystem(int fd) { return ::syncfs(fd); }
// A length of 0 means through to the end of the file, so 0, 0 covers it whole.
int FileSys::StartWriteBack(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
int FileSys::Remove(const char* path) { return ::unlink(path); }
int FileSys::RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int FileSys::Link(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return ::linkat(fromDir, from, toDir, to, flags);
}
int FileSys::MakeDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
ssize_t FileSys::ReadLink(const char* path, char* buf, size_t n) { return ::readlink(path, buf, n); }
int FileSys::SetTimes(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int FileSys::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSys::ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileSys::SetNamedTimes(const char* path, const struct timespec times[2], int flags) {
  return ::utimensat(AT_FDCWD, path, times, flags);
}
char* FileSys::RealPath(const char* path, char* resolved) { return ::realpath(path, resolved); }
DIR* FileSys::OpenDir(const char* path) { return ::opendir(path); }
DIR* FileSys::OpenDirOf(int fd) { return ::fdopendir(fd); }
// Null means the end or an error; a caller tells them apart by setting errno to 0 before the call.
dirent* FileSys::ReadDir(DIR* dir) { return ::readdir(dir); }
int FileSys::CloseDir(DIR* dir) { return ::closedir(dir); }

namespace {

class Posix final : public FileSys {};

FileSys& PosixFileSys() {
  static Posix posix;
  return posix;
}

FileSys* installed = nullptr;

}  // namespace

void InstallFileSys(FileSys* fs) { installed = fs; }

// Chosen afresh on each call, so a reference kept from before an InstallFileSys() still leads to
// the earlier object.
FileSys& CurrentFileSys() { return installed != nullptr ? *installed : PosixFileSys(); }

}  // namespace melka
