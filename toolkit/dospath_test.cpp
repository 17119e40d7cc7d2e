#include "toolkit/dospath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

// The tree mixes lower-case names (data, networks.dat) with mixed-case ones (Sub, File.Bin), so an
// all-capitals request matches neither kind exactly and has to go through the case-blind look-up.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    std::filesystem::create_directories(dir_ + "/data/Sub");
    Touch("data/networks.dat");
    Touch("data/Sub/File.Bin");
  }
  void TearDown() override {
    // Closes handle values 1 to 255. Some tests leave a handle open, and the table outlives the
    // fixture, so without this a later test that expects OpenHandleCount() to be 0 could fail.
    CLOSEFIL(-1);
  }

  // The single byte written here is why the open test expects a length of 1.
  void Touch(const std::string& rel) const { WriteFile(dir_ + "/" + rel, "x"); }
  // The temporary directory written DOS-style, with backslashes.
  std::string Dos() const {
    std::string d = dir_;
    for (char& c : d) {
      if (c == '/') c = '\\';
    }
    return d;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  TempDir tmp_{"melka-dospath"};
  std::string dir_;
};

// A part that exists takes its host spelling, and a missing part keeps the spelling it was asked
// in. The drive letter is dropped, but "." and ".." stay in the result. "C:NAME" without a
// separator remains a relative name.
TEST_F(DosPathTest, NamesAreFoundInAnyCaseWithEitherSeparator) {
  struct Case {
    std::string name;
    std::string host;
  } cases[] = {
      {dir_ + "\\DATA\\NETWORKS.DAT", dir_ + "/data/networks.dat"},
      {dir_ + "/DATA/NETWORKS.DAT", dir_ + "/data/networks.dat"},
      {dir_ + "/Data\\Networks.Dat", dir_ + "/data/networks.dat"},
      {Dos() + "\\DATA\\SUB\\FILE.BIN", dir_ + "/data/Sub/File.Bin"},
      {"C:" + Dos() + "\\data\\networks.dat", dir_ + "/data/networks.dat"},
      {"c:" + Dos() + "\\DATA\\", dir_ + "/data/"},
      {dir_ + "\\DATA\\.\\SUB\\..\\NETWORKS.DAT", dir_ + "/data/./Sub/../networks.dat"},
      {dir_ + "\\DATA\\NoSuch\\New.Txt", dir_ + "/data/NoSuch/New.Txt"},
      {dir_ + "\\DATA\\New.Txt", dir_ + "/data/New.Txt"},
      {"C:\\MELKA-NO-SUCH-DIR\\y.txt", "/MELKA-NO-SUCH-DIR/y.txt"},
      {"C:MELKA-NO-SUCH-NAME.XYZ", "MELKA-NO-SUCH-NAME.XYZ"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.name), c.host) << c.name;
}

TEST_F(DosPathTest, ExactCaseWinsOverAnotherCase) {
  Touch("report.txt");
  Touch("Report.txt");
  // Both spellings exist, so these two requests match exactly. The all-capitals one matches
  // neither, and the name that sorts first by byte value wins: 'R' (0x52) comes before 'r' (0x72).
  EXPECT_EQ(HostPath(dir_ + "\\report.txt"), dir_ + "/report.txt");
  EXPECT_EQ(HostPath(dir_ + "\\Report.txt"), dir_ + "/Report.txt");
  // No exact match: the choice does not depend on the directory's order.
  EXPECT_EQ(HostPath(dir_ + "\\REPORT.TXT"), dir_ + "/Report.txt");
}

TEST_F(DosPathTest, OpenFindsTheFileWrittenInAnotherCase) {
  // FOPEN first tries the name as written. On a case-sensitive file system that finds nothing, and
  // only then is the name looked up in other cases and opened again.
  const int16_t h = FOPEN(Dos() + "\\DATA\\NETWORKS.DAT", 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(FERROR(), 0);
  EXPECT_EQ(FLENGTH(h), 1);
}

TEST_F(DosPathTest, CreatedFileKeepsTheCaseItWasNamedIn) {
  const int16_t h = FCREATE(dir_ + "\\New.Txt");
  ASSERT_GT(h, 0);
  FWRITSTR(h, "hello");
  // The five bytes sit in the write buffer until this close flushes them. The size of 0 checked at
  // the end therefore shows that the second create emptied the existing file.
  FCLOSE(h);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/New.Txt"));
  // Created again in another case: the same file, still one entry.
  const int16_t again = FCREATE(dir_ + "\\NEW.TXT");
  ASSERT_GT(again, 0);
  FCLOSE(again);
  int n = 0;
  // Counts both spellings, so a second file made beside the first would give 2.
  for (const std::string& name : Names()) n += name == "New.Txt" || name == "NEW.TXT";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/New.Txt"), 0u);
}

TEST_F(DosPathTest, LongNamesAreUsedWhole) {
  const std::string longDir(70, 'd');
  const std::string longFile = std::string(80, 'f') + ".dat";
  std::filesystem::create_directory(dir_ + "/" + longDir);
  Touch(longDir + "/" + longFile);
  std::string upper = dir_ + "\\" + longDir + "\\" + longFile;
  // Only the part after dir_ is raised, so the temporary directory still matches exactly. That
  // part is 156 characters long: two separators, 70 for the directory and 84 for the file.
  for (size_t i = dir_.size(); i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_GT(upper.size(), 63u);
  EXPECT_EQ(HostPath(upper), dir_ + "/" + longDir + "/" + longFile);
  const int16_t h = FOPEN(upper, 0);
  EXPECT_GT(h, 0);
  EXPECT_EQ(FERROR(), 0);
}

// Number 2 means only the last part is missing. Number 3 means an earlier part is missing or is a
// plain file. Number 5 means the name is a directory.
TEST_F(DosPathTest, MissingPartsAndDirectoriesGiveTheirNumbers) {
  struct Case {
    std::string name;
    int16_t error;
  } cases[] = {
      {Dos() + "\\DATA\\MISSING.DAT", 2},
      {Dos() + "\\NODIR\\NETWORKS.DAT", 3},
      {Dos() + "\\DATA\\NETWORKS.DAT\\X", 3},
      {Dos() + "\\DATA", 5},
      {Dos() + "\\DATA\\SUB\\", 5},
  };
  for (const Case& c : cases) {
    // Directories are refused in two ways: read-only, the open succeeds and Open() then finds a
    // directory by its stat and closes it; for read and write, the system itself refuses.
    for (int16_t mode : {0, 2}) {
      // Cleared so that the number left by the previous case cannot pass for this one's.
      ErrorWord = 0;
      EXPECT_EQ(FOPEN(c.name, mode), 0) << c.name << " mode " << mode;
      EXPECT_EQ(FERROR(), c.error) << c.name << " mode " << mode;
    }
  }
  // A refused directory was briefly open in mode 0; no slot may stay taken by it.
  EXPECT_EQ(OpenHandleCount(), 0);
}

// Another process's change: a file made, renamed or removed with plain
// system calls, behind the toolkit's back. Right after a listing (the same
// tick as the directory's last change) and after the listing has settled.
TEST_F(DosPathTest, ChangesByOthersAreSeenAtOnce) {
  for (const bool settled : {false, true}) {
    const std::string d = dir_ + (settled ? "/settled" : "/fresh");
    std::filesystem::create_directory(d);
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A name that is not found comes back as it was asked, so an all-capitals result here and
    // below means "absent".
    EXPECT_EQ(HostPath(d + "\\OTHER.TXT"), d + "/OTHER.TXT") << settled;  // read: not there
    // A plain open reports nothing to the toolkit, unlike FCREATE, which announces the new entry
    // through ListingChange. The change has to be noticed from the directory itself.
    const int fd = ::open((d + "/Other.Txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(HostPath(d + "\\OTHER.TXT"), d + "/Other.Txt") << settled;
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(HostPath(d + "\\OTHER.TXT"), d + "/Other.Txt") << settled;
    ASSERT_EQ(::rename((d + "/Other.Txt").c_str(), (d + "/Moved.Txt").c_str()), 0);
    // After the rename the old name must be gone as well as the new one found; a stale listing
    // would still give Other.Txt.
    EXPECT_EQ(HostPath(d + "\\OTHER.TXT"), d + "/OTHER.TXT") << settled;
    EXPECT_EQ(HostPath(d + "\\MOVED.TXT"), d + "/Moved.Txt") << settled;
    ASSERT_EQ(::unlink((d + "/Moved.Txt").c_str()), 0);
    EXPECT_EQ(HostPath(d + "\\MOVED.TXT"), d + "/MOVED.TXT") << settled;
  }
}

// A directory removed and made again under the same name is another
// directory, whatever inode and times it gets.
TEST_F(DosPathTest, ADirectoryMadeAgainIsReadAgain) {
  const std::string d = dir_ + "/again";
  for (int round = 0; round < 20; ++round) {
    std::filesystem::create_directory(d);
    const std::string name = "Round" + std::to_string(round) + ".Txt";
    const int fd = ::open((d + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(HostPath(d + "\\" + upper), d + "/" + name) << round;
    if (round > 0) {
      // Round0.Txt existed only in the first round. In later rounds a listing kept from the
      // removed directory would answer "Round0.Txt" instead of the spelling asked for.
      EXPECT_EQ(HostPath(d + "\\ROUND0.TXT"), d + "/ROUND0.TXT") << round;
    }
    std::filesystem::remove_all(d);
  }
}

TEST_F(DosPathTest, ChangesThroughTheToolkitAreSeen) {
  const int16_t h = FCREATE(dir_ + "\\Old.Txt");
  ASSERT_GT(h, 0);
  FCLOSE(h);
  EXPECT_EQ(HostPath(dir_ + "\\OLD.TXT"), dir_ + "/Old.Txt");
  // Starts at -1 so that a rename which left the result untouched would fail the assert.
  int16_t result = -1;
  // The move crosses directories, so two listings are affected: dir_ loses Old.Txt and data gains
  // New.Dat. The look-ups that follow check both sides.
  RENAMEF(dir_ + "\\OLD.TXT", dir_ + "\\data\\New.Dat", result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(HostPath(dir_ + "\\OLD.TXT"), dir_ + "/OLD.TXT");
  EXPECT_EQ(HostPath(dir_ + "\\DATA\\NEW.DAT"), dir_ + "/data/New.Dat");
  ERASEF(dir_ + "\\DATA\\NEW.DAT", result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(HostPath(dir_ + "\\DATA\\NEW.DAT"), dir_ + "/data/NEW.DAT");
  MAKEDIR(dir_ + "\\Made", result);
  ASSERT_EQ(result, 0);
  // X does not exist, yet the new directory in front of it must still be found in its own case.
  EXPECT_EQ(HostPath(dir_ + "\\MADE\\X"), dir_ + "/Made/X");
  // Two names that differ in case alone: the other one is chosen once the
  // smaller one goes.
  Touch("report.txt");
  Touch("Report.txt");
  EXPECT_EQ(HostPath(dir_ + "\\REPORT.TXT"), dir_ + "/Report.txt");
  ERASEF(dir_ + "\\Report.txt", result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(HostPath(dir_ + "\\REPORT.TXT"), dir_ + "/report.txt");
  bool created = false;
  COPYF(dir_ + "\\report.txt", dir_ + "\\Copy.Txt", created);
  ASSERT_TRUE(created);
  EXPECT_EQ(HostPath(dir_ + "\\COPY.TXT"), dir_ + "/Copy.Txt");
}

// Look-ups of names that are not there, in a large directory, with files
// made, renamed and removed through the toolkit in between: one listing.
TEST_F(DosPathTest, ManyLookupsInABigDirectoryReadItOnce) {
  const std::string big = dir_ + "/big";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 3000; ++i) Touch("big/file" + std::to_string(i) + ".dat");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the tick of the last change
  const uint64_t before = DirectoryListingCount();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "NEW" + std::to_string(i) + ".DAT";
    ASSERT_EQ(HostPath(big + "/" + name), big + "/" + name) << name;
    // Runs for i = 0, 100, ... 900: ten rounds of create, rename and erase, mixed in among the
    // 1000 failing look-ups.
    if (i % 100 == 0) {
      const int16_t h = FCREATE(big + "/made" + std::to_string(i) + ".dat");
      ASSERT_GT(h, 0);
      FCLOSE(h);
      int16_t result = -1;
      RENAMEF(big + "/MADE" + std::to_string(i) + ".DAT", big + "/kept" + std::to_string(i) + ".dat", result);
      ASSERT_EQ(result, 0) << i;
      ERASEF(big + "/FILE" + std::to_string(i) + ".DAT", result);
      ASSERT_EQ(result, 0) << i;
    }
  }
  EXPECT_EQ(HostPath(big + "/KEPT900.DAT"), big + "/kept900.dat");
  // file900.dat was erased in the last of those rounds, so the request comes back as written; 901
  // is not a multiple of 100, so file901.dat is still there.
  EXPECT_EQ(HostPath(big + "/FILE900.DAT"), big + "/FILE900.DAT");
  EXPECT_EQ(HostPath(big + "/FILE901.DAT"), big + "/file901.dat");
  // The toolkit's own changes must be carried into the remembered listing. Reading the directory
  // again after them would push the difference above 1.
  EXPECT_EQ(DirectoryListingCount() - before, 1u);
}

// The current directory for one scope.
class ChangeDirectory {
 public:
  explicit ChangeDirectory(const std::string& to) : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ChangeDirectory() { std::filesystem::current_path(back_); }

 private:
  std::filesystem::path back_;
};

// Counts the directory reads that go through the seam.
class DirReadCounter : public FileSys {
 public:
  int reads = 0;
  DIR* OpenDirOf(int fd) override {
    ++reads;
    return FileSys::OpenDirOf(fd);
  }
};

// Right after the directory changed (as when the host has just put its file
// there), look-ups of names missing in every case, by the directory's
// relative and whole names, with files made, renamed and removed through
// the toolkit in between, read the directory once; a name that exists as
// written reads it never.
TEST_F(DosPathTest, MissingNamesRightAfterAChangeReadTheDirectoryOnce) {
  const std::string big = dir_ + "/big";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 2000; ++i) Touch("big/file" + std::to_string(i) + ".dat");
  if (!ListingHoldsAtOnce(big)) GTEST_SKIP() << "change times of this file system are not fine-grained";
  ChangeDirectory here(dir_);
  DirReadCounter counter;
  ScopedFileSys seam(&counter);
  EXPECT_EQ(HostPath("big/file7.dat"), "big/file7.dat");
  EXPECT_EQ(HostPath(big + "/file8.dat"), big + "/file8.dat");
  EXPECT_EQ(counter.reads, 0);
  Touch("big/host.net");  // another process's change, just before the run's first look-up
  for (int i = 0; i < 50; ++i) {
    const std::string name = "NEW" + std::to_string(i) + ".DAT";
    ASSERT_EQ(HostPath("big/" + name), "big/" + name) << name;
    ASSERT_EQ(HostPath(big + "/" + name), big + "/" + name) << name;
    if (i % 10 == 0) {
      const int16_t h = FCREATE(big + "/MADE" + std::to_string(i) + ".DAT");
      ASSERT_GT(h, 0);
      FCLOSE(h);
      int16_t result = -1;
      RENAMEF("big/MADE" + std::to_string(i) + ".DAT", "big/KEPT" + std::to_string(i) + ".DAT", result);
      ASSERT_EQ(result, 0) << i;
      ERASEF(big + "/file" + std::to_string(i) + ".dat", result);
      ASSERT_EQ(result, 0) << i;
    }
  }
  EXPECT_EQ(counter.reads, 1);
  EXPECT_EQ(HostPath("big/HOST.NET"), "big/host.net");
}

// In a large directory, a look-up of a name missing as written tries its
// few other cases and reads no listing; it finds what a listing would (the
// smallest of several cases). A name of many letters reads the directory,
// once.
TEST_F(DosPathTest, AFirstLookUpInALargeDirectoryTriesTheCasesWithoutListing) {
  const std::string big = dir_ + "/large";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 5000; ++i) Touch("large/f" + std::to_string(i) + ".d");
  Touch("large/Ab1.x");
  Touch("large/aB1.x");
  struct Case {
    std::string name, found;
  } cases[] = {
      {"AB1.X", "Ab1.x"},  // two other cases: the smallest
      {"F77.D", "f77.d"},
      {"NO.D", "NO.D"},  // in no case: kept as written
  };
  for (const Case& c : cases) {
    DirReadCounter counter;
    ScopedFileSys seam(&counter);
    ForgetListings();  // as at the start of a process
    const uint64_t listed = DirectoryListingCount();
    EXPECT_EQ(HostPath(big + "/" + c.name), big + "/" + c.found) << c.name;
    EXPECT_EQ(counter.reads, 0) << c.name;
    EXPECT_EQ(HostPath(big + "/ANOTHERNAME.DAT"), big + "/ANOTHERNAME.DAT");
    EXPECT_EQ(HostPath(big + "/F78.D"), big + "/f78.d");
    EXPECT_EQ(DirectoryListingCount() - listed, 1u) << c.name;
  }
}

// A listing kept from right after a change still sees a name another
// process makes a moment later: the next look-up finds it in its case.
TEST_F(DosPathTest, NameMadeRightAfterAListingIsFound) {
  const std::string big = dir_ + "/seen";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 200; ++i) Touch("seen/f" + std::to_string(i));
  for (int round = 0; round < 200; ++round) {
    const std::string name = "late" + std::to_string(round) + ".net";
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(HostPath(big + "/" + upper), big + "/" + upper) << round;
    WriteFile(big + "/" + name, "x");  // not through the toolkit: as another process
    ASSERT_EQ(HostPath(big + "/" + upper), big + "/" + name) << round;
  }
}

// The result is a one-based position within the first limit characters, or 0 for none. In
// "C:\BBS\P1.PKT" the last separator has index 6, giving 7. With limit 3, "a\b\c" is searched only
// as "a\b", giving 2. A limit beyond the end is allowed.
TEST(LastSeparatorTest, FindsTheLastOfEitherSeparator) {
  struct Case {
    std::string path;
    size_t limit;
    size_t expected;
  } cases[] = {
      {"C:\\BBS\\P1.PKT", 100, 7}, {"/var/spool/p1.pkt", 17, 11}, {"a/b\\c", 5, 4}, {"a\\b/c", 5, 4},
      {"a\\b\\c", 3, 2},           {"a\\b\\c", 1, 0},             {"abc", 3, 0},   {"", 0, 0},
      {"dir\\", 4, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(LastSeparator(c.path, c.limit), c.expected) << c.path << " " << c.limit;
}

TEST(DosErrorTest, ErrnoValuesMapToDosNumbers) {
  struct Case {
    int err;
    int16_t expected;
  } cases[] = {
      {0, 0},          {ENOENT, 2},      {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
      {EPERM, 5},      {EISDIR, 5},      {EROFS, 5},   {EBADF, 6},  {ENOMEM, 8}, {EXDEV, 17},
      {ENOSPC, 39},    {EFBIG, 39},      {EDQUOT, 39},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.expected) << c.err;
  for (int err : {EIO, EINVAL, EAGAIN, ELOOP}) {
    const int16_t n = DosErrorFromErrno(err);
    // These values have no number fixed by the test, but 0 would read as success.
    EXPECT_NE(n, 0) << err;
    EXPECT_NE(n, 2) << err;  // 2 makes OPENFILE create the file
    // Reads set -1 when the data runs out, so a real failure given that number would look like an
    // ordinary end of file.
    EXPECT_NE(n, -1) << err;
  }
}

// ENOENT alone cannot tell the two apart; the path decides. With "nodir" missing the answer is 3,
// while a bare relative name has no directory part to be missing and gives 2.
TEST(DosErrorTest, NotFoundTellsAMissingFileFromAMissingDirectory) {
  const TempDir tmp("melka-doserror");
  const std::string dir = tmp.path();
  EXPECT_EQ(DosErrorFromErrno(ENOENT, (dir + "/missing").c_str()), 2);
  EXPECT_EQ(DosErrorFromErrno(ENOENT, (dir + "/nodir/missing").c_str()), 3);
  EXPECT_EQ(DosErrorFromErrno(ENOENT, "relative-name"), 2);
}

}  // namespace
}  // namespace melka

namespace melka {
namespace {

// One path for every way of writing a directory: the same as the standard
// library's weakly_canonical, for existing, linked and missing parts.
TEST(SameEntryPathTest, ResolvesTheExistingPartAndKeepsTheRest) {
  TempDir dir;
  std::filesystem::create_directories(dir / "NET/IN");
  std::filesystem::create_directory_symlink(dir / "NET", dir / "LINKED");
  const std::string cases[] = {
      dir / "NET",         dir / "NET/",           dir / "NET/./IN/..", dir / "LINKED",
      dir / "LINKED/IN",   dir / "LINKED/GONE/X",  dir / "GONE",        dir / "GONE/../NET",
      "/",                 "/no-such-top-dir/x",
  };
  for (const std::string& c : cases) {
    std::string key;
    ASSERT_TRUE(SameEntryPath(c, key)) << c;
    EXPECT_EQ(key, std::filesystem::weakly_canonical(c).string()) << c;
  }
  std::string a, b;
  // A link with a trailing slash and the plain directory must give one identical key.
  ASSERT_TRUE(SameEntryPath(dir / "LINKED/IN/", a));
  ASSERT_TRUE(SameEntryPath(dir / "NET/IN", b));
  EXPECT_EQ(a, b);
}

TEST(WholeHostPathTest, ARelativeNameGetsTheCurrentDirectory) {
  TempDir dir;
  ScopedCurrentDir here(dir.path());
  // Asked of the system rather than taken from dir.path(), since the current directory is reported
  // with symbolic links resolved and the two could differ.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(WholeHostPath("DATA\\NETWORKS.DAT"), cwd + "/DATA/NETWORKS.DAT");
  EXPECT_EQ(WholeHostPath("/abs/X"), "/abs/X");
  // An empty name stays empty instead of becoming the current directory.
  EXPECT_EQ(WholeHostPath(""), "");
}

}  // namespace
}  // namespace melka
