/*
 * Stands between callers and another FileSys, forwards their calls to it and notes which
 * successful ones left something to flush. An opened descriptor is noted with its name and marked
 * dirty by writes and truncation; closing a dirty one moves its name to a set of files, while
 * creating, renaming or removing a name puts the parent directory in a second set. Force() works
 * from these records and keeps what failed. One tracker serves the whole process, and its inner
 * seam must be set before a call is forwarded.
 */
#include "toolkit/written.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace melka {

namespace {

// A name without "./", doubled or trailing slashes, so that one directory
// is one entry however a caller spells it.
std::string Tidy(const std::string& path) {
  // "./a//b/" becomes "./a/b/", then "./a/b", then "a/b"; an empty name gives "." and "/" stays
  // "/". This works on the text alone, so ".." and symbolic links are not resolved.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && !out.empty() && out.back() == '/') continue;
    out += path[i];
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (out.size() > 2 && out.compare(0, 2, "./") == 0) out.erase(0, 2);
  return out.empty() ? "." : out;
}

std::string ParentOf(const std::string& path) {
  // "a/b/" gives "a", "x" gives ".", and both "/x" and "/" give "/".
  const std::string tidy = Tidy(path);
  const size_t slash = tidy.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : tidy.substr(0, slash);
}

class Tracker final : public FileSys {
 public:
  FileSys* inner = nullptr;

  bool Force() {
    std::lock_guard<std::mutex> hold(mutex_);
    bool ok = true;
    int failure = 0;
    // Keeps the errno of the first failure, since later calls may overwrite it, and hands the
    // result back so that the loops can decide what stays pending.
    const auto note = [&](bool done) {
      if (!done && ok) failure = errno;
      ok = ok && done;
      return done;
    };
    // A file that fails stays dirty for the next call. The flushes use inner directly: this
    // class's own Open() or Close() would lock mutex_ a second time in the same thread.
    for (auto& [fd, e] : fds_)
      if (e.dirty && note(Flush(fd, false))) e.dirty = false;
    // Failures of both kinds share this set, a trailing slash marking a directory: a failed
    // directory "out" is kept as "out/", then goes back into dirs_ tidied to "out".
    std::set<std::string> left;
    for (const std::string& path : files_)
      if (!note(FlushNamed(path, false))) left.insert(path);
    for (const std::string& dir : dirs_)
      if (!note(FlushNamed(dir, true))) left.insert(dir + "/");
    files_.clear();
    dirs_.clear();
    for (const std::string& l : left) (l.back() == '/' ? dirs_ : files_).insert(Tidy(l));
    if (!ok) errno = failure;
    return ok;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    // The entries stay, since the descriptors are still open and a later write must find its entry
    // to mark it.
    for (auto& [fd, e] : fds_) e.dirty = false;
    files_.clear();
    dirs_.clear();
  }

  int Open(const char* path, int flags, mode_t mode) override {
    return Opened(inner->Open(path, flags, mode), path, flags);
  }
  int OpenAt(int dir, const char* path, int flags, mode_t mode) override {
    std::string whole = path;
    // A relative name under a tracked directory "d" is noted as "d/name". An untracked directory
    // descriptor leaves the name empty, and the open is then passed on without a note.
    if (dir != AT_FDCWD && path[0] != '/') {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto it = fds_.find(dir);
      whole = it == fds_.end() ? "" : it->second.path + "/" + path;
    }
    const int fd = inner->OpenAt(dir, path, flags, mode);
    return whole.empty() ? fd : Opened(fd, whole, flags);
  }
  int Duplicate(int fd) override {
    const int copy = inner->Duplicate(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    // The copy gets an entry of its own and starts clean; writes made before stay noted at fd.
    if (copy >= 0 && fds_.count(fd)) fds_[copy] = {fds_[fd].path, false};
    return copy;
  }
  int Close(int fd) override {
    {
      // The entry goes before the descriptor is closed: afterwards another thread's open could get
      // the same number, and the erase would drop that file's new entry.
      std::lock_guard<std::mutex> hold(mutex_);
      const auto it = fds_.find(fd);
      if (it != fds_.end()) {
        if (it->second.dirty) files_.insert(it->second.path);
        fds_.erase(it);
      }
    }
    return inner->Close(fd);
  }
  ssize_t Read(int fd, void* buf, size_t n) override { return inner->Read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return Dirtied(fd, inner->Write(fd, buf, n)); }
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override {
    return Dirtied(fd, inner->WriteV(fd, pieces, count));
  }
  ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) override {
    return Dirtied(out, inner->CopyRange(in, inOffset, out, outOffset, n));
  }
  ssize_t SendFile(int out, int in, off_t* inOffset, size_t n) override {
    return Dirtied(out, inner->SendFile(out, in, inOffset, n));
  }
  int Truncate(int fd, off_t length) override {
    const int rc = inner->Truncate(fd, length);
    // Truncate() succeeds with 0, which Dirtied() would take for nothing written, so a 1 is
    // passed.
    if (rc == 0) Dirtied(fd, 1);
    return rc;
  }
  off_t Seek(int fd, off_t offset, int whence) override { return inner->Seek(fd, offset, whence); }
  int Stat(int fd, struct stat* st) override { return inner->Stat(fd, st); }
  int Sync(int fd) override { return Synced(fd, inner->Sync(fd)); }
  int DataSync(int fd) override { return Synced(fd, inner->DataSync(fd)); }
  int SyncFileSystem(int fd) override {
    const int rc = inner->SyncFileSystem(fd);
    if (rc == 0) Forget();
    return rc;
  }
  int StartWriteBack(int fd) override { return inner->StartWriteBack(fd); }
  int Rename(const char* from, const char* to) override { return Moved(from, to, inner->Rename(from, to)); }
  int RenameNoReplace(const char* from, const char* to) override {
    return Moved(from, to, inner->RenameNoReplace(from, to));
  }
  int Remove(const char* path) override {
    const int rc = inner->Remove(path);
    if (rc == 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      files_.erase(Tidy(path));
      dirs_.insert(ParentOf(path));
    }
    return rc;
  }
  int Link(int fromDir, const char* from, int toDir, const char* to, int flags) override {
    const int rc = inner->Link(fromDir, from, toDir, to, flags);
    if (rc == 0 && toDir == AT_FDCWD) {
      std::lock_guard<std::mutex> hold(mutex_);
      dirs_.insert(ParentOf(to));
    }
    return rc;
  }
  int MakeDir(const char* path, mode_t mode) override {
    const int rc = inner->MakeDir(path, mode);
    if (rc == 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      dirs_.insert(ParentOf(path));
    }
    return rc;
  }
  int Lock(int fd, int operation) override { return inner->Lock(fd, operation); }
  int ChangeDir(const char* path) override { return inner->ChangeDir(path); }
  char* CurrentDir(char* buf, size_t n) override { return inner->CurrentDir(buf, n); }
  int StatPath(const char* path, struct stat* st) override { return inner->StatPath(path, st); }
  int LinkStat(const char* path, struct stat* st) override { return inner->LinkStat(path, st); }
  int StatX(int dir, const char* path, int flags, unsigned mask, struct statx* st) override {
    return inner->StatX(dir, path, flags, mask, st);
  }
  ssize_t ReadLink(const char* path, char* buf, size_t n) override { return inner->ReadLink(path, buf, n); }
  int SetTimes(int fd, const struct timespec times[2]) override { return inner->SetTimes(fd, times); }
  int SetNamedTimes(const char* path, const struct timespec times[2], int flags) override {
    return inner->SetNamedTimes(path, times, flags);
  }
  int ChangeMode(int fd, mode_t mode) override { return inner->ChangeMode(fd, mode); }
  int ChangeOwner(int fd, uid_t owner, gid_t group) override { return inner->ChangeOwner(fd, owner, group); }
  char* RealPath(const char* path, char* resolved) override { return inner->RealPath(path, resolved); }
  DIR* OpenDir(const char* path) override { return inner->OpenDir(path); }
  DIR* OpenDirOf(int fd) override {
    DIR* d = inner->OpenDirOf(fd);
    if (d != nullptr) {
      std::lock_guard<std::mutex> hold(mutex_);
      fds_.erase(fd);  // the stream owns it now
    }
    return d;
  }
  dirent* ReadDir(DIR* dir) override { return inner->ReadDir(dir); }
  int CloseDir(DIR* dir) override { return inner->CloseDir(dir); }

 private:
  struct Entry {
    std::string path;
    bool dirty = false;
  };

  int Opened(int fd, const std::string& path, int flags) {
    if (fd < 0) return fd;
    std::lock_guard<std::mutex> hold(mutex_);
    // O_TRUNC makes the file dirty at once, because emptying it is a change even if nothing is
    // written afterwards.
    fds_[fd] = {Tidy(path), (flags & O_TRUNC) != 0};
    // O_CREAT does not tell whether the name was new, so the parent is noted either way, at the
    // cost of a flush that may not be needed.
    if (flags & O_CREAT) dirs_.insert(ParentOf(path));
    return fd;
  }
  ssize_t Dirtied(int fd, ssize_t r) {
    if (r > 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto it = fds_.find(fd);
      if (it != fds_.end()) it->second.dirty = true;
    }
    return r;
  }
  int Synced(int fd, int rc) {
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = fds_.find(fd);
    if (it != fds_.end()) {
      // The name is taken out of both sets because the descriptor may be a file's or a
      // directory's.
      it->second.dirty = false;
      files_.erase(it->second.path);
      dirs_.erase(it->second.path);
    }
    return rc;
  }
  int Moved(const char* from, const char* to, int rc) {
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> hold(mutex_);
    const std::string f = Tidy(from), t = Tidy(to);
    // After "a/x.tmp" is renamed to "b/x", the pending name and the open entries become "b/x", and
    // "a" and "b" are both noted. With the old name kept, FlushNamed() would find it gone and
    // count it as done.
    if (files_.erase(f) > 0) files_.insert(t);
    for (auto& [fd, e] : fds_)
      if (e.path == f) e.path = t;
    dirs_.insert(ParentOf(f));
    dirs_.insert(ParentOf(t));
    return rc;
  }
  bool Flush(int fd, bool directory) {
    int rc;
    do {
      rc = directory ? inner->Sync(fd) : inner->DataSync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
  }
  // A name gone since (renamed on, removed) has nothing left to force here.
  bool FlushNamed(const std::string& path, bool directory) {
    int fd;
    do {
      fd = inner->Open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : O_NOFOLLOW), 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT;
    const bool ok = Flush(fd, directory);
    // Close() may change errno, and Force() has to report the one of the flush.
    const int saved = errno;
    inner->Close(fd);
    errno = saved;
    return ok;
  }

  // Guards the three collections below. Force() holds it through all its flushes, so other
  // threads' notes wait until it ends; Flush() and FlushNamed() therefore must not take it.
  std::mutex mutex_;
  std::map<int, Entry> fds_;
  std::set<std::string> files_, dirs_;
};

// Never destroyed: files are closed through it until the very end.
Tracker& TheTracker() {
  static Tracker* tracker = new Tracker;
  return *tracker;
}

}  // namespace

bool ForceWritten() {
  // Sets inner itself, so forcing does not depend on an earlier WrittenTracker() call.
  TheTracker().inner = &InstalledOrPosix();
  return TheTracker().Force();
}

void ForgetWritten() { TheTracker().Forget(); }

FileSys& WrittenTracker(FileSys& inner) {
  TheTracker().inner = &inner;
  return TheTracker();
}

}  // namespace melka
