#include "toolkit/fsys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// Fails the name-level calls (those on a path, not on an open file) with one
// error number while failing is set; everything else goes to the system.
class FailingNames : public FileSys {
 public:
  int err = 0;
  int LinkStat(const char* path, struct stat* st) override { return err ? Fail() : FileSys::LinkStat(path, st); }
  int Remove(const char* path) override { return err ? Fail() : FileSys::Remove(path); }
  int RenameNoReplace(const char* from, const char* to) override {
    return err ? Fail() : FileSys::RenameNoReplace(from, to);
  }
  int MakeDir(const char* path, mode_t mode) override { return err ? Fail() : FileSys::MakeDir(path, mode); }
  DIR* OpenDir(const char* path) override {
    if (err) {
      errno = err;
      return nullptr;
    }
    return FileSys::OpenDir(path);
  }
  int SetNamedTimes(const char* path, const struct timespec times[2], int flags) override {
    return err ? Fail() : FileSys::SetNamedTimes(path, times, flags);
  }

 private:
  int Fail() const {
    errno = err;
    return -1;
  }
};

// Every operation of the directory and path helpers reaches the system
// through the seam: a test that fails the call sees the operation fail, and
// the same operation succeeds once the call works again.
TEST(FileSysSeam, PathOperationsFailWhenTheirCallFails) {
  TempDir dir;
  struct Case {
    const char* name;
    int err;
    int16_t expected;  // the DOS number the operation gives
    std::function<int16_t()> run;
  };
  const Case cases[] = {
      {"ERASEF", EIO, kGeneralFailure,
       [&] {
         dir.Write("A.DAT", "a");
         int16_t r = 0;
         ERASEF(dir / "A.DAT", r);
         return r;
       }},
      {"RENAMEF", EACCES, kAccessDenied,
       [&] {
         dir.Write("B.DAT", "b");
         int16_t r = 0;
         RENAMEF(dir / "B.DAT", dir / "C.DAT", r);
         return r;
       }},
      {"MAKEDIR", ENOSPC, kDiskFull,
       [&] {
         int16_t r = 0;
         MAKEDIR(dir / "SUB", r);
         return r;
       }},
      {"FINDFRST", EACCES, kAccessDenied,
       [&] {
         dir.Write("D.DAT", "d");
         int16_t r = 0;
         FINDFRST(dir / "*.DAT", 0, r);
         return r;
       }},
      {"SetFileDateTime", EPERM, kAccessDenied,
       [&] {
         dir.Write("E.DAT", "e");
         return SetFileDateTime(dir / "E.DAT", 40000, 0.5f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingNames fs;
    ScopedFileSys installed(&fs);
    fs.err = c.err;
    EXPECT_EQ(c.run(), c.expected);
    fs.err = 0;
    EXPECT_EQ(c.run(), 0);
  }
}

TEST(FileSysSeam, ExistsAndListingsAskTheSeam) {
  TempDir dir;
  dir.Write("THERE.DAT", "x");
  FailingNames fs;
  ScopedFileSys installed(&fs);
  EXPECT_TRUE(NameExists(dir / "there.dat"));
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"THERE.DAT"});
  fs.err = EIO;
  EXPECT_FALSE(NameExists(dir / "THERE.DAT"));
  EXPECT_TRUE(DirectoryNames(dir.path()).empty());
}

}  // namespace
}  // namespace melka
