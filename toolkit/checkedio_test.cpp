#include "toolkit/checkedio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

std::string ReadWhole(int16_t h) {
  std::string text(static_cast<size_t>(FLENGTH(h)), '\0');
  if (!text.empty()) EXPECT_TRUE(ReadAt(h, 0, text.data(), static_cast<uint16_t>(text.size())));
  return text;
}

TEST(SyncDirectory, AFailedFlushIsReportedAsAFailure) {
  TempDir dir;
  for (const int err : {EIO, ENOSPC}) {
    TestFileSys fs;
    fs.failCall = TestFileSys::kSyncCall;
    fs.failAt = 1;
    fs.failErrno = err;
    ScopedFileSys installed(&fs);
    EXPECT_FALSE(SyncDirectory(dir.path())) << err;
    EXPECT_TRUE(fs.failed);
  }
  EXPECT_TRUE(SyncDirectory(dir.path()));
}

TEST(RewriteWhole, TheNewContentTakesTheNameThenTheDirectoryIsForced) {
  TempDir dir;
  dir.Write("LIST.DAT", "old content");
  const int16_t h = FOPEN(dir / "LIST.DAT", 2);
  ASSERT_NE(h, 0);
  SyncRecordingFileSys fs;
  bool rewritten = false;
  {
    ScopedFileSys installed(&fs);
    rewritten = RewriteWhole(h, [](int16_t sibling) {
      FWRITE(sibling, "new", 3);
      return ErrorWord == 0;
    });
  }
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(ReadWhole(h), "new") << "the handle refers to the new file";
  FCLOSE(h);
  EXPECT_EQ(dir.Read("LIST.DAT"), "new");
  EXPECT_FALSE(dir.Exists("LIST.DAT$"));
  const std::vector<std::string> expected = {"sync file", "rename " + dir / "LIST.DAT", "sync " + dir.path()};
  EXPECT_EQ(fs.events, expected);
}

// A rewrite that fails at any step leaves the file as it was, and no sibling.
TEST(RewriteWhole, AFailureLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    TestFileSys::Call call;  // the call made to fail (none: the writer fails)
    int16_t error;           // ErrorWord afterwards
  };
  const Case cases[] = {
      {"the sibling's creation", TestFileSys::kOpenCall, kTooManyOpenFiles},
      {"the writer ran out of the old file", TestFileSys::kNoCall, kGeneralFailure},
      {"the sibling's flush", TestFileSys::kSyncCall, kGeneralFailure},
      {"the rename", TestFileSys::kRenameCall, kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("LIST.DAT", "old content");
    const int16_t h = FOPEN(dir / "LIST.DAT", 2);
    ASSERT_NE(h, 0);
    TestFileSys fs;
    fs.failCall = c.call;
    fs.failAt = 1;
    fs.failErrno = c.call == TestFileSys::kOpenCall ? EMFILE : c.call == TestFileSys::kRenameCall ? EACCES : EIO;
    bool rewritten = true;
    {
      ScopedFileSys installed(&fs);
      rewritten = RewriteWhole(h, [&](int16_t sibling) {
        FWRITE(sibling, "partial", 7);
        if (c.call != TestFileSys::kNoCall) return ErrorWord == 0;
        ErrorWord = -1;  // as a read past the old file's end leaves it
        return false;
      });
    }
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(ErrorWord, c.error);
    EXPECT_EQ(ReadWhole(h), "old content");
    FCLOSE(h);
    EXPECT_EQ(dir.Read("LIST.DAT"), "old content");
    EXPECT_FALSE(dir.Exists("LIST.DAT$"));
  }
}

TEST(CloseKeepingError, TheFailureBeingReportedStays) {
  TempDir dir;
  dir.Write("A.DAT", "a");
  const int16_t h = FOPEN(dir / "A.DAT", 0);
  ASSERT_NE(h, 0);
  ErrorWord = kDiskFull;
  CloseKeepingError(h);
  EXPECT_EQ(ErrorWord, kDiskFull);
  EXPECT_EQ(OpenHandleCount(), 0);
}

}  // namespace
}  // namespace melka
