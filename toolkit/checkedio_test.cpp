/*
 * Checks that the checked file steps report failures truthfully and leave files as promised.
 * Faults come from a TestFileSys, put in place by a ScopedFileSys for one block only, so that
 * preparing and inspecting the files runs on the ordinary file system. The larger tests are tables
 * of cases run through one loop, each with a fresh temporary directory.
 */
#include "toolkit/checkedio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// Reads from offset 0 wherever the handle stands. The count is cast to 16 bits, so it suits files
// of up to 65535 bytes. An empty file gives an empty text without a read.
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
    // Shows that the planned fault was really met, so the false above does not come from something
    // else.
    EXPECT_TRUE(fs.failed);
  }
  // The same directory succeeds once the faulty file system is out of place.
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
      // Three bytes replace eleven, so a remnant of the old content would show in the comparisons
      // below.
      FWRITE(sibling, "new", 3);
      return ErrorWord == 0;
    });
  }
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(ReadWhole(h), "new") << "the handle refers to the new file";
  FCLOSE(h);
  EXPECT_EQ(dir.Read("LIST.DAT"), "new");
  EXPECT_FALSE(dir.Exists("LIST.DAT$"));
  // The order matters: the content must be on the disk before the rename gives it the name, and
  // the directory is forced last so that the rename itself lasts.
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
  // One case for each stage of RewriteWhole: creating the sibling, filling it, flushing it and
  // renaming it.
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
    // Each errno is picked for the DOS number its case expects: EMFILE for too many open files,
    // EACCES for access denied, EIO for a general failure.
    fs.failErrno = c.call == TestFileSys::kOpenCall ? EMFILE : c.call == TestFileSys::kRenameCall ? EACCES : EIO;
    bool rewritten = true;
    {
      ScopedFileSys installed(&fs);
      rewritten = RewriteWhole(h, [&](int16_t sibling) {
        // Puts bytes into the sibling first, so a failure in the writer or later has a partly
        // filled file to clear away.
        FWRITE(sibling, "partial", 7);
        if (c.call != TestFileSys::kNoCall) return ErrorWord == 0;
        ErrorWord = -1;  // as a read past the old file's end leaves it
        return false;
      });
    }
    EXPECT_FALSE(rewritten);
    // Checked before ReadWhole, whose ReadAt sets ErrorWord to 0.
    EXPECT_EQ(ErrorWord, c.error);
    // Reads through the handle, which must still refer to the old file; the check by name follows
    // after the close.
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
  // Plants a failure before a close that has no reason to fail, so a plain FCLOSE resetting
  // ErrorWord would be noticed.
  ErrorWord = kDiskFull;
  CloseKeepingError(h);
  EXPECT_EQ(ErrorWord, kDiskFull);
  // Keeping the error must not mean skipping the close.
  EXPECT_EQ(OpenHandleCount(), 0);
}

// Each status step gives the layer's outcome whole: success on a file that
// works, else the step, the name it was given and the error with its errno.
TEST(StatusSteps, EachNamesItsFileAndTheErrorBehindIt) {
  // A row pairs a fault with the step that should meet it; error is the expected DOS number and
  // sysError the errno behind it.
  struct Case {
    const char* what;
    std::function<void(TestFileSys&)> fault;
    std::function<FileStatus(int16_t h, const std::string& name)> step;
    FileStep failed;
    int16_t error;
    int sysError;
  };
  const std::vector<Case> cases = {
      {"a write", [](TestFileSys& fs) { fs.writeErrno = EIO; },
       [](int16_t h, const std::string& name) { return WriteHere(h, name, "abcd", 4); }, FileStep::kWrite,
       kGeneralFailure, EIO},
      {"a gathered write on a full disk", [](TestFileSys& fs) { fs.writeBudget = 0; },
       [](int16_t h, const std::string& name) {
         // The piece only has to live until WritePiecesAt returns, as the span refers to it
         // without copying.
         const FPiece piece{"abcd", 4};
         return WritePiecesAt(h, name, 0, std::span<const FPiece>(&piece, 1));
       },
       FileStep::kWrite, kDiskFull, ENOSPC},
      {"a flush",
       [](TestFileSys& fs) {
         fs.failCall = TestFileSys::kSyncCall;
         fs.failAt = 1;
         fs.failErrno = EIO;
       },
       [](int16_t h, const std::string& name) { return ForceFile(h, name); }, FileStep::kSync, kGeneralFailure, EIO},
      {"a cut", [](TestFileSys& fs) { fs.truncateErrno = EACCES; },
       [](int16_t h, const std::string& name) { return SetLength(h, name, 2); }, FileStep::kWrite, kAccessDenied,
       EACCES},
      {"a read", [](TestFileSys& fs) { fs.readErrno = EIO; },
       [](int16_t h, const std::string& name) {
         char buffer[8];
         FileStatus status;
         const size_t got = ReadBig(h, name, buffer, sizeof buffer, status);
         // The file holds exactly the 8 bytes asked for, so success means a full buffer and the
         // injected error means none.
         EXPECT_EQ(got, status.ok() ? sizeof buffer : 0u);
         return status;
       },
       FileStep::kRead, kGeneralFailure, EIO},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("LIST.DAT", "12345678");
    const std::string name = dir / "LIST.DAT";
    const int16_t works = FOPEN(name, 2);
    ASSERT_NE(works, 0);
    // Run without a fault first, so that a step which always fails cannot pass the table.
    EXPECT_TRUE(c.step(works, name).ok()) << c.what << " on a file that works";
    FCLOSE(works);
    // A second handle is needed because data buffered by the first run could satisfy the read
    // without reaching the fault.
    const int16_t h = FOPEN(name, 2);  // nothing read ahead yet
    ASSERT_NE(h, 0);
    TestFileSys fs;
    c.fault(fs);
    FileStatus status;
    {
      ScopedFileSys installed(&fs);
      // Only the step runs under the fault; the open came before it and the close comes after.
      status = c.step(h, name);
    }
    FCLOSE(h);
    EXPECT_EQ(status.step(), c.failed) << c.what;
    EXPECT_EQ(status.name(), name) << c.what;
    EXPECT_EQ(status.error(), c.error) << c.what;
    EXPECT_EQ(status.sysError(), c.sysError) << c.what;
  }
}

TEST(StatusSteps, AHandleNotOpenIsSaidSo) {
  int32_t length = 7;
  // Handle 0 is what a failed open gives, so passing it on must yield a clear error.
  const FileStatus looked = LengthOf(0, "LIST.DAT", length);
  EXPECT_EQ(looked.error(), kInvalidHandle);
  EXPECT_EQ(looked.step(), FileStep::kLook);
  EXPECT_EQ(SeekIn(0, "LIST.DAT", 0, 0).error(), kInvalidHandle);
}

TEST(StatusSteps, AMoveOfAFileThatIsNotThereSaysSo) {
  TempDir dir;
  const FileStatus moved = MoveFileTo(dir / "GONE.DAT", dir / "THERE.DAT");
  // The status knows the source is missing although it carries the destination's name.
  EXPECT_TRUE(moved.missing());
  EXPECT_EQ(moved.name(), dir / "THERE.DAT");
  dir.Write("HERE.DAT", "x");
  // The same destination now works, so the earlier failure was due to the source alone.
  EXPECT_TRUE(MoveFileTo(dir / "HERE.DAT", dir / "THERE.DAT").ok());
  EXPECT_EQ(dir.Read("THERE.DAT"), "x");
}

}  // namespace
}  // namespace melka
