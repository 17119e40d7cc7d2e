/*
 * Checks the status value in two ways: built by hand from a number and an errno, and taken from
 * real opens and writes in a temporary directory. System failures are injected by a TestFileSys
 * that stays installed for the length of a ScopedFileSys block. ErrorWord is shared by the tests,
 * so those that depend on it set it first.
 */
#include "toolkit/filestatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

TEST(FileStatus, SuccessSaysNothing) {
  const FileStatus s;
  EXPECT_TRUE(s.ok());
  EXPECT_FALSE(s.missing());
  EXPECT_EQ(s.Words(), "");
  EXPECT_EQ(s.Text(), "");
}

// Each failure as a value: the step, the name, the DOS number and the errno
// behind it, and the text a report shows.
TEST(FileStatus, FailuresCarryWhatWhereAndWhy) {
  struct Case {
    FileStatus status;
    bool missing, fileMissing, atEnd;
    const char* text;
  };
  // The first two rows share ENOENT and differ in the DOS number alone, so fileMissing has to
  // judge by the number, not the errno.
  const Case cases[] = {
      {FileStatus(FileStep::kOpen, "MELKATMP.SND", kFileNotFound, ENOENT), true, true, false,
       "cannot open MELKATMP.SND: no such file or directory"},
      {FileStatus(FileStep::kOpen, "NET/MELKATMP.SND", kPathNotFound, ENOENT), true, false, false,
       "cannot open NET/MELKATMP.SND: no such file or directory"},
      {FileStatus(FileStep::kWrite, "P398.NET", kDiskFull, ENOSPC), false, false, false,
       "cannot write P398.NET: no space left on device"},
      // A write the system took only in part has no errno: the number's words.
      {FileStatus(FileStep::kWrite, "P398.NET", kDiskFull), false, false, false, "cannot write P398.NET: disk full"},
      {FileStatus(FileStep::kRead, "MELKATMP.REC", -1), false, false, true, "cannot read MELKATMP.REC: end of file"},
      {FileStatus(FileStep::kSync, "MELKATMP.DON", kGeneralFailure, EIO), false, false, false,
       "cannot force to the disk MELKATMP.DON: input/output error"},
      {FileStatus(FileStep::kRename, "MELKATMP.DON$", kAccessDenied, EACCES), false, false, false,
       "cannot rename MELKATMP.DON$: permission denied"},
  };
  for (const Case& c : cases) {
    // The rows run through the same checks, so the expected text is what tells a failing row
    // apart.
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.missing(), c.missing);
    EXPECT_EQ(c.status.fileMissing(), c.fileMissing);
    EXPECT_EQ(c.status.atEnd(), c.atEnd);
    EXPECT_EQ(c.status.Text(), c.text);
  }
}

TEST(FileStatus, RestorePutsTheNumberBackForErrorWordReaders) {
  const FileStatus s(FileStep::kWrite, "X", kDiskFull, ENOSPC);
  ErrorWord = 0;
  EXPECT_FALSE(s.Restore());
  EXPECT_EQ(ErrorWord, kDiskFull);
  // A success is written back too: the default status replaces the kDiskFull left by the failure
  // above with 0.
  EXPECT_TRUE(FileStatus().Restore());
  EXPECT_EQ(ErrorWord, 0);
}

TEST(OpenExistingFile, GivesTheHandleOrWhatFailed) {
  TempDir dir;
  dir.Write("THERE.DAT", "abc");
  int16_t handle = -1;
  // A stale number, so that the 0 expected below must come from the open itself.
  ErrorWord = 5;
  const FileStatus opened = OpenExistingFile(dir / "THERE.DAT", 0, handle);
  EXPECT_TRUE(opened.ok());
  EXPECT_NE(handle, 0);
  EXPECT_EQ(ErrorWord, 0);
  FCLOSE(handle);

  // The handle still holds the closed number here, so the 0 below shows that a failed open
  // overwrites it.
  const FileStatus gone = OpenExistingFile(dir / "GONE.DAT", 0, handle);
  EXPECT_EQ(handle, 0);
  EXPECT_TRUE(gone.fileMissing());
  EXPECT_EQ(gone.sysError(), ENOENT);
  EXPECT_EQ(gone.name(), dir / "GONE.DAT");
  EXPECT_EQ(gone.step(), FileStep::kOpen);
  EXPECT_EQ(ErrorWord, kFileNotFound);

  // The directory itself is absent, which must give kPathNotFound: missing() accepts it,
  // fileMissing() does not.
  const FileStatus noDir = OpenExistingNoLink(dir / "NODIR/GONE.DAT", 0, handle);
  EXPECT_EQ(handle, 0);
  EXPECT_TRUE(noDir.missing());
  EXPECT_FALSE(noDir.fileMissing());
}

TEST(OpenExistingFile, ASystemFailureKeepsItsErrno) {
  TempDir dir;
  dir.Write("THERE.DAT", "abc");
  TestFileSys fs;
  fs.openErrno = EIO;
  int16_t handle = -1;
  FileStatus opened;
  {
    ScopedFileSys installed(&fs);
    opened = OpenExistingFile(dir / "THERE.DAT", 2, handle);
  }
  EXPECT_EQ(handle, 0);
  EXPECT_FALSE(opened.missing());
  EXPECT_EQ(opened.sysError(), EIO);
  // The / binds tighter than +, so the path is joined before the text around it is added.
  EXPECT_EQ(opened.Text(), "cannot open " + dir / "THERE.DAT" + ": input/output error");
}

TEST(FileStatusOf, TakesWhatTheLastOperationLeft) {
  TempDir dir;
  dir.Write("LIST.DAT", "");
  // Opened before the test file system is installed, so that the write is the step that fails.
  const int16_t h = FOPEN(dir / "LIST.DAT", 2);
  ASSERT_NE(h, 0);
  TestFileSys fs;
  fs.writeBudget = 0;
  FileStatus wrote;
  {
    ScopedFileSys installed(&fs);
    FWRITE(h, "abcd", 4);
    // Taken before FCLOSE, so that closing the handle has no part in the recorded outcome.
    wrote = FileStatus::Of(FileStep::kWrite, "LIST.DAT");
  }
  FCLOSE(h);
  EXPECT_EQ(wrote.error(), kDiskFull);
  EXPECT_EQ(wrote.sysError(), ENOSPC);
  EXPECT_EQ(wrote.Text(), "cannot write LIST.DAT: no space left on device");
  // The ENOSPC from the write must not turn a later ErrorWord of 0 into a failure.
  ErrorWord = 0;
  EXPECT_TRUE(FileStatus::Of(FileStep::kWrite, "LIST.DAT").ok());
}

TEST(FileStatusFailed, IsNeverSuccess) {
  ErrorWord = 0;
  const FileStatus none = FileStatus::Failed(FileStep::kWrite, "LIST.DAT");
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kGeneralFailure);
  ErrorWord = kAccessDenied;
  EXPECT_EQ(FileStatus::Failed(FileStep::kOpen, "LIST.DAT").error(), kAccessDenied);
  // Being nonzero, -1 passes through Failed unchanged instead of becoming the general failure.
  ErrorWord = -1;
  EXPECT_TRUE(FileStatus::Failed(FileStep::kRead, "LIST.DAT").atEnd());
  ErrorWord = 0;
}

TEST(FileStatusFromErrno, MapsAndKeepsTheErrno) {
  const FileStatus full = FileStatus::FromErrno(FileStep::kSync, "LIST.DAT", ENOSPC);
  EXPECT_EQ(full.error(), kDiskFull);
  EXPECT_EQ(full.sysError(), ENOSPC);
  EXPECT_EQ(full.Text(), "cannot force to the disk LIST.DAT: no space left on device");
  // Even an errno of 0, which names no error, has to come out as a failure.
  EXPECT_FALSE(FileStatus::FromErrno(FileStep::kSync, "LIST.DAT", 0).ok());
}

}  // namespace
}  // namespace melka
