/*
 * Runs the DOS-style search, copy, erase, rename and directory calls on real files in a temporary
 * directory and compares the outcome with what the host itself reports. The fixture gives each
 * entry two names: a DOS one for the call under test and a host one for setting up and checking.
 * Search results arrive in the global Found, and copy errors in the global ErrorWord, so several
 * tests set these to a marker first. Copy tests install a TestFileSys through a ScopedFileSys to
 * make chosen system calls fail and to count the calls made. Cases within one test share the
 * directory, so a later case may depend on what an earlier one left.
 */
#include "toolkit/dirs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

class DirsTest : public ::testing::Test {
 protected:
  TempDir tmp_{"melka-dirs"};
  // Must stay below tmp_: members are initialised in declaration order, and this one reads
  // tmp_.path().
  std::string dir_ = tmp_.path();

  // The DOS-style name of an entry of the temp directory.
  std::string Dos(const std::string& name) const { return dir_ + "\\" + name; }
  std::string Host(const std::string& name) const { return tmp_.Host(name); }
  void Write(const std::string& name, const std::string& content) { tmp_.Write(name, content); }
  std::string Read(const std::string& name) { return tmp_.Read(name); }
  bool Exists(const std::string& name) { return tmp_.Exists(name); }

  // Sets a file's modification time to a local date and time.
  void SetLocal(const std::string& name, int year, int month, int day, int hour, int minute, int second,
                long nanoseconds = 0) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1 mktime itself decides whether daylight saving applies, so the hour reads back as
    // given in summer and in winter.
    local.tm_isdst = -1;
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {::mktime(&local), nanoseconds}};
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, Host(name).c_str(), times, 0), 0) << name;
  }
  struct stat Stat(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(Host(name).c_str(), &st), 0) << name;
    return st;
  }

};

TEST_F(DirsTest, FindFirstMatchesCaseBlindWithWildcards) {
  Write("readme.txt", "12345");
  Write("DATA.DAT", "");
  Write("noext", "x");
  Write("Long file name with spaces.document", "");
  Write(".hidden", "");
  std::filesystem::create_directory(Host("SubDir"));
  // Where several names match, the smallest by byte value is expected: "DATA.DAT" wins for "*"
  // because 'D' (68) sorts before 'L', 'n' and 'r'. With mask 16 | 2 the hidden entry is admitted
  // too and wins, since '.' is 46. Its attribute 34 is archive 32 plus hidden 2. SUBDIR gives 2
  // with mask 0, because a directory is found only when the mask has bit 16.
  const struct {
    const char* pattern;
    int16_t mask;
    int16_t result;
    const char* name;
    int attribute;
  } cases[] = {
      {"*.*", 0, 0, "DATA.DAT", 32},
      {"*", 0, 0, "DATA.DAT", 32},
      {"*.TXT", 0, 0, "readme.txt", 32},
      {"README.TXT", 0, 0, "readme.txt", 32},
      {"R?ADME.T?T", 0, 0, "readme.txt", 32},
      {"?ATA.DAT", 0, 0, "DATA.DAT", 32},
      {"NOEXT", 0, 0, "noext", 32},
      {"NOEXT.*", 0, 0, "noext", 32},
      {"N*T", 0, 0, "noext", 32},
      {"LONG*", 0, 0, "Long file name with spaces.document", 32},
      {"*.DOCUMENT", 0, 0, "Long file name with spaces.document", 32},
      {"*SPACES*", 0, 0, "Long file name with spaces.document", 32},
      {"X*", 0, 2, "", 0},
      {"README.TX", 0, 2, "", 0},
      {"?README.TXT", 0, 2, "", 0},
      {"SUBDIR", 0, 2, "", 0},
      {"SUBDIR", 16, 0, "SubDir", 16},
      {"S*", 16, 0, "SubDir", 16},
      {".HIDDEN", 0, 2, "", 0},
      {".HIDDEN", 2, 0, ".hidden", 34},
      {"*.*", 16 | 2, 0, ".hidden", 34},
  };
  for (const auto& c : cases) {
    // A failed search leaves Found as it was, so it is cleared to keep an earlier pattern's entry
    // from passing for this one's. The -7 is no result of the search and shows that result was
    // really written.
    Found = FoundEntry();
    int16_t result = -7;
    FINDFRST(Dos(c.pattern), c.mask, result);
    EXPECT_EQ(result, c.result) << c.pattern << " mask " << c.mask;
    if (result == 0) {
      EXPECT_EQ(Found.name, c.name) << c.pattern;
      EXPECT_EQ(Found.attribute, c.attribute) << c.pattern;
    }
  }
}

TEST_F(DirsTest, FindFirstForwardSlashesDriveLetterAndMissingDirectory) {
  Write("A.TXT", "abc");
  int16_t result;
  FINDFRST(dir_ + "/a.txt", 0, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Found.name, "A.TXT");
  EXPECT_EQ(Found.size, 3u);
  // A drive letter in front of the directory makes no difference to what is found.
  FINDFRST("C:" + Dos("A.TXT"), 0, result);
  EXPECT_EQ(result, 0);
  FINDFRST(Dos("NOSUCH\\*.*"), 0, result);
  EXPECT_EQ(result, 3);
  // Opening a file as a directory fails with ENOTDIR, which Search reports as 3, just like a
  // missing directory.
  FINDFRST(Dos("A.TXT\\*.*"), 0, result);  // a file is no directory
  EXPECT_EQ(result, 3);
}

TEST_F(DirsTest, FindFirstNeverGivesDotEntries) {
  std::filesystem::create_directory(Host("EMPTY"));
  int16_t result;
  // The mask admits both directories and hidden names, so the attribute tests would let "." and
  // ".." through; only Search's check of the names themselves keeps them out.
  FINDFRST(Dos("EMPTY\\*.*"), 16 | 2, result);
  EXPECT_EQ(result, 2);
  FINDFRST(Dos("EMPTY\\."), 16 | 2, result);
  EXPECT_EQ(result, 2);
}

// Needs a file system that tells upper from lower case, as the three names differ in nothing else.
// By byte value SAME.TXT comes before Same.txt, and that before same.txt. "sAME.TXT" equals none
// of them exactly and "s*.txt" has a wildcard, so both fall back to the smallest name.
TEST_F(DirsTest, FindFirstPrefersTheExactCaseThenTheSmallestName) {
  Write("Same.txt", "1");
  Write("SAME.TXT", "22");
  Write("same.txt", "333");
  const struct {
    const char* pattern;
    const char* name;
  } cases[] = {
      {"Same.txt", "Same.txt"}, {"same.txt", "same.txt"}, {"SAME.TXT", "SAME.TXT"},
      {"sAME.TXT", "SAME.TXT"}, {"s*.txt", "SAME.TXT"},
  };
  for (const auto& c : cases) {
    int16_t result;
    FINDFRST(Dos(c.pattern), 0, result);
    ASSERT_EQ(result, 0) << c.pattern;
    EXPECT_EQ(Found.name, c.name) << c.pattern;
  }
}

TEST_F(DirsTest, ReadOnlyAttribute) {
  Write("RO.TXT", "");
  ::chmod(Host("RO.TXT").c_str(), 0444);
  int16_t result, attribute;
  FINDFRST(Dos("RO.TXT"), 0, result);
  ASSERT_EQ(result, 0);
  FOUNDATR(attribute);
  // 33 is archive 32 plus read-only 1. The bit comes from the mode having no write permission for
  // anyone, not from what the running user may do, so the result is the same for root.
  EXPECT_EQ(attribute, 33);
}

TEST_F(DirsTest, FoundFieldsAndAccessors) {
  // 70000 is 1 * 65536 + 4464, so both halves of the size are nonzero and a mix-up of low and high
  // would show.
  Write("F.DAT", std::string(70000, 'x'));
  SetLocal("F.DAT", 1994, 1, 1, 13, 45, 31);
  int16_t result;
  FINDFRST(Dos("F.DAT"), 0, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Found.date, ((1994 - 1980) << 9) | (1 << 5) | 1);
  // The odd second 31 is stored as 15 steps of two seconds, and therefore reads back as 30 below.
  EXPECT_EQ(Found.time, (13 << 11) | (45 << 5) | 15);
  int16_t hour, minute, second, month, day, year, low, high;
  FOUNDTIM(hour, minute, second);
  EXPECT_EQ(hour, 13);
  EXPECT_EQ(minute, 45);
  EXPECT_EQ(second, 30);  // two-second steps
  FOUNDDAT(month, day, year);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(year, 1994);
  FOUNDSIZ(low, high);
  // The halves are signed 16-bit values; a low half of 32768 or more would be negative without
  // this cast.
  EXPECT_EQ(static_cast<uint16_t>(low), 70000 - 65536);
  EXPECT_EQ(high, 1);
}

TEST_F(DirsTest, FoundName) {
  // FOUNDNAM reads only the global entry, so the test fills it by hand and needs no search.
  Found.name = "FILE.TXT";
  // Eleven characters, one fewer than the 12 that FOUNDNAM asks for: the count becomes -1 and the
  // text is not touched.
  std::string shortText = "ABCDEFGHIJK";
  int16_t count = 99;
  FOUNDNAM(shortText, count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(shortText, "ABCDEFGHIJK");

  // Only the first 8 characters are overwritten. What follows is left standing, not blanked, so a
  // caller must cut the text by count.
  std::string text(14, '#');
  FOUNDNAM(text, count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(text, "FILE.TXT######");

  // The name has 28 characters and the text only 12, so the text grows to 28.
  Found.name = "A much longer file name.text";
  std::string blanks(12, ' ');
  FOUNDNAM(blanks, count);
  EXPECT_EQ(count, 28);
  EXPECT_EQ(blanks, "A much longer file name.text");
}

TEST_F(DirsTest, FileInfoOfNoonOnFirstJanuary1994) {
  Write("report.txt", "hello");
  SetLocal("report.txt", 1994, 1, 1, 12, 0, 0);
  std::string name = Dos("REPORT.TXT");
  // This argument works both ways: it goes in as the search mask (0, plain files only) and comes
  // back as the attribute found (32).
  int16_t attribute = 0;
  int32_t date = 0, size = 0;
  float time = 0;
  ASSERT_EQ(FILEINFO(name, attribute, date, time, size), 0);
  // The name loses its directory and takes the case it has on disk.
  EXPECT_EQ(name, "report.txt");
  EXPECT_EQ(attribute, 32);
  EXPECT_EQ(date, 34335);
  EXPECT_FLOAT_EQ(time, 0.5f);
  EXPECT_EQ(size, 5);
}

// The file system under the temp directory must be able to store times up to the year 2150.
// FILEINFO takes its date from Found's full fields, so 2150 comes back true although the 16-bit
// date has stopped at 2107. A time before 1980 becomes midnight of 1 January 1980, which is why
// the noon of 1975 gives 0.0. In the 2107 case second 1 drops to 0, leaving exactly 0.75.
TEST_F(DirsTest, FileInfoDatesOutsideTheDirectoryRange) {
  Write("F", "");
  const struct {
    int year, month, day, hour, minute, second;
    int32_t date;
    double time;
  } cases[] = {
      {2090, 6, 1, 6, 0, 0, DayNumber(2090, 6, 1), 0.25},
      {2107, 12, 31, 18, 0, 1, DayNumber(2107, 12, 31), 0.75},
      {2150, 3, 4, 12, 0, 0, DayNumber(2150, 3, 4), 0.5},
      {1975, 5, 5, 12, 0, 0, DayNumber(1980, 1, 1), 0.0},
  };
  for (const auto& c : cases) {
    SetLocal("F", c.year, c.month, c.day, c.hour, c.minute, c.second);
    std::string name = Dos("F");
    int16_t attribute = 0;
    int32_t date = 0, size = -1;
    float time = -1;
    ASSERT_EQ(FILEINFO(name, attribute, date, time, size), 0) << c.year;
    EXPECT_EQ(date, c.date) << c.year;
    EXPECT_FLOAT_EQ(time, static_cast<float>(c.time)) << c.year;
    if (c.year > 2107) {
      EXPECT_EQ(Found.date, (127 << 9) | (12 << 5) | 31) << "the 16-bit field stops at 2107";
    }
  }
}

// FILEINFO returns before it writes to any argument when the search fails, so the caller's values
// must all survive.
TEST_F(DirsTest, FileInfoOfMissingNamesChangesNothing) {
  const struct {
    std::string name;
    int16_t result;
  } cases[] = {{Dos("NOFILE.TXT"), 2}, {Dos("NODIR\\NOFILE.TXT"), 3}};
  for (const auto& c : cases) {
    std::string name = c.name;
    int16_t attribute = 6;
    int32_t date = 11, size = 12;
    float time = 0.25f;
    EXPECT_EQ(FILEINFO(name, attribute, date, time, size), c.result) << c.name;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(attribute, 6);
    EXPECT_EQ(date, 11);
    EXPECT_FLOAT_EQ(time, 0.25f);
    EXPECT_EQ(size, 12);
  }
}

TEST_F(DirsTest, SetFileDateTimeGivesTheLocalDateAndTime) {
  Write("R.DAT", "");
  // 9:30:20 is second 34220 of the day. As a float fraction it is off by about a thousandth of a
  // second at worst, and rounding to whole seconds brings back 34220; cutting off could give
  // 34219.
  ASSERT_EQ(SetFileDateTime(Dos("r.dat"), DayNumber(2001, 7, 15), static_cast<float>(TimeFraction(9, 30, 20))), 0);
  const struct stat st = Stat("R.DAT");
  tm local{};
  ::localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2001);
  EXPECT_EQ(local.tm_mon + 1, 7);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_min, 30);
  EXPECT_EQ(local.tm_sec, 20);
  EXPECT_EQ(SetFileDateTime(Dos("NONE.DAT"), 34335, 0.5f), 2);
}


// The ways a copy can go: inside the kernel in one file system, inside the
// kernel across file systems (copy_file_range refused as between two), and
// through a buffer (sendfile refused as well).
struct CopyWayCase {
  const char* name;
  int copyErrno;
  int sendErrno;
};
// EXDEV and EINVAL are both errors that the copy takes as a refusal, so it goes on to the next
// way. Another error would end the copy instead.
constexpr CopyWayCase kCopyWays[] = {{"copy_file_range", 0, 0}, {"sendfile", EXDEV, 0}, {"buffer", EXDEV, EINVAL}};

TEST_F(DirsTest, CopyOf70000BytesKeepsContentDateAndTimeInEveryWay) {
  const std::string content = Pattern(70000);
  Write("SRC.DAT", content);
  // The odd nanoseconds show whether the copy keeps the time in full and not just to the second.
  SetLocal("SRC.DAT", 1994, 1, 1, 12, 0, 0, 123456789);
  for (const CopyWayCase& way : kCopyWays) {
    Write("dst.dat", std::string(100000, 'o'));  // replaced, not merged
    TestFileSys fs;
    fs.copyErrno = way.copyErrno;
    fs.sendErrno = way.sendErrno;
    {
      ScopedFileSys scope(&fs);
      // A marker, so that the 0 expected below must have been written by this copy.
      ErrorWord = 77;
      COPYF(Dos("SRC.DAT"), Dos("DST.DAT"));
    }
    EXPECT_EQ(ErrorWord, 0) << way.name;
    EXPECT_EQ(Read("dst.dat"), content) << way.name;
    const struct stat src = Stat("SRC.DAT"), dst = Stat("dst.dat");
    EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec) << way.name;
    EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec) << way.name;
    // Both the source and the destination must be closed, whichever way the copy went.
    EXPECT_EQ(fs.opens, fs.closes) << way.name;
    if (way.copyErrno == 0) {
      EXPECT_EQ(fs.rangeCopies, 1) << way.name;  // the whole file in one call, no read or write
      EXPECT_EQ(fs.reads + fs.writes, 0) << way.name;
    } else if (way.sendErrno == 0) {
      EXPECT_EQ(fs.sends, 1) << way.name;
      EXPECT_EQ(fs.reads + fs.writes, 0) << way.name;
    } else {
      // The buffer holds 65535 bytes, so 70000 bytes go out as 65535 and then 4465.
      EXPECT_EQ(fs.writeSizes, (std::vector<size_t>{65535, 4465})) << way.name;
    }
  }
}

TEST_F(DirsTest, CopyToAnotherFileSystemInsideTheKernel) {
  struct stat here, shm;
  // Differing device numbers prove that the two directories lie on different file systems; on a
  // single one sendfile would not be needed.
  if (::stat(Host("").c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string content = Pattern(300000);
  Write("SRC.DAT", content);
  char tmpl[] = "/dev/shm/melka-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/a/b/c";
  std::filesystem::create_directories(dir);
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    COPYF(Dos("SRC.DAT"), dir + "/DST.DAT");
  }
  EXPECT_EQ(ErrorWord, 0);
  std::ifstream in(dir + "/DST.DAT", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, content);
  EXPECT_GE(fs.sends, 1);  // copy_file_range is refused between file systems; sendfile is not
  EXPECT_EQ(fs.writes, 0);
  std::filesystem::remove_all(tmpl);
}

TEST_F(DirsTest, CopyReplacesAnExistingFileWhole) {
  Write("SRC.DAT", Pattern(5000));
  Write("DST.DAT", std::string(100000, 'o'));
  bool created = false;
  COPYF(Dos("SRC.DAT"), Dos("DST.DAT"), created);
  EXPECT_EQ(ErrorWord, 0);
  // Replacing an existing file counts as creating it.
  EXPECT_TRUE(created);
  EXPECT_EQ(Read("DST.DAT"), Pattern(5000));
  // Nothing is left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Host(""))) ++entries;
  // Just the source and the destination. Replacing goes through a link under a passing name, which
  // the rename over DST.DAT must have used up.
  EXPECT_EQ(entries, 2u);
}

TEST_F(DirsTest, CopyKilledMidwayLeavesNothingUnderTheName) {
  Write("SRC.DAT", Pattern(300000));
  // A child copies with a seam that kills it at the first kernel copy.
  struct Killing : TestFileSys {
    // _exit runs no destructors, so nothing of the copy is tidied up, as with a real kill. The
    // unnamed file vanishes with the process that held it open.
    ssize_t CopyRange(int, off_t*, int, off_t*, size_t) override { ::_exit(9); }
  };
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave by _exit on either path; returning from here would make it carry on with
  // the parent's test run and teardown.
  if (pid == 0) {
    Killing fs;
    ScopedFileSys scope(&fs);
    COPYF(Dos("SRC.DAT"), Dos("DST.DAT"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);  // it died inside the copy
  // This holds on a file system with unnamed files; elsewhere the copy bears its name from the
  // start.
  EXPECT_FALSE(Exists("DST.DAT"));
  COPYF(Dos("SRC.DAT"), Dos("DST.DAT"));  // the next run completes it
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_EQ(Read("DST.DAT"), Pattern(300000));
}

TEST_F(DirsTest, CopyOfSizesAtThePieceBoundary) {
  // With size 0 no extent is copied, and the file only gets its length and name. D remains from
  // the round before, so each later round also replaces a file.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{131070}}) {
    const std::string content = Pattern(size);
    Write("S", content);
    COPYF(Dos("S"), Dos("D"));
    EXPECT_EQ(ErrorWord, 0) << size;
    EXPECT_EQ(Read("D"), content) << size;
  }
}

TEST_F(DirsTest, CopyKeepsHolesAndZerosInEveryWay) {
  // A file that is mostly a hole: a few bytes of data 8 MiB in.
  {
    const int fd = ::open(Host("SPARSE").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 8 << 20), 4);
    ::close(fd);
  }
  // Zeros at the end: the copy keeps the full length.
  Write("TAIL", std::string("abc") + std::string(200000, '\0'));
  // A hole at the end.
  {
    const int fd = ::open(Host("ENDHOLE").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "head", 4), 4);
    // After the head no data is left up to the 5 MiB end. The search for more data then fails with
    // ENXIO, which ends the copying, and only setting the length restores the tail.
    ASSERT_EQ(::ftruncate(fd, 5 << 20), 0);
    ::close(fd);
  }
  for (const CopyWayCase& way : kCopyWays) {
    TestFileSys fs;
    fs.copyErrno = way.copyErrno;
    fs.sendErrno = way.sendErrno;
    ScopedFileSys scope(&fs);
    COPYF(Dos("SPARSE"), Dos("COPY"));
    EXPECT_EQ(ErrorWord, 0) << way.name;
    EXPECT_EQ(Read("COPY"), Read("SPARSE")) << way.name;
    // st_blocks counts units of 512 bytes. A filled-in hole would take about 8 MiB, far above the
    // limit of 1 MiB.
    EXPECT_LT(Stat("COPY").st_blocks * 512, 1 << 20) << way.name;  // the hole stays a hole

    // In the buffer way the 200003 bytes are read in four pieces. The first holds "abc" and is
    // written; the other three are all zeros and are passed over, so the final length must come
    // from the truncation.
    COPYF(Dos("TAIL"), Dos("TAILCOPY"));
    EXPECT_EQ(ErrorWord, 0) << way.name;
    EXPECT_EQ(Read("TAILCOPY"), Read("TAIL")) << way.name;

    COPYF(Dos("ENDHOLE"), Dos("ENDCOPY"));
    EXPECT_EQ(ErrorWord, 0) << way.name;
    EXPECT_EQ(Read("ENDCOPY"), Read("ENDHOLE")) << way.name;
    EXPECT_LT(Stat("ENDCOPY").st_blocks * 512, 1 << 20) << way.name;
  }
}

TEST_F(DirsTest, CopyFailures) {
  Write("SRC.DAT", Pattern(70000));
  SetLocal("SRC.DAT", 1994, 1, 1, 12, 0, 0);

  COPYF(Dos("MISSING.DAT"), Dos("D1"));
  EXPECT_EQ(ErrorWord, 2);
  EXPECT_FALSE(Exists("D1"));

  COPYF(Dos("SRC.DAT"), Dos("NODIR\\D2"));
  EXPECT_EQ(ErrorWord, 3);

  std::filesystem::create_directory(Host("ADIR"));
  // A directory can be opened for reading, so the copy has to look at its type and give up before
  // it touches the destination.
  COPYF(Dos("ADIR"), Dos("D3"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_FALSE(Exists("D3"));

  // A disk with room for 1000 bytes, and a failing read, in every way.
  for (const CopyWayCase& way : kCopyWays) {
    TestFileSys fs;
    fs.copyErrno = way.copyErrno;
    fs.sendErrno = way.sendErrno;
    // A full disk must give 39 both when a write is taken only in part and when the call fails
    // outright.
    fs.writeBudget = 1000;
    bool created = false;
    {
      ScopedFileSys scope(&fs);
      COPYF(Dos("SRC.DAT"), Dos("D4"), created);
    }
    EXPECT_EQ(ErrorWord, 39) << way.name;
    // The name is given only after the last byte, so a failed copy made nothing that the caller
    // would have to remove.
    EXPECT_FALSE(created) << way.name;
    EXPECT_FALSE(Exists("D4")) << way.name;  // the unfinished copy never had the name
    EXPECT_EQ(fs.opens, fs.closes) << way.name;
  }
  TestFileSys failingReads;
  // EIO is no refusal, so the copy stops here and does not try sendfile.
  failingReads.copyErrno = EIO;  // the kernel's read of the source failed
  {
    ScopedFileSys scope(&failingReads);
    COPYF(Dos("SRC.DAT"), Dos("D5"));
  }
  EXPECT_NE(ErrorWord, 0);
  // Now both kernel ways are refused, which leads the copy to the buffer, where its own read
  // fails.
  failingReads.copyErrno = EXDEV;
  failingReads.sendErrno = EINVAL;
  failingReads.readErrno = EIO;
  {
    ScopedFileSys scope(&failingReads);
    COPYF(Dos("SRC.DAT"), Dos("D6"));
  }
  EXPECT_NE(ErrorWord, 0);
}

TEST_F(DirsTest, Erase) {
  Write("GONE.TXT", "x");
  std::filesystem::create_directory(Host("SUB"));
  // The order matters: the first case removes the file in another case of its name, so the second
  // finds it missing and gives 2. A directory is refused with 5 and stays.
  const struct {
    std::string name;
    int16_t result;
  } cases[] = {{Dos("gone.txt"), 0}, {Dos("GONE.TXT"), 2}, {Dos("NODIR\\X"), 3}, {Dos("SUB"), 5}};
  for (const auto& c : cases) {
    int16_t result = -1;
    ERASEF(c.name, result);
    EXPECT_EQ(result, c.result) << c.name;
  }
  EXPECT_FALSE(Exists("GONE.TXT"));
  EXPECT_TRUE(Exists("SUB"));
}

TEST_F(DirsTest, RenameNeverReplaces) {
  Write("OLD.TXT", "old");
  Write("TAKEN.TXT", "taken");
  int16_t result = -1;
  RENAMEF(Dos("OLD.TXT"), Dos("TAKEN.TXT"), result);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(Read("OLD.TXT"), "old");
  EXPECT_EQ(Read("TAKEN.TXT"), "taken");

  // The old name is matched without regard to case, while the new one is stored just as given,
  // with its case and blank.
  RENAMEF(Dos("old.txt"), Dos("New Name.txt"), result);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Exists("OLD.TXT"));
  EXPECT_EQ(Read("New Name.txt"), "old");

  // The source is gone by now, so the error is reported for it and gives 2. In the next call the
  // source exists, so the destination's missing directory decides and gives 3.
  RENAMEF(Dos("OLD.TXT"), Dos("OTHER.TXT"), result);
  EXPECT_EQ(result, 2);
  RENAMEF(Dos("TAKEN.TXT"), Dos("NODIR\\TAKEN.TXT"), result);
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(Exists("TAKEN.TXT"));

  std::filesystem::create_directory(Host("SUB"));
  RENAMEF(Dos("TAKEN.TXT"), Dos("SUB\\MOVED.TXT"), result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Read("SUB/MOVED.TXT"), "taken");
}

TEST_F(DirsTest, MakeDirectory) {
  int16_t result = -1;
  MAKEDIR(Dos("NEWDIR"), result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(std::filesystem::is_directory(Host("NEWDIR")));
  // The name in lower case leads to the existing NEWDIR, so this fails with 5 and makes no second
  // directory beside it.
  MAKEDIR(Dos("newdir"), result);
  EXPECT_EQ(result, 5);
  MAKEDIR(Dos("NOPARENT\\CHILD"), result);
  EXPECT_EQ(result, 3);
  // A separator at the end of the name is accepted.
  MAKEDIR(Dos("NEWDIR\\CHILD\\"), result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(std::filesystem::is_directory(Host("NEWDIR/CHILD")));
}

TEST(FilePath, Table) {
  // The directory starts with a value in order to show when it is left alone: only a "\" or "/" in
  // the path makes FILEPATH write it. The colon of "C:NAME" does not count, so the drive stays in
  // the name. In a mixed path the last separator of either kind decides, and a path that ends in
  // one leaves an empty name.
  const struct {
    const char* path;
    const char* directoryBefore;
    const char* pathAfter;
    const char* directoryAfter;
  } cases[] = {
      {"C:\\DIR\\FILE.TXT", "OLD", "FILE.TXT", "C:\\DIR\\"},
      {"FILE.TXT", "OLD\\", "FILE.TXT", "OLD\\"},
      {"C:\\DIR\\FILE.TXT   ", "", "FILE.TXT", "C:\\DIR\\"},
      {"FILE.TXT   ", "OLD", "FILE.TXT", "OLD"},
      {"C:NAME", "OLD", "C:NAME", "OLD"},
      {"/var/spool/net/p1.pkt", "", "p1.pkt", "/var/spool/net/"},
      {"DIR\\SUB/FILE", "", "FILE", "DIR\\SUB/"},
      {"C:\\DIR\\", "OLD", "", "C:\\DIR\\"},
      {"", "OLD", "", "OLD"},
  };
  for (const auto& c : cases) {
    std::string path = c.path, directory = c.directoryBefore;
    FILEPATH(path, directory);
    EXPECT_EQ(path, c.pathAfter) << c.path;
    EXPECT_EQ(directory, c.directoryAfter) << c.path;
  }
}

}  // namespace
}  // namespace melka
