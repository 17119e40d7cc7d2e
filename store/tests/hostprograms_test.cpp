// The host's eprogs.net: this system's line put in place of the one that
// took 398 (or after the others), every other line kept as it stands; the
// file replaced whole with its mode, or not at all when any step fails; an
// EPROGS.NET in another case found.
#include "store/hostprograms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

TEST(HostProgramsTest, TheOwnLineTakesThePlaceOfTheLineThatTook398) {
  const std::string mine = "/bbs/melka/melka-host.sh 398 398";
  // A line takes a number when its two figures, first and last, enclose it. "wide 300 500" takes
  // 398 since 300 <= 398 <= 500 and is replaced whole, while "/bin/other 1 99" does not and stays.
  // Only the first such line goes, so "next 398 398" below it is kept. With no such line the own
  // one is added at the end, after a line end is supplied if the last line lacks it. The line ends
  // follow the text: CRLF where it has them, a bare newline otherwise.
  struct Case {
    std::string text, want, old;
    bool replaced;
  } cases[] = {
      {"", mine + "\n", "", false},
      {"/bin/other 1 99\n", "/bin/other 1 99\n" + mine + "\n", "", false},
      {"/bin/other 1 99", "/bin/other 1 99\n" + mine + "\n", "", false},
      {"/bin/other 1 99\r\n", "/bin/other 1 99\r\n" + mine + "\r\n", "", false},
      {"a 1 2\r\n/old/MELKA 398 398\r\nb 3 4\r\n", "a 1 2\r\n" + mine + "\r\nb 3 4\r\n", "/old/MELKA 398 398", true},
      {"wide 300 500\nnext 398 398\n", mine + "\nnext 398 398\n", "wide 300 500", true},
      {"# a comment\n/x 398 398", "# a comment\n" + mine + "\n", "/x 398 398", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start with values no unreplaced case expects, so a call that leaves them
    // untouched fails the test.
    bool replaced = true;
    std::string old = "?";
    EXPECT_EQ(WithOwnProgramLine(c.text, mine, replaced, old), c.want);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(old, c.old);
    // The expected text is looked up too: in the "wide" case two lines take 398, and the earlier
    // one must win. The program comes back without its two figures.
    EXPECT_EQ(HostProgramFor(c.want, 398), "/bbs/melka/melka-host.sh");
  }
  EXPECT_EQ(OwnProgramLine("/w/melka-host.sh"), "/w/melka-host.sh 398 398");
}

TEST(HostProgramsTest, TheFileIsReplacedWholeWithItsModeAndNoSiblingLeft) {
  TempDir dir("melka-eprogs");
  const std::string packetDir = dir.path() + "/NET/";
  dir.Write("NET/eprogs.net", "/bin/other 1 99\n");
  ::chmod(dir.Host("NET/eprogs.net").c_str(), 0640);
  std::string error;
  ASSERT_TRUE(ReplaceHostPrograms(packetDir, "/bin/other 1 99\n/w 398 398\n", error)) << error;
  EXPECT_EQ(dir.Read("NET/eprogs.net"), "/bin/other 1 99\n/w 398 398\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.Host("NET/eprogs.net").c_str(), &st), 0);
  // The mask drops the file type bits. 0640 differs from the 0644 a new file gets below, so a
  // replacement that ignored the old mode would show here.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(dir.Exists("NET/eprogs.net$"));
  bool exists = false;
  std::string text;
  ASSERT_TRUE(ReadHostPrograms(packetDir, exists, text, error)) << error;
  EXPECT_TRUE(exists);
  EXPECT_EQ(text, "/bin/other 1 99\n/w 398 398\n");
  // A new one is made readable for the host.
  std::filesystem::remove(dir.Host("NET/eprogs.net"));
  ASSERT_TRUE(ReplaceHostPrograms(packetDir, "/w 398 398\n", error)) << error;
  ASSERT_EQ(::stat(dir.Host("NET/eprogs.net").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A failed write, flush or rename at any step: the old file as it was, no
// sibling, and a reason.
TEST(HostProgramsTest, AFailureAtAnyStepLeavesTheOldFile) {
  TempDir dir("melka-eprogs");
  const std::string packetDir = dir.path() + "/NET/";
  const std::string before = "/bin/other 1 99\n/old 398 398\n";
  struct Case {
    const char* what;
    TestFileSys::Call call;
    int err;
    // Bytes that may be written before writing fails. The full disk case names no failing call and
    // relies on this alone: 5 bytes go down, then the write stops partway.
    long long budget;
  } cases[] = {
      {"full disk", TestFileSys::kNoCall, 0, 5},
      {"write EIO", TestFileSys::kWriteCall, EIO, TestFileSys::kUnlimited},
      {"open EACCES", TestFileSys::kOpenCall, EACCES, TestFileSys::kUnlimited},
      {"sync EIO", TestFileSys::kSyncCall, EIO, TestFileSys::kUnlimited},
      {"rename EIO", TestFileSys::kRenameCall, EIO, TestFileSys::kUnlimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back each round, so one case's outcome cannot hide the next one's.
    dir.Write("NET/eprogs.net", before);
    TestFileSys faults;
    faults.failCall = c.call;
    faults.failAt = 1;
    faults.failErrno = c.err;
    faults.writeBudget = c.budget;
    std::string error;
    {
      // The faults last only for this block; the checks after it look at the directory with them
      // lifted.
      ScopedFileSys scoped(&faults);
      EXPECT_FALSE(ReplaceHostPrograms(packetDir, before + "/new 398 398 and a long line to write\n", error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(dir.Read("NET/eprogs.net"), before);
    EXPECT_FALSE(dir.Exists("NET/eprogs.net$"));
  }
}

TEST(HostProgramsTest, AnEprogsNetInAnotherCaseIsFoundAndNeverRead) {
  TempDir dir("melka-eprogs");
  dir.Write("NET/EPROGS.NET", "/w 398 398\n");
  const std::string packetDir = dir.path() + "/NET/";
  // Starts true so that the call has to clear it. A missing file is a successful read with exists
  // false, not an error.
  bool exists = true;
  std::string text, error;
  ASSERT_TRUE(ReadHostPrograms(packetDir, exists, text, error)) << error;
  EXPECT_FALSE(exists) << "the host opens only eprogs.net";
  EXPECT_EQ(OtherCaseHostPrograms(packetDir), std::vector<std::string>{dir.path() + "/NET/EPROGS.NET"});
  dir.Write("NET/eprogs.net", "");
  // With both names present the count stays at 1: the exact lower-case name is not listed as
  // another case of itself.
  EXPECT_EQ(OtherCaseHostPrograms(packetDir).size(), 1u);
}

}  // namespace
}  // namespace melka
