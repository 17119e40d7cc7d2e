// Test support: a power cut at the file-system seam. PowerCutFileSys
// forwards every call to POSIX and records, for the files and directories
// under one root, everything that reaches the disk only once it is forced:
// each write (kernel-side copies count as writes of the file they write)
// with its bytes, each truncation, create, rename, unlink, link and mkdir,
// and each flush (fsync or fdatasync of a file, fsync of a directory,
// syncfs). CutModel takes the tree as it stood before the run and those
// records and makes the trees that a power cut after any record may leave
// on ext4 with data=ordered and delayed allocation: a file's writes and
// truncations persist once the file is flushed; a create, rename, unlink
// or mkdir once its directory is flushed (a rename: the directory it goes
// to); syncfs forces everything on its file system. Anything not forced
// may be lost: the worst state drops all of it; a sample of others keeps
// the unforced directory changes as a prefix in the order they were made
// and each file's unforced writes none, all, or a prefix of 4 KiB pages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "toolkit/fsys.h"

namespace melka {

// One recorded change or flush. Paths are relative to the root.
struct CutOp {
  enum Kind : char {
    kCreate = 'C',    // path: a new empty file ino
    kTruncate = 'T',  // ino cut to offset bytes
    kWrite = 'W',     // data written to ino at offset
    kSyncFile = 'S',  // ino's data and size forced
    kSyncDir = 'D',   // the entries of directory path forced
    kSyncAll = 'F',   // everything on device dev forced
    kRename = 'R',    // ino renamed from path to to
    kUnlink = 'U',    // the name path of ino removed
    kMakeDir = 'M',   // directory path made
    kLink = 'L',      // a second name to for ino
  };
  Kind kind = kCreate;
  uint64_t dev = 0, ino = 0;
  int64_t offset = 0;
  std::string path, to;
  std::vector<uint8_t> data;
  // A short text for reports: "write MELKATMP.CUS 0+18".
  std::string Describe() const;
};

// Forwards to POSIX; records what changes under root (an existing
// directory) into ops, and appends each record to logFd when it is not -1.
class PowerCutFileSys : public FileSys {
 public:
  explicit PowerCutFileSys(const std::string& root, int logFd = -1);
  std::vector<CutOp> ops;

  int Open(const char* path, int flags, mode_t mode) override;
  int OpenAt(int dir, const char* path, int flags, mode_t mode) override;
  int Duplicate(int fd) override;
  int Close(int fd) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  ssize_t WriteV(int fd, const struct iovec* pieces, int count) override;
  ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) override;
  ssize_t SendFile(int out, int in, off_t* inOffset, size_t n) override;
  int Truncate(int fd, off_t length) override;
  int Sync(int fd) override;
  int DataSync(int fd) override;
  int SyncFileSystem(int fd) override;
  int Rename(const char* from, const char* to) override;
  int RenameNoReplace(const char* from, const char* to) override;
  int Remove(const char* path) override;
  int Link(int fromDir, const char* from, int toDir, const char* to, int flags) override;
  int MakeDir(const char* path, mode_t mode) override;

 private:
  struct Open_ {
    std::string path;  // whole host path
    bool directory = false;
  };
  std::string Whole(int dir, const char* path) const;
  bool Inside(const std::string& whole, std::string& relative) const;
  int Opened(int fd, const std::string& whole, bool existed, bool emptied);
  void Wrote(int fd, off_t at, const std::vector<uint8_t>& data);
  int Flushed(int fd, int rc);
  // Makes the rename and records it.
  int Renamed(const char* from, const char* to, const std::function<int()>& rename);
  void Record(CutOp op);

  std::string root_;
  int logFd_;
  std::map<int, Open_> fds_;
};

// The records a PowerCutFileSys appended to a log file; false when the
// file cannot be read or ends inside a record.
bool ReadCutLog(const std::string& path, std::vector<CutOp>& ops);

// A tree of files: relative path to bytes, and the directories.
struct CutTree {
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> dirs;
  std::map<std::string, uint64_t> inodes;  // per file: the inode it had in the run
  bool operator==(const CutTree& o) const { return files == o.files && dirs == o.dirs; }
  bool operator<(const CutTree& o) const { return files != o.files ? files < o.files : dirs < o.dirs; }
};

// One state a cut may leave: the tree, and what of the unforced changes it
// keeps, said briefly ("worst", "dir changes 3/5, MELKATMP.CUS 1 page").
struct CutState {
  int cut = 0;  // the records 0..cut-1 were made
  std::string kept;
  CutTree tree;
};

class CutModel {
 public:
  // The tree under root before the run (its files with their inode
  // numbers), and what the run recorded.
  bool Scan(const std::string& root, std::string& error);
  void SetOps(std::vector<CutOp> ops);
  size_t OpCount() const { return ops_.size(); }
  const CutOp& Op(size_t i) const { return ops_[i]; }

  // The states a cut after the first `cut` records may leave: the worst and
  // `samples` others drawn with rng (the same rng, the same states).
  std::vector<CutState> States(int cut, int samples, std::mt19937& rng) const;
  // The tree as the run left it with nothing lost (what a kill leaves).
  CutTree Whole(int cut) const;

 private:
  struct Choice {
    size_t dirPrefix = 0;          // how many of the unforced directory changes are kept
    std::map<uint64_t, int64_t> pages;  // per file: bytes of its unforced writes kept from offset 0 (-1: all)
  };
  CutTree Build(int cut, const Choice& choice) const;
  bool Forced(size_t i, int cut) const { return forcedAt_[i] < static_cast<size_t>(cut); }
  bool DirChange(size_t i) const;

  std::map<std::string, uint64_t> initialNames_;  // path to inode
  std::map<uint64_t, std::vector<uint8_t>> initialData_;
  std::set<std::string> initialDirs_;
  std::vector<CutOp> ops_;
  std::vector<size_t> forcedAt_;  // per record: the flush that forces it (ops_.size(): none)
  std::map<uint64_t, uint64_t> realInode_;  // a file made in the run: the inode it had
};

// The worst state a cut just after body returns may leave under root: body
// runs with a PowerCutFileSys installed, and all it did not force is gone.
// The tree is written to into (which must not exist), for the code under
// test to read back.
CutTree WorstAfter(const std::string& root, const std::function<void()>& body, const std::string& into);

// Writes the tree into dir (which must not exist); false with a message.
bool MaterializeTree(const CutTree& tree, const std::string& dir, std::string& error);
// Turns dir, as the recorded run left it, into the tree: each file keeps
// the inode it had in the run (records that name a file by its identity
// still name it), its bytes rewritten in place; what the tree lacks goes.
bool ArrangeTree(const CutTree& tree, const std::string& dir, std::string& error);

}  // namespace melka
