/*
 * Works out what a directory tree may look like after the power fails in the middle of a run.
 * PowerCutFileSys passes its calls on to FileSys and records those that succeed below a root as a
 * list of CutOps, kept in memory or written to a log that ReadCutLog reads back. CutModel scans
 * the tree before the run, takes the recorded ops afterwards, finds for each change the flush that
 * forced it, and replays a prefix of the ops into CutTrees. The order matters: Scan, then the run,
 * then SetOps, then States or Whole. MaterializeTree writes such a tree into a directory, while
 * ArrangeTree rebuilds it within the run's own directory from the files there.
 */
#include "tools/testsupport/powercut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace melka {

namespace {

// The step in which States cuts off unforced file data: a partly kept file ends at a multiple of
// this.
constexpr int64_t kPage = 4096;

// The path with "." and ".." and doubled slashes taken out, by its words.
std::string Lexical(const std::string& path) {
  // Works on the text alone, so it also serves names that do not exist yet or are already gone,
  // and follows no symbolic links. "/a/./b//../c" gives "/a/c"; a ".." at the top is dropped.
  std::vector<std::string> words;
  std::stringstream in(path);
  for (std::string w; std::getline(in, w, '/');) {
    if (w.empty() || w == ".") continue;
    if (w == "..") {
      if (!words.empty()) words.pop_back();
      continue;
    }
    words.push_back(w);
  }
  std::string out;
  for (const std::string& w : words) out += "/" + w;
  return out.empty() ? "/" : out;
}

// "a/b" gives "a", and "a" gives "", which stands for the root. Inside gives the root the same
// empty name, so the flush of the root directory matches entries that lie directly in it.
std::string Parent(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}

// A write may take only part of the bytes, so the rest is offered again. A return of 0 counts as
// failure, or the loop might never end.
bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Uses pread because it leaves the descriptor's position alone: the program under test goes on
// reading where it was. At end of file or on an error the result is shorter than asked.
std::vector<uint8_t> ReadRange(int fd, off_t at, size_t n) {
  std::vector<uint8_t> data(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, data.data() + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  data.resize(got);
  return data;
}

// A gap before the write is filled with zeros, as in a real file: 2 bytes put at offset 5 of a
// 3-byte file make 7 bytes, with bytes 3 and 4 zero.
void Put(std::vector<uint8_t>& file, int64_t at, const uint8_t* data, size_t n) {
  const size_t end = static_cast<size_t>(at) + n;
  if (file.size() < end) file.resize(end, 0);
  std::copy(data, data + n, file.begin() + at);
}

}  // namespace

std::string CutOp::Describe() const {
  switch (kind) {
    case kCreate: return "create " + path;
    case kTruncate: return "truncate " + path + " to " + std::to_string(offset);
    case kWrite: return "write " + path + " " + std::to_string(offset) + "+" + std::to_string(data.size());
    case kSyncFile: return "flush " + path;
    // An empty path is the root itself, shown as ".".
    case kSyncDir: return "flush directory " + (path.empty() ? std::string(".") : path);
    case kSyncAll: return "syncfs";
    case kRename: return "rename " + path + " to " + to;
    case kUnlink: return "unlink " + path;
    case kMakeDir: return "mkdir " + path;
    case kLink: return "link " + path + " as " + to;
  }
  return "?";
}

// Inside compares paths as text, so the root is resolved once here; if that fails, its cleaned-up
// text has to do. With a logFd of 0 or more the ops go to that descriptor and not to the ops list.
PowerCutFileSys::PowerCutFileSys(const std::string& root, int logFd) : logFd_(logFd) {
  char resolved[PATH_MAX];
  root_ = ::realpath(root.c_str(), resolved) ? resolved : Lexical(root);
}

// Gives an absolute path, or "" when the base is unknown: no working directory, or a directory
// descriptor that Opened never noted. Inside then treats the path as outside, and nothing is
// recorded for it.
std::string PowerCutFileSys::Whole(int dir, const char* path) const {
  if (path[0] == '/') return Lexical(path);
  std::string base;
  if (dir == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return "";
    base = cwd;
  } else {
    const auto it = fds_.find(dir);
    if (it == fds_.end()) return "";
    base = it->second.path;
  }
  return Lexical(base + "/" + path);
}

bool PowerCutFileSys::Inside(const std::string& whole, std::string& relative) const {
  if (whole.empty()) return false;
  if (whole == root_) {
    relative.clear();
    return true;
  }
  // The slash after the root is checked too, or "/tmp/run2/x" would count as inside "/tmp/run".
  if (whole.size() <= root_.size() + 1 || whole.compare(0, root_.size(), root_) != 0 || whole[root_.size()] != '/')
    return false;
  relative = whole.substr(root_.size() + 1);
  return true;
}

// A log record is one line of text (kind, device, inode, offset and three lengths) followed by the
// raw bytes of path, second path and data. The lengths let names and data hold any byte, newlines
// included. ReadCutLog expects exactly this order, so change the two together.
void PowerCutFileSys::Record(CutOp op) {
  if (logFd_ >= 0) {
    const std::string head = std::string(1, static_cast<char>(op.kind)) + " " + std::to_string(op.dev) + " " +
                             std::to_string(op.ino) + " " + std::to_string(op.offset) + " " +
                             std::to_string(op.path.size()) + " " + std::to_string(op.to.size()) + " " +
                             std::to_string(op.data.size()) + "\n";
    WriteAll(logFd_, head.data(), head.size());
    WriteAll(logFd_, op.path.data(), op.path.size());
    WriteAll(logFd_, op.to.data(), op.to.size());
    WriteAll(logFd_, op.data.data(), op.data.size());
  } else {
    ops.push_back(std::move(op));
  }
}

// Notes every descriptor that opened, even outside the root, since a directory descriptor may
// later serve as the base of a relative path. Only regular files inside give ops. errno is put
// back because the caller must see the result of the open and not that of the fstat.
int PowerCutFileSys::Opened(int fd, const std::string& whole, bool existed, bool emptied) {
  if (fd < 0) return fd;
  const int saved = errno;
  struct stat st{};
  if (::fstat(fd, &st) == 0) {
    fds_[fd] = {whole, S_ISDIR(st.st_mode)};
    std::string rel;
    if (Inside(whole, rel) && S_ISREG(st.st_mode)) {
      if (!existed) Record({CutOp::kCreate, st.st_dev, st.st_ino, 0, rel, "", {}});
      if (emptied) Record({CutOp::kTruncate, st.st_dev, st.st_ino, 0, rel, "", {}});
    }
  }
  errno = saved;
  return fd;
}

int PowerCutFileSys::Open(const char* path, int flags, mode_t mode) {
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int PowerCutFileSys::OpenAt(int dir, const char* path, int flags, mode_t mode) {
  const std::string whole = Whole(dir, path);
  struct stat before{};
  // Must be asked before the open, which may itself create or empty the file. An unknown path
  // counts as existing, so no create is made up for it.
  const bool existed = whole.empty() || ::lstat(whole.c_str(), &before) == 0;
  // Emptying a file that is already empty changes nothing and is not recorded.
  const bool emptied = existed && (flags & O_TRUNC) && before.st_size > 0;
  return Opened(FileSys::OpenAt(dir, path, flags, mode), whole, existed, emptied);
}

int PowerCutFileSys::Duplicate(int fd) {
  const int copy = FileSys::Duplicate(fd);
  // The copy gets the same path, so writes and flushes through either descriptor are recorded.
  if (copy >= 0 && fds_.count(fd)) fds_[copy] = fds_[fd];
  return copy;
}

int PowerCutFileSys::Close(int fd) {
  // The system hands descriptor numbers out again; an entry left behind would tie a later file to
  // this path.
  fds_.erase(fd);
  return FileSys::Close(fd);
}

// The path is the one the descriptor was opened by, even if the file was renamed since. That does
// not mislead the replay, which finds the data by the inode taken from the descriptor.
void PowerCutFileSys::Wrote(int fd, off_t at, const std::vector<uint8_t>& data) {
  const auto it = fds_.find(fd);
  std::string rel;
  if (data.empty() || it == fds_.end() || it->second.directory || !Inside(it->second.path, rel)) return;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  Record({CutOp::kWrite, st.st_dev, st.st_ino, at, rel, "", data});
}

ssize_t PowerCutFileSys::Write(int fd, const void* buf, size_t n) {
  const ssize_t r = FileSys::Write(fd, buf, n);
  if (r > 0) {
    const int saved = errno;
    // The start is worked out backwards from the position after the write: 10 bytes ending at 110
    // began at 100. This also holds for append mode, where the position before the write does not
    // tell where the bytes land. If lseek fails, end is -1 and nothing is recorded.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    if (end >= r) Wrote(fd, end - r, std::vector<uint8_t>(p, p + r));
    errno = saved;
  }
  return r;
}

ssize_t PowerCutFileSys::WriteV(int fd, const struct iovec* pieces, int count) {
  const ssize_t r = FileSys::WriteV(fd, pieces, count);
  if (r > 0) {
    const int saved = errno;
    std::vector<uint8_t> data;
    // Only the r bytes really written are gathered. With pieces of 10 and 20 bytes and r = 15, the
    // data is the first piece and 5 bytes of the second.
    for (int i = 0; i < count && data.size() < static_cast<size_t>(r); ++i) {
      const uint8_t* p = static_cast<const uint8_t*>(pieces[i].iov_base);
      const size_t take = std::min(pieces[i].iov_len, static_cast<size_t>(r) - data.size());
      data.insert(data.end(), p, p + take);
    }
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= r) Wrote(fd, end - r, data);
    errno = saved;
  }
  return r;
}

ssize_t PowerCutFileSys::CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
  // Both offsets are read before the call, which moves them on by the bytes copied.
  const off_t inAt = inOffset ? *inOffset : ::lseek(in, 0, SEEK_CUR);
  const off_t outAt = outOffset ? *outOffset : ::lseek(out, 0, SEEK_CUR);
  const ssize_t r = FileSys::CopyRange(in, inOffset, out, outOffset, n);
  if (r > 0) {
    const int saved = errno;
    // The bytes went from file to file without passing through this program, so they are read back
    // from the source range.
    Wrote(out, outAt, ReadRange(in, inAt, static_cast<size_t>(r)));
    errno = saved;
  }
  return r;
}

ssize_t PowerCutFileSys::SendFile(int out, int in, off_t* inOffset, size_t n) {
  const off_t inAt = inOffset ? *inOffset : ::lseek(in, 0, SEEK_CUR);
  // This call has no offset for the output: it writes at the descriptor's own position, which must
  // be read before it moves.
  const off_t outAt = ::lseek(out, 0, SEEK_CUR);
  const ssize_t r = FileSys::SendFile(out, in, inOffset, n);
  if (r > 0) {
    const int saved = errno;
    Wrote(out, outAt, ReadRange(in, inAt, static_cast<size_t>(r)));
    errno = saved;
  }
  return r;
}

int PowerCutFileSys::Truncate(int fd, off_t length) {
  const int rc = FileSys::Truncate(fd, length);
  const auto it = fds_.find(fd);
  std::string rel;
  if (rc == 0 && it != fds_.end() && Inside(it->second.path, rel)) {
    struct stat st{};
    // The op carries the new length in its offset field; Build resizes to it, up or down.
    if (::fstat(fd, &st) == 0) Record({CutOp::kTruncate, st.st_dev, st.st_ino, length, rel, "", {}});
  }
  return rc;
}

int PowerCutFileSys::Flushed(int fd, int rc) {
  // A flush that failed forced nothing that can be counted on.
  const auto it = fds_.find(fd);
  std::string rel;
  if (rc != 0 || it == fds_.end() || !Inside(it->second.path, rel)) return rc;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return rc;
  // The kind decides what is forced: a directory flush forces the entries in that directory, a
  // file flush only that file's data and length.
  if (it->second.directory)
    Record({CutOp::kSyncDir, st.st_dev, st.st_ino, 0, rel, "", {}});
  else
    Record({CutOp::kSyncFile, st.st_dev, st.st_ino, 0, rel, "", {}});
  return rc;
}

// Both calls are recorded as the same kind of flush; the model draws no line between them.
int PowerCutFileSys::Sync(int fd) { return Flushed(fd, FileSys::Sync(fd)); }
int PowerCutFileSys::DataSync(int fd) { return Flushed(fd, FileSys::DataSync(fd)); }

int PowerCutFileSys::SyncFileSystem(int fd) {
  const int rc = FileSys::SyncFileSystem(fd);
  struct stat st{};
  // Has neither path nor inode: SetOps lets it force every earlier change on the same device.
  if (rc == 0 && ::fstat(fd, &st) == 0) Record({CutOp::kSyncAll, st.st_dev, 0, 0, "", "", {}});
  return rc;
}

int PowerCutFileSys::Renamed(const char* from, const char* to, const std::function<int()>& rename) {
  // The inode is read before the rename, while the old name still leads to it.
  struct stat before{};
  ::lstat(from, &before);
  const uint64_t dev = before.st_dev, ino = before.st_ino;
  const int rc = rename();
  if (rc != 0) return rc;
  const int saved = errno;
  std::string relFrom, relTo;
  const bool fromIn = Inside(Whole(AT_FDCWD, from), relFrom);
  const bool toIn = Inside(Whole(AT_FDCWD, to), relTo);
  // Seen from the root, a move within it is a rename, a move out of it is the loss of a name, and
  // a move into it is a new file with its contents.
  if (fromIn && toIn) {
    Record({CutOp::kRename, dev, ino, 0, relFrom, relTo, {}});
  } else if (fromIn) {
    Record({CutOp::kUnlink, dev, ino, 0, relFrom, "", {}});
  } else if (toIn) {
    // A file from elsewhere: it comes in whole with its name.
    struct stat st{};
    if (::lstat(to, &st) == 0 && S_ISREG(st.st_mode)) {
      Record({CutOp::kCreate, st.st_dev, st.st_ino, 0, relTo, "", {}});
      const int fd = ::open(to, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        Record({CutOp::kWrite, st.st_dev, st.st_ino, 0, relTo, "", ReadRange(fd, 0, static_cast<size_t>(st.st_size))});
        ::close(fd);
      }
    }
  }
  errno = saved;
  return rc;
}

int PowerCutFileSys::Rename(const char* from, const char* to) {
  return Renamed(from, to, [&] { return FileSys::Rename(from, to); });
}

int PowerCutFileSys::RenameNoReplace(const char* from, const char* to) {
  return Renamed(from, to, [&] { return FileSys::RenameNoReplace(from, to); });
}

int PowerCutFileSys::Remove(const char* path) {
  // Read before the removal, after which the name no longer leads to the inode.
  struct stat st{};
  ::lstat(path, &st);
  const int rc = FileSys::Remove(path);
  std::string rel;
  if (rc == 0 && Inside(Whole(AT_FDCWD, path), rel)) {
    const int saved = errno;
    Record({CutOp::kUnlink, st.st_dev, st.st_ino, 0, rel, "", {}});
    errno = saved;
  }
  return rc;
}

int PowerCutFileSys::Link(int fromDir, const char* from, int toDir, const char* to, int flags) {
  const std::string wholeFrom = Whole(fromDir, from), wholeTo = Whole(toDir, to);
  struct stat st{};
  ::lstat(wholeFrom.c_str(), &st);
  const int rc = FileSys::Link(fromDir, from, toDir, to, flags);
  std::string relFrom, relTo;
  if (rc == 0 && Inside(wholeTo, relTo)) {
    const int saved = errno;
    // A link is a second name for the same inode, so the op carries the source's inode and both
    // names.
    if (Inside(wholeFrom, relFrom)) Record({CutOp::kLink, st.st_dev, st.st_ino, 0, relFrom, relTo, {}});
    errno = saved;
  }
  return rc;
}

int PowerCutFileSys::MakeDir(const char* path, mode_t mode) {
  const int rc = FileSys::MakeDir(path, mode);
  std::string rel;
  if (rc == 0 && Inside(Whole(AT_FDCWD, path), rel)) {
    const int saved = errno;
    struct stat st{};
    ::lstat(path, &st);
    Record({CutOp::kMakeDir, st.st_dev, st.st_ino, 0, rel, "", {}});
    errno = saved;
  }
  return rc;
}

// Reads what Record wrote and adds it to ops. getline takes the newline of the head, so the raw
// bytes begin right after it. A bad head or a record cut short gives false, with the records
// before it already in ops.
bool ReadCutLog(const std::string& path, std::vector<CutOp>& ops) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string head; std::getline(in, head);) {
    std::istringstream words(head);
    char kind = 0;
    size_t pathSize = 0, toSize = 0, dataSize = 0;
    CutOp op;
    if (!(words >> kind >> op.dev >> op.ino >> op.offset >> pathSize >> toSize >> dataSize)) return false;
    op.kind = static_cast<CutOp::Kind>(kind);
    op.path.resize(pathSize);
    op.to.resize(toSize);
    op.data.resize(dataSize);
    in.read(op.path.data(), static_cast<std::streamsize>(pathSize));
    in.read(op.to.data(), static_cast<std::streamsize>(toSize));
    in.read(reinterpret_cast<char*>(op.data.data()), static_cast<std::streamsize>(dataSize));
    if (!in) return false;
    ops.push_back(std::move(op));
  }
  return true;
}

bool CutModel::Scan(const std::string& root, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string whole = it->path().string();
    // Cuts off the root and one slash, so root must be given without a slash at its end.
    const std::string rel = whole.substr(root.size() + 1);
    struct stat st{};
    if (::lstat(whole.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      initialDirs_.insert(rel);
    } else if (S_ISREG(st.st_mode)) {
      initialNames_[rel] = st.st_ino;
      // Names that share an inode share one copy of the data, which is read only once.
      if (!initialData_.count(st.st_ino)) {
        const int fd = ::open(whole.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          error = "cannot read " + whole;
          return false;
        }
        initialData_[st.st_ino] = ReadRange(fd, 0, static_cast<size_t>(st.st_size));
        ::close(fd);
      }
    }
  }
  if (ec) error = "cannot walk " + root + ": " + ec.message();
  return !ec;
}

// The changes that, while unforced, survive in order as a prefix (see Build). A truncation belongs
// here although a file flush forces it: it is kept or lost as a whole, not page by page like
// written data.
bool CutModel::DirChange(size_t i) const {
  const CutOp::Kind k = ops_[i].kind;
  return k == CutOp::kCreate || k == CutOp::kTruncate || k == CutOp::kRename || k == CutOp::kUnlink ||
         k == CutOp::kMakeDir || k == CutOp::kLink;
}

void CutModel::SetOps(std::vector<CutOp> ops) {
  ops_ = std::move(ops);
  // Inode numbers may be taken again after an unlink: each create starts a
  // file of its own.
  uint64_t nextId = 1ULL << 62;
  std::map<uint64_t, uint64_t> current;
  for (CutOp& op : ops_) {
    // These ops carry a directory's inode or none, so there is no file id to replace.
    if (op.kind == CutOp::kSyncDir || op.kind == CutOp::kSyncAll || op.kind == CutOp::kMakeDir) continue;
    if (op.kind == CutOp::kCreate) {
      // If inode 50 is created, unlinked and created again, the two files get ids 2^62 and 2^62 +
      // 1, and their later ops follow the newest id. The real number is kept for CutTree::inodes.
      // Files found by Scan keep their inode as id until a create takes the number over.
      realInode_[nextId] = op.ino;
      current[op.ino] = nextId++;
    }
    if (current.count(op.ino)) op.ino = current[op.ino];
  }
  // forcedAt_[i] is the index of the first flush that covers op i; ops_.size() means that none
  // does. Flushes and unknown kinds point to themselves.
  forcedAt_.assign(ops_.size(), ops_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    const CutOp& op = ops_[i];
    const bool data = op.kind == CutOp::kWrite || op.kind == CutOp::kTruncate;
    const bool entry = op.kind == CutOp::kCreate || op.kind == CutOp::kUnlink || op.kind == CutOp::kMakeDir ||
                       op.kind == CutOp::kRename || op.kind == CutOp::kLink;
    if (!data && !entry) {
      forcedAt_[i] = i;
      continue;
    }
    // For a rename or link the directory of the new name counts: "a/x" renamed to "b/y" is forced
    // by a flush of "b", not of "a".
    const std::string dir = Parent(op.kind == CutOp::kRename || op.kind == CutOp::kLink ? op.to : op.path);
    for (size_t j = i + 1; j < ops_.size(); ++j) {
      const CutOp& f = ops_[j];
      // Data needs a flush of its own file, an entry needs a flush of exactly its parent
      // directory, and a syncfs on the same device forces both. A flushed file whose directory was
      // not flushed can therefore still lose its name.
      if ((f.kind == CutOp::kSyncAll && f.dev == op.dev) || (data && f.kind == CutOp::kSyncFile && f.ino == op.ino) ||
          (entry && f.kind == CutOp::kSyncDir && f.path == dir)) {
        forcedAt_[i] = j;
        break;
      }
    }
  }
}

// Replays the first cut ops over copies of the scanned state. Forced ops always take effect; for
// the others, choice tells how many directory changes and how much of each file's data reached the
// disk.
CutTree CutModel::Build(int cut, const Choice& choice) const {
  std::map<std::string, uint64_t> names = initialNames_;
  std::map<uint64_t, std::vector<uint8_t>> data = initialData_;
  std::set<std::string> dirs = initialDirs_;
  size_t pending = 0;
  for (size_t i = 0; i < static_cast<size_t>(cut) && i < ops_.size(); ++i) {
    const CutOp& op = ops_[i];
    bool kept = Forced(i, cut);
    // pending counts each unforced directory change, kept or not, so exactly the first dirPrefix
    // of them survive. With dirPrefix 2 and five such changes, the third to fifth are lost; a
    // later one never survives without the earlier ones.
    if (!kept && DirChange(i)) kept = pending++ < choice.dirPrefix;
    switch (op.kind) {
      case CutOp::kCreate:
        // The data is set up even if the name is lost, since a later rename or link that was
        // forced may still give the file a name.
        data[op.ino].clear();
        if (kept) names[op.path] = op.ino;
        break;
      case CutOp::kTruncate:
        if (kept) data[op.ino].resize(static_cast<size_t>(op.offset), 0);
        break;
      case CutOp::kWrite: {
        // A limit of -1 keeps the whole write; otherwise it is the file offset where the surviving
        // data ends. A file that choice does not name gets 0 and loses all its unforced writes.
        int64_t limit = -1;
        if (!kept) {
          const auto c = choice.pages.find(op.ino);
          limit = c == choice.pages.end() ? 0 : c->second;
        }
        const int64_t end = op.offset + static_cast<int64_t>(op.data.size());
        // A write of 1000 bytes at 4000 with limit 4096 keeps 96 bytes; with limit 0 it keeps
        // none, and the file is not even lengthened.
        const int64_t keep = limit < 0 ? end : std::min(end, limit);
        if (keep > op.offset) Put(data[op.ino], op.offset, op.data.data(), static_cast<size_t>(keep - op.offset));
        break;
      }
      case CutOp::kRename:
        if (!kept) break;
        if (dirs.count(op.path)) {
          // A directory moves with everything under it.
          std::set<std::string> movedDirs;
          // The prefix is compared with its slash: for "a" renamed to "b", "a/x" becomes "b/x"
          // while "ab" stays.
          for (const std::string& d : dirs)
            movedDirs.insert(d == op.path || d.rfind(op.path + "/", 0) == 0 ? op.to + d.substr(op.path.size()) : d);
          dirs = movedDirs;
          std::map<std::string, uint64_t> movedNames;
          for (const auto& [n, id] : names)
            movedNames[n.rfind(op.path + "/", 0) == 0 ? op.to + n.substr(op.path.size()) : n] = id;
          names = movedNames;
        } else {
          const auto from = names.find(op.path);
          // The old name goes only if it still stands for this file. The new name is entered
          // either way and replaces a file that had it.
          if (from != names.end() && from->second == op.ino) names.erase(from);
          names[op.to] = op.ino;
        }
        break;
      case CutOp::kUnlink:
        if (kept) names.erase(op.path);
        break;
      case CutOp::kMakeDir:
        if (kept) dirs.insert(op.path);
        break;
      case CutOp::kLink:
        if (kept) names[op.to] = op.ino;
        break;
      default:
        break;
    }
  }
  // What lies in a directory whose own entry was lost cannot be reached.
  const auto reachable = [&](const std::string& path) {
    // Climbs from parent to parent up to the root: "a/b/c" needs both "a/b" and "a".
    for (std::string p = Parent(path); !p.empty(); p = Parent(p))
      if (!dirs.count(p)) return false;
    return true;
  };
  CutTree tree;
  for (const std::string& d : dirs)
    if (reachable(d)) tree.dirs.insert(d);
  for (const auto& [n, id] : names) {
    if (!reachable(n)) continue;
    tree.files[n] = data[id];
    const auto real = realInode_.find(id);
    // Turns the ids of SetOps back into real inode numbers, by which ArrangeTree finds the files.
    tree.inodes[n] = real == realInode_.end() ? id : real->second;
  }
  return tree;
}

std::vector<CutState> CutModel::States(int cut, int samples, std::mt19937& rng) const {
  std::vector<CutState> states;
  // The first state has an empty choice: nothing survives but what was forced. The samples follow
  // it, and the same rng state gives the same samples again.
  states.push_back({cut, "worst", Build(cut, Choice{})});
  size_t unforcedDir = 0;
  std::map<uint64_t, std::pair<int64_t, int64_t>> dirty;  // per file: the range its unforced writes cover
  std::map<uint64_t, std::string> names;
  for (size_t i = 0; i < static_cast<size_t>(cut) && i < ops_.size(); ++i) {
    if (Forced(i, cut)) continue;
    if (DirChange(i)) ++unforcedDir;
    const CutOp& op = ops_[i];
    if (op.kind != CutOp::kWrite) continue;
    const int64_t end = op.offset + static_cast<int64_t>(op.data.size());
    auto [it, fresh] = dirty.try_emplace(op.ino, op.offset, end);
    // Widens the range to cover both writes: 0-100 and 5000-6000 become 0-6000.
    if (!fresh) it->second = {std::min(it->second.first, op.offset), std::max(it->second.second, end)};
    names[op.ino] = op.path;
  }
  for (int k = 0; k < samples; ++k) {
    Choice c;
    // Both ends are possible: no unforced directory change survives, or all of them do.
    c.dirPrefix = std::uniform_int_distribution<size_t>(0, unforcedDir)(rng);
    std::string kept = "dir changes " + std::to_string(c.dirPrefix) + "/" + std::to_string(unforcedDir);
    for (const auto& [id, range] : dirty) {
      // The pages touched, last being one past the end: bytes 5000 to 13000 give first 1 and last
      // 4, so 3 pages.
      const int64_t first = range.first / kPage, last = (range.second + kPage - 1) / kPage;
      // Per file: 0 loses the unforced writes, 1 keeps them, 2 keeps a part. A range of a single
      // page has no part to choose and is kept whole.
      const int how = std::uniform_int_distribution<int>(0, 2)(rng);
      if (how == 0) continue;
      if (how == 1 || last - first < 2) {
        c.pages[id] = -1;
        kept += ", " + names[id] + " all";
      } else {
        const int64_t pages = std::uniform_int_distribution<int64_t>(1, last - first - 1)(rng);
        // Ends the data after at least one page and before the last: in the example of pages 1 to
        // 3, at 8192 or 12288.
        c.pages[id] = (first + pages) * kPage;
        kept += ", " + names[id] + " " + std::to_string(pages) + " of " + std::to_string(last - first) + " pages";
      }
    }
    states.push_back({cut, kept, Build(cut, c)});
  }
  return states;
}

// The other extreme from the worst state: as if each op before the cut had reached the disk,
// flushed or not.
CutTree CutModel::Whole(int cut) const {
  Choice c;
  c.dirPrefix = ops_.size();
  for (const CutOp& op : ops_)
    if (op.kind == CutOp::kWrite) c.pages[op.ino] = -1;
  return Build(cut, c);
}

CutTree WorstAfter(const std::string& root, const std::function<void()>& body, const std::string& into) {
  CutModel model;
  std::string error;
  // If the start cannot be read, the body is not run and the tree is empty.
  if (!model.Scan(root, error)) return {};
  PowerCutFileSys fs(root);
  FileSys* previous = InstalledFileSys();
  // The recorder is in place only while the body runs; the file system installed before comes back
  // ahead of the replay.
  InstallFileSys(&fs);
  body();
  InstallFileSys(previous);
  model.SetOps(fs.ops);
  std::mt19937 rng(1);
  // The cut lies after the last op, and with 0 samples only the worst state is built, so the seed
  // has no effect.
  CutTree worst = model.States(static_cast<int>(model.OpCount()), 0, rng).front().tree;
  MaterializeTree(worst, into, error);
  return worst;
}

bool MaterializeTree(const CutTree& tree, const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const std::string& d : tree.dirs) fs::create_directories(dir + "/" + d, ec);
  if (ec) {
    error = "cannot make " + dir + ": " + ec.message();
    return false;
  }
  // Build keeps only files whose parent directories are all in tree.dirs, so each directory needed
  // has been made by now. Names that shared an inode become separate files here.
  for (const auto& [name, bytes] : tree.files) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "cannot write " + dir + "/" + name;
      return false;
    }
  }
  return true;
}

bool ArrangeTree(const CutTree& tree, const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Every file of the run is moved aside by its inode, then put where the
  // tree has it.
  const std::string stash = dir + "/.powercut-stash";
  fs::create_directory(stash, ec);
  std::vector<std::string> files, dirs;
  // The names are collected first and moved later, so that the walk does not run over a tree that
  // is changing.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The stash is neither listed nor entered, or its own files would be moved again.
    if (it->path() == stash) {
      it.disable_recursion_pending();
      continue;
    }
    (it->is_directory() ? dirs : files).push_back(it->path().string());
  }
  for (const std::string& f : files) {
    struct stat st{};
    if (::lstat(f.c_str(), &st) != 0) continue;
    const std::string to = stash + "/" + std::to_string(st.st_ino);
    // If the stash already has this inode, f is a further hard link to it, and removing the name
    // is enough.
    if (::lstat(to.c_str(), &st) == 0 ? ::unlink(f.c_str()) != 0 : ::rename(f.c_str(), to.c_str()) != 0) {
      error = "cannot move " + f + " aside";
      return false;
    }
  }
  // The walk lists a directory before what lies in it, so going backwards removes the inner ones
  // first; remove takes a directory only when it is empty.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
    if (!tree.dirs.count(d->substr(dir.size() + 1))) fs::remove(*d, ec);
  for (const std::string& d : tree.dirs) fs::create_directories(dir + "/" + d, ec);
  for (const auto& [name, bytes] : tree.files) {
    const std::string path = dir + "/" + name;
    const auto ino = tree.inodes.find(name);
    const std::string kept = stash + "/" + std::to_string(ino == tree.inodes.end() ? 0 : ino->second);
    bool placed = false;
    // Linked and not moved, so the stashed file stays available for another name with the same
    // inode.
    if (ino != tree.inodes.end() && fs::exists(kept, ec))
      placed = ::link(kept.c_str(), path.c_str()) == 0;
    // Truncating keeps the inode of a linked file and replaces its contents with those of the
    // tree. A file with nothing in the stash, such as one the run had deleted, is created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size())) {
      if (fd >= 0) ::close(fd);
      error = "cannot write " + path + (placed ? "" : " afresh");
      return false;
    }
    ::close(fd);
  }
  // Files of the run that the tree does not have lose their last name with the stash.
  fs::remove_all(stash, ec);
  return true;
}

}  // namespace melka
