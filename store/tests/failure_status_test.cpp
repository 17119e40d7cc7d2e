// A store step that fails hands back what failed, on which file and with
// the system's error behind it, whatever its clean-up did afterwards: the
// status a report is made of, never a number left over from another call.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "store/holdlist.h"
#include "store/journalfile.h"
#include "store/recordfile.h"
#include "store/transferid.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// One row of the table: a fault to set, the store step to run under it, and the four things its
// status must then report. The fault only sets fields of the TestFileSys; nothing fails until that
// is installed around the step.
struct FailingStep {
  const char* what;
  std::function<void(TestFileSys&)> fault;                 // installed for the step only
  std::function<FileStatus(const std::string& dir)> step;  // dir ends in "/"
  FileStep failed;                                         // what the status names
  const char* file;                                        // the file it names, below dir
  // The toolkit's code for sysError, checked beside it: here ENOSPC goes with kDiskFull, EACCES
  // with kAccessDenied and EIO with kGeneralFailure.
  int16_t error;
  int sysError;
};

TEST(FailureStatus, SaysWhatFailedWhereAndWhy) {
  const std::vector<FailingStep> steps = {
      {"a journal on a full disk",
       [](TestFileSys& fs) { fs.writeBudget = 0; },
       [](const std::string& dir) {
         // Four letters and four zero bytes: sizeof hands over all 8.
         const uint8_t bytes[8] = {'T', 'E', 'S', 'T'};
         return WriteJournal(dir, "MELKATMP.TST", bytes, sizeof bytes, JournalLayout::kSealed);
       },
       FileStep::kSync, "MELKATMP.TST", kDiskFull, ENOSPC},  // its bytes go out with the flush
      {"a journal whose flush fails",
       [](TestFileSys& fs) {
         // Unlike the full disk above, writes are left alone and the first sync call fails, so the
         // same step is named with EIO behind it instead of ENOSPC.
         fs.failCall = TestFileSys::kSyncCall;
         fs.failAt = 1;
         fs.failErrno = EIO;
       },
       [](const std::string& dir) {
         const uint8_t bytes[8] = {'T', 'E', 'S', 'T'};
         return WriteJournal(dir, "MELKATMP.TST", bytes, sizeof bytes, JournalLayout::kSealed);
       },
       FileStep::kSync, "MELKATMP.TST", kGeneralFailure, EIO},
      {"a record file that cannot be read",
       [](TestFileSys& fs) { fs.readErrno = EIO; },
       [](const std::string& dir) {
         std::vector<uint8_t> bytes;
         return ReadWholeRecords(dir + "LIST.DAT", 4, bytes);
       },
       FileStep::kRead, "LIST.DAT", kGeneralFailure, EIO},
      {"the last transferId on a full disk",
       [](TestFileSys& fs) { fs.writeBudget = 0; },
       [](const std::string& dir) { return WriteLastTransferId(dir, 46000.5); },
       FileStep::kWrite, kLastTransferIdName, kDiskFull, ENOSPC},
      {"a hold record that cannot be written",
       [](TestFileSys& fs) { fs.writeErrno = EACCES; },
       [](const std::string& dir) {
         HoldList list;
         // The fault is set for writes, so the open is expected to pass; if it fails, its own
         // status goes back and the checks on step and error show it.
         if (FileStatus opened = list.Open(dir + kHoldListName); !opened.ok()) return opened;
         FileEntry e;
         e.SetF64(FileEntry::kTransferId, 46000.5);
         int32_t slot = 0;
         const FileStatus appended = list.Append(e, FileNote(), slot);
         // Compared in here because the list is gone once the step returns: what it keeps as its
         // failure must read the same as what Append returned.
         EXPECT_EQ(list.Failure().Text(), appended.Text());
         return appended;
       },
       FileStep::kWrite, kHoldListName, kAccessDenied, EACCES},
  };
  for (const FailingStep& s : steps) {
    TempDir dir;
    // Two whole records of 4 bytes for the read case, written before the fault is installed, so
    // that step fails at reading and not for want of a file.
    dir.Write("LIST.DAT", "abcdefgh");
    const std::string path = dir.path() + "/";
    TestFileSys fs;
    s.fault(fs);
    // Declared outside the scope so that it outlives the installed file system and is examined
    // after the real one is back.
    FileStatus status;
    {
      ScopedFileSys installed(&fs);
      status = s.step(path);
    }
    ErrorWord = 0;  // what a later call leaves there changes nothing
    EXPECT_FALSE(status.ok()) << s.what;
    EXPECT_EQ(status.step(), s.failed) << s.what;
    EXPECT_EQ(status.name(), path + s.file) << s.what;
    EXPECT_EQ(status.error(), s.error) << s.what;
    EXPECT_EQ(status.sysError(), s.sysError) << s.what;
    EXPECT_EQ(status.Words(), ErrnoInWords(s.sysError)) << s.what;
  }
}

TEST(FailureStatus, AJournalThatFailsLeavesNone) {
  TempDir dir;
  TestFileSys fs;
  fs.writeBudget = 0;
  FileStatus status;
  {
    ScopedFileSys installed(&fs);
    const uint8_t bytes[8] = {'T', 'E', 'S', 'T'};
    status = WriteJournal(dir.path() + "/", "MELKATMP.TST", bytes, sizeof bytes, JournalLayout::kSealed);
  }
  // The whole sentence a report would show: the step, the full path and the system's error in
  // words.
  EXPECT_EQ(status.Text(), "cannot force to the disk " + dir.path() + "/MELKATMP.TST: no space left on device");
  EXPECT_FALSE(dir.Exists("MELKATMP.TST"));
}

}  // namespace
}  // namespace melka
