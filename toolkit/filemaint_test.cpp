#include "toolkit/filemaint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

class FileMaintTest : public ::testing::Test {
 protected:
  void TearDown() override { CLOSEFIL(-1); }

  TempDir tmp_{"melka-maint"};
  std::string dir_ = tmp_.path();
  std::string Host(const std::string& name) const { return tmp_.Host(name); }
  void Write(const std::string& name, const std::string& content) { tmp_.Write(name, content); }
  std::string Read(const std::string& name) { return tmp_.Read(name); }
  bool Exists(const std::string& name) { return tmp_.Exists(name); }
  int16_t OpenReadWrite(const std::string& name) {
    int16_t mode = 2;
    int32_t length = 0;
    const int16_t handle = OPENFILE(Host(name), mode, length);
    EXPECT_NE(handle, 0) << name;
    EXPECT_EQ(mode, 2) << name;
    return handle;
  }
  time_t MTime(const std::string& name) {
    struct stat st {};
    ::stat(Host(name).c_str(), &st);
    return st.st_mtime;
  }

};

// Runs a function with the current directory set to the test's own temp
// directory, and restores it.
template <typename F>
void InDirectory(const std::string& dir, F f) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  f();
  std::filesystem::current_path(previous);
}

std::string Records(std::initializer_list<char> fills, size_t recordLength) {
  std::string s;
  for (char c : fills) s += std::string(recordLength, c);
  return s;
}

TEST_F(FileMaintTest, DelFileDeletesAndReportsNothing) {
  Write("HOLD.DAT", "x");
  ErrorWord = 0;
  DELFILE(Host("hold.dat"));
  EXPECT_FALSE(Exists("HOLD.DAT"));
  DELFILE(Host("HOLD.DAT"));  // already gone: silently nothing
  EXPECT_EQ(ErrorWord, 0);
}

TEST_F(FileMaintTest, MoveBetweenNamesWithDifferentFirstLettersCopiesAtOnce) {
  Write("MELKHOLD/FILE.ZIP", "content");
  std::filesystem::create_directories(Host("DLOADS/SYSOP"));
  Write("DATA/OTHER.ZIP", "other");
  InDirectory(dir_, [] {
    ErrorWord = 5;
    MOVEFILE("MELKHOLD\\FILE.ZIP", "DLOADS\\SYSOP\\FILE.ZIP");
    EXPECT_EQ(ErrorWord, 0);
    ErrorWord = 5;
    MOVEFILE("DATA\\OTHER.ZIP", "DLOADS\\SYSOP\\OTHER.ZIP");
    EXPECT_EQ(ErrorWord, 0);
  });
  // Copied: the source stays. Renamed (both begin with D): the source is gone.
  EXPECT_EQ(Read("MELKHOLD/FILE.ZIP"), "content");
  EXPECT_EQ(Read("DLOADS/SYSOP/FILE.ZIP"), "content");
  EXPECT_FALSE(Exists("DATA/OTHER.ZIP"));
  EXPECT_EQ(Read("DLOADS/SYSOP/OTHER.ZIP"), "other");
}

TEST_F(FileMaintTest, MoveComparesTheDriveLettersOfAbsoluteNames) {
  Write("A.DAT", "a");
  Write("B.DAT", "b");
  MOVEFILE("C:" + Host("A.DAT"), "D:" + Host("A2.DAT"));  // drives differ: copy
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_TRUE(Exists("A.DAT"));
  EXPECT_EQ(Read("A2.DAT"), "a");
  MOVEFILE("c:" + Host("B.DAT"), "C:" + Host("B2.DAT"));  // case counts: copy
  EXPECT_TRUE(Exists("B.DAT"));
  MOVEFILE("C:" + Host("B.DAT"), "C:" + Host("B3.DAT"));  // rename
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_FALSE(Exists("B.DAT"));
  EXPECT_EQ(Read("B3.DAT"), "b");
}

TEST_F(FileMaintTest, MoveNeverReplacesAnExistingFileAndKeepsTheSource) {
  Write("SRC.DAT", "new content");
  Write("DST.DAT", "an older and longer content");
  MOVEFILE(Host("SRC.DAT"), Host("DST.DAT"));  // the rename refuses, and so does the copy
  EXPECT_NE(ErrorWord, 0);
  EXPECT_EQ(Read("DST.DAT"), "an older and longer content");
  EXPECT_EQ(Read("SRC.DAT"), "new content");
  EXPECT_FALSE(Exists("DST.DAT.MELKA-COPY"));
}

TEST_F(FileMaintTest, ADestinationThatAlreadyHoldsTheSourceIsAMoveDone) {
  // A copy put in place by a run that stopped before it removed the source.
  Write("SRC.DAT", std::string(70000, 'c'));
  Write("DST.DAT", std::string(70000, 'c'));
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_EQ(Read("DST.DAT"), std::string(70000, 'c'));
  EXPECT_TRUE(Exists("SRC.DAT"));
  Write("DST.DAT", std::string(69999, 'c') + "d");  // one byte differs: refused
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_EQ(Read("DST.DAT"), std::string(69999, 'c') + "d");
}

TEST_F(FileMaintTest, CopyNeverGoesThroughALink) {
  Write("SRC.DAT", "new content");
  Write("OUTSIDE.DAT", "outside");
  std::filesystem::create_symlink(Host("OUTSIDE.DAT"), Host("DST.DAT"));
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_EQ(Read("OUTSIDE.DAT"), "outside");
  std::filesystem::remove(Host("DST.DAT"));
  std::filesystem::create_symlink(Host("OUTSIDE.DAT"), Host("DST.DAT.MELKA-COPY"));  // planted as the copy's name
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_EQ(Read("DST.DAT"), "new content");
  EXPECT_EQ(Read("OUTSIDE.DAT"), "outside");
}

// A source that is a link is never copied from: what it points to stays
// where it is. A destination that is a link to a file with the source's
// bytes is not a move done.
TEST_F(FileMaintTest, CopyNeverReadsThroughALinkNorTakesOneForItsDestination) {
  Write("SECRET.DAT", "the secret");
  std::filesystem::create_symlink(Host("SECRET.DAT"), Host("LINK.DAT"));
  MOVEFILE("C:" + Host("LINK.DAT"), "D:" + Host("OUT.DAT"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_FALSE(Exists("OUT.DAT"));
  EXPECT_FALSE(Exists("OUT.DAT.MELKA-COPY"));
  Write("SRC.DAT", "the secret");
  std::filesystem::create_symlink(Host("SECRET.DAT"), Host("DST.DAT"));
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_NE(ErrorWord, 0) << "a link is no copy of the file";
  EXPECT_TRUE(Exists("SRC.DAT")) << "the only copy stays";
}

TEST_F(FileMaintTest, MoveOfAMissingSourceCreatesNothing) {
  MOVEFILE(Host("NONE.DAT"), Host("DST.DAT"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_FALSE(Exists("DST.DAT"));
  MOVEFILE("C:" + Host("NONE.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_NE(ErrorWord, 0);
  EXPECT_FALSE(Exists("DST.DAT"));
}

TEST_F(FileMaintTest, FailedCopyRemovesItsPartialDestination) {
  Write("SRC.DAT", std::string(70000, 's'));
  TestFileSys fs;
  fs.writeBudget = 5000;
  {
    ScopedFileSys scope(&fs);
    MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  }
  EXPECT_EQ(ErrorWord, 39);
  EXPECT_FALSE(Exists("DST.DAT"));
  EXPECT_EQ(Read("SRC.DAT").size(), 70000u);
}

TEST_F(FileMaintTest, MoveKeepsTheDateAndTimeOnACopy) {
  Write("SRC.DAT", "x");
  ASSERT_EQ(SetFileDateTime(Host("SRC.DAT"), 34335, 0.5f), 0);
  MOVEFILE("C:" + Host("SRC.DAT"), "D:" + Host("DST.DAT"));
  EXPECT_EQ(ErrorWord, 0);
  EXPECT_EQ(MTime("DST.DAT"), MTime("SRC.DAT"));
}

TEST_F(FileMaintTest, SetFileLength) {
  const struct {
    int32_t length;
    size_t expected;
  } cases[] = {{0, 0}, {300, 300}, {100, 100}, {1000, 1000}};
  for (const auto& c : cases) {
    Write("L.DAT", std::string(300, 'L'));
    const int16_t handle = OpenReadWrite("L.DAT");
    SETFILEN(handle, c.length);
    EXPECT_EQ(FLENGTH(handle), c.length);
    CLOSEFIL(handle);
    const std::string content = Read("L.DAT");
    EXPECT_EQ(content.size(), c.expected) << c.length;
    EXPECT_EQ(content.substr(0, std::min<size_t>(300, c.expected)), std::string(std::min<size_t>(300, c.expected), 'L'))
        << c.length;
  }
}

TEST_F(FileMaintTest, KillRecordCases) {
  const struct {
    const char* what;
    std::string before;
    int32_t position;
    int16_t recordLength;
    std::string after;
  } cases[] = {
      {"middle record", Records({'A', 'B', 'C'}, 128), 128, 128, Records({'A', 'C'}, 128)},
      {"first record", Records({'A', 'B', 'C'}, 128), 0, 128, Records({'B', 'C'}, 128)},
      {"last record", Records({'A', 'B', 'C'}, 128), 256, 128, Records({'A', 'B'}, 128)},
      {"record past the end", Records({'A', 'B'}, 128) + std::string(50, 'C'), 256, 128, Records({'A', 'B'}, 128)},
      {"only record", Records({'S'}, 256), 0, 256, ""},
  };
  for (const auto& c : cases) {
    Write("LIST.DAT", c.before);
    const int16_t handle = OpenReadWrite("LIST.DAT");
    int32_t position = c.position;
    KILLREC(handle, position, c.recordLength);
    CLOSEFIL(handle);
    EXPECT_EQ(position, static_cast<int32_t>(c.after.size())) << c.what;
    EXPECT_EQ(Read("LIST.DAT"), c.after) << c.what;
  }
}


TEST_F(FileMaintTest, KillRecordCopiesTheKeptBytesInChunksOf16384) {
  std::string tail(40000, '\0');
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 251);
  Write("LIST.DAT", Records({'A', 'B'}, 128) + tail);
  const int16_t handle = OpenReadWrite("LIST.DAT");
  TestFileSys fs;
  int32_t position = 128;
  {
    ScopedFileSys scope(&fs);
    KILLREC(handle, position, 128);
  }
  CLOSEFIL(handle);
  std::vector<size_t> dataWrites;
  for (size_t n : fs.writeSizes) {
    if (n != 0) dataWrites.push_back(n);
  }
  EXPECT_EQ(dataWrites, (std::vector<size_t>{128, 16384, 16384, 7232}));  // the record before, then the tail
  EXPECT_EQ(position, 128 + 40000);
  EXPECT_EQ(Read("LIST.DAT"), Records({'A'}, 128) + tail);
}

// A failing call at any point of a KILLREC leaves the list whole: as it was
// (the error reported, the position unchanged) or without the record; the
// handle goes on reading the list the name leads to, and nothing is left
// beside it.
TEST_F(FileMaintTest, KillRecordUnderInjectedFaultsLosesNothing) {
  const std::string tail(40000, 'T');
  const std::string before = Records({'A', 'B'}, 128) + tail;
  const std::string after = Records({'A'}, 128) + tail;
  const struct {
    const char* what;
    TestFileSys::Call kind;
  } kinds[] = {{"write", TestFileSys::kWriteCall},       {"read", TestFileSys::kReadCall},
               {"rename", TestFileSys::kRenameCall},     {"truncate", TestFileSys::kTruncateCall},
               {"sync", TestFileSys::kSyncCall},         {"open", TestFileSys::kOpenCall}};
  int failures = 0;
  for (const auto& k : kinds) {
    for (int err : {ENOSPC, EIO}) {
      bool hit = true;
      for (int n = 1; hit; ++n) {
        Write("LIST.DAT", before);
        const int16_t handle = OpenReadWrite("LIST.DAT");
        int32_t position = 128;
        TestFileSys fs;
        fs.failCall = k.kind;
        fs.failAt = n;
        fs.failErrno = err;
        {
          ScopedFileSys scope(&fs);
          KILLREC(handle, position, 128);
        }
        hit = fs.failed;
        const std::string now = Read("LIST.DAT");
        const std::string where = std::string(k.what) + " " + std::to_string(n) + " errno " + std::to_string(err);
        if (now == before) {
          ++failures;
          EXPECT_NE(ErrorWord, 0) << where << ": nothing done, reported as done";
          EXPECT_EQ(position, 128) << where;
        } else {
          EXPECT_TRUE(now == after) << where << ": a list of " << now.size() << " bytes";
          EXPECT_EQ(position, static_cast<int32_t>(after.size())) << where;
        }
        EXPECT_FALSE(Exists("LIST.DAT$")) << where;
        // The handle reads what the name leads to, and a second removal works.
        EXPECT_EQ(FLENGTH(handle), static_cast<int32_t>(now.size())) << where;
        uint8_t first[128];
        EXPECT_TRUE(ReadAt(handle, 0, first, sizeof first)) << where;
        EXPECT_EQ(first[0], 'A') << where;
        position = 0;
        KILLREC(handle, position, 128);
        EXPECT_EQ(ErrorWord, 0) << where;
        EXPECT_EQ(Read("LIST.DAT"), now.substr(128)) << where;
        CLOSEFIL(handle);
      }
    }
  }
  EXPECT_GT(failures, 6);  // the faults did reach KILLREC
}

// The file layer's whole-file replacement under KILLREC: the sibling is made
// afresh (a leftover file or link of its name removed, never followed), a
// failed rename leaves the file and removes the sibling, a discarded sibling
// is gone.
TEST_F(FileMaintTest, SiblingReplacesTheFileWholeOrNotAtAll) {
  Write("OUTSIDE.DAT", "not to be touched");
  Write("LIST.DAT", "old");
  for (bool leftLink : {false, true}) {
    if (leftLink) {
      ASSERT_EQ(::symlink(Host("OUTSIDE.DAT").c_str(), Host("LIST.DAT$").c_str()), 0);
    } else {
      Write("LIST.DAT$", "left by a run that stopped");
    }
    const int16_t handle = OpenReadWrite("LIST.DAT");
    const int16_t sibling = FSIBLING(handle);
    ASSERT_NE(sibling, 0) << leftLink;
    EXPECT_EQ(FLENGTH(sibling), 0) << leftLink;
    FWRITE(sibling, "new", 3);
    EXPECT_EQ(FREPLACE(handle, sibling), 0) << leftLink;
    EXPECT_EQ(Read("LIST.DAT"), "new") << leftLink;
    EXPECT_EQ(Read("OUTSIDE.DAT"), "not to be touched") << leftLink;
    EXPECT_FALSE(Exists("LIST.DAT$")) << leftLink;
    uint8_t back[3];
    EXPECT_TRUE(ReadAt(handle, 0, back, sizeof back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "new");
    CLOSEFIL(handle);
    Write("LIST.DAT", "old");
  }
  // A rename that fails: nothing replaced, the sibling gone, the handle as it was.
  const int16_t handle = OpenReadWrite("LIST.DAT");
  const int16_t sibling = FSIBLING(handle);
  FWRITE(sibling, "new", 3);
  TestFileSys fs;
  fs.failCall = TestFileSys::kRenameCall;
  fs.failAt = 1;
  fs.failErrno = EIO;
  {
    ScopedFileSys scope(&fs);
    EXPECT_NE(FREPLACE(handle, sibling), 0);
  }
  EXPECT_NE(ErrorWord, 0);
  EXPECT_EQ(Read("LIST.DAT"), "old");
  EXPECT_FALSE(Exists("LIST.DAT$"));
  EXPECT_EQ(OpenHandleCount(), 1);
  // A sibling given up.
  FDISCARD(FSIBLING(handle));
  EXPECT_FALSE(Exists("LIST.DAT$"));
  EXPECT_EQ(OpenHandleCount(), 1);
}

// The lock on the list stays held across its replacement: a program that
// locks the name now waits, and gets it once the holder lets go.
TEST_F(FileMaintTest, KillRecordKeepsTheListLocked) {
  Write("LIST.DAT", Records({'A', 'B', 'C'}, 128));
  const auto lockedByOthers = [&] {
    const int fd = ::open(Host("LIST.DAT").c_str(), O_RDONLY);
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
  };
  {
    FileLock lock(Host("LIST.DAT"));
    ASSERT_TRUE(lock.Held());
    const int16_t handle = OpenReadWrite("LIST.DAT");
    int32_t position = 128;
    KILLREC(handle, position, 128);
    ASSERT_EQ(ErrorWord, 0);
    EXPECT_EQ(Read("LIST.DAT"), Records({'A', 'C'}, 128));
    EXPECT_TRUE(lockedByOthers());
    CLOSEFIL(handle);
  }
  EXPECT_FALSE(lockedByOthers());
  // Without a lock held, the replacement takes none.
  const int16_t handle = OpenReadWrite("LIST.DAT");
  int32_t position = 0;
  KILLREC(handle, position, 128);
  EXPECT_FALSE(lockedByOthers());
  CLOSEFIL(handle);
  EXPECT_EQ(Read("LIST.DAT"), Records({'C'}, 128));
}

}  // namespace
}  // namespace melka
