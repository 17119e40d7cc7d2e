/*
 * Exercises a handle-based file layer against real files in a temporary directory, comparing
 * delivered bytes, handles and the final file contents. Failures are reported through the shared
 * ErrorWord, which FERROR reads without clearing; a successful read leaves an old number in place,
 * so many checks set ErrorWord by hand first. Where the number of system calls or a failing disk
 * matters, a TestFileSys is installed by a ScopedFileSys for the length of a scope. It is often
 * installed after the handle is open, so that its counters and failures concern just the step
 * under test.
 */
#include "toolkit/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/testsupport/content.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

class FileIoTest : public ::testing::Test {
 protected:
  // ErrorWord is shared by all tests in the process, so a number left by one test would otherwise
  // be seen by the next.
  void SetUp() override { ErrorWord = 0; }
  void TearDown() override {
    // Closes whatever the test left open, so a test may end without closing its handles. This runs
    // before tmp_ is destroyed, while the files' directory is still there.
    CLOSEFIL(-1);
    EXPECT_EQ(OpenHandleCount(), 0);
  }

  TempDir tmp_{"melka-fileio"};
  // Initialised from tmp_, so it must stay declared after it: members are initialised in
  // declaration order.
  std::string dir_ = tmp_.path();
  std::string Path(const std::string& name) const { return tmp_.Host(name); }
  void Put(const std::string& name, const std::string& bytes) const { tmp_.Write(name, bytes); }
  std::string Get(const std::string& name) const { return tmp_.Read(name); }
};

// Fills the handle table, then shows that a further open or create gives handle 0 and error 4
// until a slot is freed.
TEST_F(FileIoTest, TwentyFirstOpenFailsWithFourAndOpensNothing) {
  std::vector<int16_t> handles;
  for (int i = 0; i < kHandleSlots; ++i) {
    const int16_t h = FCREATE(Path("f" + std::to_string(i)));
    ASSERT_GT(h, 0) << i;
    ASSERT_LE(h, 255) << i;
    EXPECT_EQ(FERROR(), 0) << i;
    // Handles that are open together must differ, or two files would share one slot.
    for (int16_t other : handles) EXPECT_NE(h, other) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(OpenHandleCount(), kHandleSlots);
  Put("extra", "x");
  // Installed once the table is full, so opens counts just the refused attempts.
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  EXPECT_EQ(FOPEN(Path("extra"), 0), 0);
  EXPECT_EQ(FERROR(), 4);
  EXPECT_EQ(FCREATE(Path("extra2")), 0);
  EXPECT_EQ(FERROR(), 4);
  // The refusal comes before the system is asked. If FCREATE opened first and looked for a slot
  // afterwards, it would already have created or emptied the file.
  EXPECT_EQ(fs.opens, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("extra2")));
  // A slot freed by a close is found again.
  FCLOSE(handles[5]);
  EXPECT_GT(FOPEN(Path("extra"), 0), 0);
  EXPECT_EQ(FERROR(), 0);
}

TEST_F(FileIoTest, RefusedOpensGiveTheirNumberAndHandleZero) {
  Put("file", "abc");
  std::filesystem::create_directory(Path("sub"));
  struct Case {
    std::string name;
    int16_t mode;  // -1: FCREATE
    // 2 is a missing file, 3 a path whose directory part is missing or is itself a file, 5 a
    // directory used as a file, and 12 a mode FOPEN does not know.
    int16_t error;
  } cases[] = {
      {"missing", 0, 2},          {"missing", 2, 2},       {"nodir/file", 0, 3},
      {"nodir/file", -1, 3},      {"file/below", 0, 3},    {"sub", 0, 5},
      {"sub", 1, 5},              {"sub", 2, 5},           {"sub", -1, 5},
      {"file", 3, 12},
  };
  for (const Case& c : cases) {
    ErrorWord = 0;
    const int16_t h = c.mode < 0 ? FCREATE(Path(c.name)) : FOPEN(Path(c.name), c.mode);
    EXPECT_EQ(h, 0) << c.name << " mode " << c.mode;
    EXPECT_EQ(FERROR(), c.error) << c.name << " mode " << c.mode;
    // A refused open must give its slot back, or repeated failures would use up the table.
    EXPECT_EQ(OpenHandleCount(), 0) << c.name << " mode " << c.mode;
  }
}

TEST_F(FileIoTest, ReadOnlyFileRefusesWriteOpenWithFive) {
  // Permission bits do not stop root, so the opens below would succeed and the test would fail for
  // no fault of the layer.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
  Put("ro", "abc");
  ::chmod(Path("ro").c_str(), 0444);
  EXPECT_EQ(FOPEN(Path("ro"), 1), 0);
  EXPECT_EQ(FERROR(), 5);
  EXPECT_EQ(FCREATE(Path("ro")), 0);
  EXPECT_EQ(FERROR(), 5);
  // FCREATE empties a file it can open, so the contents show that the refusal came before any cut.
  EXPECT_EQ(Get("ro"), "abc");
}

TEST_F(FileIoTest, UnknownHandlesAreRefusedWithSix) {
  Put("file", "0123456789");
  const int16_t open = FOPEN(Path("file"), 2);
  ASSERT_GT(open, 0);
  const int16_t failed = FOPEN(Path("missing"), 0);
  int16_t closed = FOPEN(Path("file"), 0);
  FCLOSE(closed);
  // open + 256 has the same low byte as the live handle (5 would become 261), so a look-up by low
  // byte alone would wrongly accept it. The failed open contributes a second 0.
  for (int16_t h : {int16_t{0}, failed, closed, int16_t(open + 1), int16_t(open + 256), int16_t{-1}}) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    ErrorWord = 0;
    FREAD(h, buf, 4);
    EXPECT_EQ(FERROR(), 6) << h;
    EXPECT_EQ(std::string(buf, 4), "abcd") << h;
    int16_t v = 77;
    ErrorWord = 0;
    FREADINT(h, v);
    EXPECT_EQ(FERROR(), 6) << h;
    EXPECT_EQ(v, 77) << h;
    ErrorWord = 0;
    FWRITE(h, "xy", 2);
    EXPECT_EQ(FERROR(), 6) << h;
    ErrorWord = 0;
    // Even with no bytes to write the handle is checked first.
    FWRITSTR(h, "");
    EXPECT_EQ(FERROR(), 6) << h;
    ErrorWord = 0;
    FSEEK(h, 0, 0);
    EXPECT_EQ(FERROR(), 6) << h;
    ErrorWord = 0;
    // A refused FLENGTH gives 0, the same as an empty file; only ErrorWord tells the two apart.
    EXPECT_EQ(FLENGTH(h), 0) << h;
    EXPECT_EQ(FERROR(), 6) << h;
  }
  // The live handle shares the file with the refused calls, so unchanged contents and length show
  // that none of them reached it.
  EXPECT_EQ(Get("file"), "0123456789");
  EXPECT_EQ(FLENGTH(open), 10);
}

// A caller may close its file first and look at the error of the earlier operation afterwards, so
// closing must keep ErrorWord, for a handle that is not open as well.
TEST_F(FileIoTest, CloseNeverTouchesErrorWord) {
  Put("file", "abc");
  const int16_t r = FOPEN(Path("file"), 0);
  const int16_t w = FCREATE(Path("out"));
  for (int16_t h : {r, w, int16_t{0}, int16_t{99}}) {
    ErrorWord = 123;
    FCLOSE(h);
    EXPECT_EQ(FERROR(), 123) << h;
  }
  ErrorWord = 55;
  CLOSEFIL(-1);
  EXPECT_EQ(FERROR(), 55);
}

TEST_F(FileIoTest, OpenFileCreatesMissingFileEmptyInAnyMode) {
  for (int16_t asked : {0, 1, 2, 3, 9}) {
    const std::string name = "new" + std::to_string(asked);
    int16_t mode = asked;
    // Starts at a value no file length can have, so the 0 below must have been stored by OPENFILE.
    int32_t length = -5;
    const int16_t h = OPENFILE(Path(name), mode, length);
    EXPECT_GT(h, 0) << asked;
    EXPECT_EQ(length, 0) << asked;
    EXPECT_EQ(FERROR(), 0) << asked;
    EXPECT_TRUE(std::filesystem::exists(Path(name))) << asked;
    EXPECT_EQ(std::filesystem::file_size(Path(name)), 0u) << asked;
    // OPENFILE writes back the mode it really used: 0, 1 and 2 stay as they are, 3 becomes 1, and
    // 9 becomes 2.
    EXPECT_EQ(mode, asked > 3 ? 2 : asked == 3 ? 1 : asked) << asked;
    FCLOSE(h);
  }
}

// Mode 3 opens for writing at the end: the length reported is that of the old 1000 bytes, the mode
// comes back as 1, and "tail" lands at offset 1000.
TEST_F(FileIoTest, OpenFileModeThreeAppends) {
  const std::string old = Pattern(1000);
  Put("log", old);
  int16_t mode = 3;
  int32_t length = 0;
  const int16_t h = OPENFILE(Path("log"), mode, length);
  ASSERT_GT(h, 0);
  EXPECT_EQ(length, 1000);
  EXPECT_EQ(mode, 1);
  FWRITSTR(h, "tail");
  EXPECT_EQ(FERROR(), 0);
  FCLOSE(h);
  EXPECT_EQ(Get("log"), old + "tail");
}

TEST_F(FileIoTest, OpenFileModesAboveThreeBecomeTwo) {
  Put("data", Pattern(300));
  for (int16_t asked : {4, 7, 1000}) {
    int16_t mode = asked;
    int32_t length = 0;
    const int16_t h = OPENFILE(Path("data"), mode, length);
    EXPECT_EQ(mode, 2) << asked;
    EXPECT_EQ(length, 300) << asked;
    char c = '?';
    FREAD(h, &c, 1);  // readable and writable
    // Compared with the file as it is now, because the first round already replaced byte 0 with Z
    // and later rounds read that.
    EXPECT_EQ(c, Get("data")[0]) << asked;
    // The one-byte read filled a buffer and moved the system position on. Without this seek the Z
    // would be written there and not at byte 0.
    FSEEK(h, 0, 0);
    FWRITE(h, "Z", 1);
    EXPECT_EQ(FERROR(), 0) << asked;
    FCLOSE(h);
  }
  EXPECT_EQ(Get("data"), "Z" + Pattern(300).substr(1));
}

// Both results are set on failure, so a caller never sees a stale length. Using the zero handle
// afterwards replaces the real cause, 3, with 6, so the cause has to be read first.
TEST_F(FileIoTest, OpenFileFailureGivesHandleZeroLengthZero) {
  int16_t mode = 0;
  int32_t length = 99;
  const int16_t h = OPENFILE(Path("nodir/FILE.DAT"), mode, length);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(FERROR(), 3);
  FWRITE(h, "x", 1);
  EXPECT_EQ(FERROR(), 6);
  EXPECT_FALSE(std::filesystem::exists(Path("nodir")));
}

// A read past the end delivers the 60 bytes there are, leaves the other 40 of the caller's buffer
// untouched and sets -1. A read starting at the end changes nothing in the buffer and sets -1
// again.
TEST_F(FileIoTest, ShortReadDeliversWhatThereIsAndSetsEndOfFile) {
  const std::string data = Pattern(60);
  Put("short", data);
  const int16_t h = FOPEN(Path("short"), 0);
  std::string buf(100, '\xAA');
  FREAD(h, buf.data(), 100);
  EXPECT_EQ(FERROR(), -1);
  EXPECT_EQ(buf.substr(0, 60), data);
  EXPECT_EQ(buf.substr(60), std::string(40, '\xAA'));
  std::string again(10, '\xBB');
  FREAD(h, again.data(), 10);
  EXPECT_EQ(FERROR(), -1);
  EXPECT_EQ(again, std::string(10, '\xBB'));
}

// Reads that deliver everything do not clear ErrorWord, so a 0 after a read proves success only if
// it was 0 before. A successful seek does clear it.
TEST_F(FileIoTest, CompleteReadLeavesErrorWordAsItWas) {
  Put("file", Pattern(5000));
  const int16_t h = FOPEN(Path("file"), 0);
  FWRITE(h, "x", 1);  // mode 0: refused with 5
  ASSERT_EQ(FERROR(), 5);
  char buf[10];
  FREAD(h, buf, 10);
  EXPECT_EQ(FERROR(), 5);
  FSEEK(h, 0, 9);  // no such method
  const int16_t seekError = FERROR();
  EXPECT_NE(seekError, 0);
  int16_t v = 0;
  FREADINT(h, v);
  // Bytes 10 and 11, low byte first: neither the refused write nor the refused seek moved the
  // reading position away from 10.
  EXPECT_EQ(v, static_cast<int16_t>(static_cast<uint8_t>(Pattern(12)[10]) | (static_cast<uint8_t>(Pattern(12)[11]) << 8)));
  EXPECT_EQ(FERROR(), seekError);
  FSEEK(h, 0, 0);
  FREAD(h, buf, 10);
  EXPECT_EQ(FERROR(), 0);
  EXPECT_EQ(std::string(buf, 10), Pattern(10));
}

TEST_F(FileIoTest, ReadsAcrossRefillsDeliverTheFileInOrder) {
  const std::string data = Pattern(20000);
  Put("big", data);
  for (int16_t mode : {0, 2}) {
    const int16_t h = FOPEN(Path("big"), mode);
    std::string got;
    // Sizes just below, at and above 4096 make reads start and end on both sides of a refill.
    const uint16_t sizes[] = {1, 4095, 2, 3000, 5000, 100, 4096, 4097, 7};
    size_t i = 0;
    while (got.size() < data.size()) {
      const uint16_t n = sizes[i++ % std::size(sizes)];
      std::string piece(n, '\0');
      FREAD(h, piece.data(), n);
      // The last read asks for more than is left: after seven reads 16294 bytes are delivered, and
      // the eighth asks for 4097 where 3706 remain. The cut keeps the padding out of got, and the
      // short read is why ErrorWord ends at -1.
      got += piece.substr(0, std::min<size_t>(n, data.size() - got.size()));
    }
    EXPECT_EQ(got, data) << "mode " << mode;
    EXPECT_EQ(FERROR(), -1) << "mode " << mode;
    FCLOSE(h);
  }
}

// Bytes 01 02 give 0x0201 and FE FF give -2. The lone last byte 05 is taken as the low byte with a
// zero high byte, giving 5 together with -1; with nothing left, the variable keeps its value.
TEST_F(FileIoTest, ReadIntTakesLittleEndianAndOneLastByte) {
  Put("ints", std::string("\x01\x02\xFE\xFF\x05", 5));
  const int16_t h = FOPEN(Path("ints"), 0);
  int16_t v = 0;
  FREADINT(h, v);
  EXPECT_EQ(v, 0x0201);
  FREADINT(h, v);
  EXPECT_EQ(v, -2);
  EXPECT_EQ(FERROR(), 0);
  FREADINT(h, v);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(FERROR(), -1);
  v = 1234;
  FREADINT(h, v);
  EXPECT_EQ(v, 1234);
  EXPECT_EQ(FERROR(), -1);
}

TEST_F(FileIoTest, ReadOnWriteHandleDeliversNothingWithFive) {
  Put("file", "abcdef");
  // Both ways of getting a write-only handle are tried: mode 1 and FCREATE.
  for (int16_t h : {FOPEN(Path("file"), 1), FCREATE(Path("created"))}) {
    char buf[3] = {'x', 'y', 'z'};
    ErrorWord = 0;
    FREAD(h, buf, 3);
    EXPECT_EQ(FERROR(), 5);
    EXPECT_EQ(std::string(buf, 3), "xyz");
  }
}

TEST_F(FileIoTest, ReadFailureGivesItsNumber) {
  Put("file", "abcdef");
  const int16_t h = FOPEN(Path("file"), 0);
  TestFileSys fs;
  fs.readErrno = EIO;
  ScopedFileSys installed(&fs);
  char buf[3] = {'x', 'y', 'z'};
  FREAD(h, buf, 3);
  // Only the sign is checked: a system failure must be positive, so that it cannot be mistaken for
  // end of file, which is -1.
  EXPECT_GT(FERROR(), 0);
  EXPECT_EQ(std::string(buf, 3), "xyz");
}

TEST_F(FileIoTest, WriteToReadHandleIsRefusedWithFive) {
  Put("file", "abcdef");
  const int16_t h = FOPEN(Path("file"), 0);
  // A zero-byte write is refused too; on a mode 2 handle it would set the file's end, so it does
  // not count as harmless.
  for (int n : {0, 3}) {
    ErrorWord = 0;
    FWRITE(h, "xyz", static_cast<uint16_t>(n));
    EXPECT_EQ(FERROR(), 5) << n;
  }
  FWRITSTR(h, "");
  EXPECT_EQ(FERROR(), 5);
  FCLOSE(h);
  EXPECT_EQ(Get("file"), "abcdef");
}

// A mode 2 write does not follow the bytes delivered to the caller. Reading 10 bytes fills a
// 4096-byte buffer, so a write straight after lands at 4096; a caller who wants it at 10 must seek
// there first.
TEST_F(FileIoTest, ModeTwoWriteLandsAtTheSystemPosition) {
  const std::string data = Pattern(5000);
  struct Case {
    bool seekFirst;
    size_t at;
  } cases[] = {{false, 4096}, {true, 10}};
  for (const Case& c : cases) {
    Put("rw", data);
    const int16_t h = FOPEN(Path("rw"), 2);
    char buf[10];
    FREAD(h, buf, 10);
    if (c.seekFirst) FSEEK(h, 10, 0);
    FWRITE(h, "!!", 2);
    EXPECT_EQ(FERROR(), 0) << c.at;
    FCLOSE(h);
    std::string expected = data;
    expected.replace(c.at, 2, "!!");
    EXPECT_EQ(Get("rw"), expected) << c.at;
  }
}

// Method 1 counts from the last byte handed to the caller, not from the system position, which the
// read-ahead has already moved on. After 10 bytes, an offset of 5 leads to 15 and -10 to 0.
TEST_F(FileIoTest, SeekFromCurrentCountsFromWhatWasDelivered) {
  const std::string data = Pattern(5000);
  Put("file", data);
  struct Case {
    int32_t offset;
    size_t next;
  } cases[] = {{0, 10}, {5, 15}, {-10, 0}, {4500, 4510}};
  for (int16_t mode : {0, 2}) {
    for (const Case& c : cases) {
      const int16_t h = FOPEN(Path("file"), mode);
      char buf[10];
      FREAD(h, buf, 10);
      FSEEK(h, c.offset, 1);
      EXPECT_EQ(FERROR(), 0) << c.offset;
      FREAD(h, buf, 10);
      EXPECT_EQ(std::string(buf, 10), data.substr(c.next, 10)) << "mode " << mode << " offset " << c.offset;
      FCLOSE(h);
    }
  }
}

// A read-only handle moved forward inside its read-ahead moves in its
// buffer: the bytes after it are the file's, and no seek or read is made
// until the read-ahead is used up; a move past it or back seeks.
TEST_F(FileIoTest, AForwardSeekInsideTheReadAheadCostsNoCall) {
  const std::string data = Pattern(3 * 4096);
  Put("file", data);
  struct Case {
    int16_t method;
    int32_t offset;  // after 10 bytes were read
    size_t next;
    // True when the seek needs no system call. 4096 still counts as inside: it is just past the
    // last buffered byte, where the system position already is. Moves back to 5 or 2 do not count,
    // though those bytes were in the buffer.
    bool inside;
  } cases[] = {{1, 0, 10, true},     {1, 100, 110, true},   {0, 4000, 4000, true}, {0, 4096, 4096, true},
               {1, 4086, 4096, true}, {0, 4097, 4097, false}, {1, -5, 5, false},    {0, 2, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.offset));
    const int16_t h = FOPEN(Path("file"), 0);
    char buf[10];
    FREAD(h, buf, 10);
    TestFileSys fs;
    {
      ScopedFileSys seam(&fs);
      FSEEK(h, c.offset, c.method);
      EXPECT_EQ(FERROR(), 0);
      // A seek outside the buffer costs exactly one call, the seek itself; the refill waits for
      // the next read.
      EXPECT_EQ(fs.seeks + fs.reads, c.inside ? 0 : 1);
      FREAD(h, buf, 10);
    }
    EXPECT_EQ(std::string(buf, 10), data.substr(c.next, 10));
    FCLOSE(h);
  }
}

// A handle given a read-ahead (FREADAHD) moved back over what it delivered
// since its last refill moves in its buffer too; back past that, it seeks
// and reads the file again. What it reads is the file's either way.
TEST_F(FileIoTest, AHandleWithAReadAheadMovesBackInItsBuffer) {
  const std::string data = Pattern(3 * 8192);
  Put("file", data);
  struct Case {
    int32_t to;  // after 10 bytes at 8192 were read, its refill holding 8192..16383
    bool inside;
  } cases[] = {{8200, true}, {8192, true}, {8191, false}, {100, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const int16_t h = FOPEN(Path("file"), 0);
    ASSERT_EQ(FREADAHD(h, 8192), 0);
    char buf[10];
    FREAD(h, buf, 10);
    // Moves to the end of the first refill, 0..8191, so the next read refills from 8192 exactly
    // and 8191 is the first place out of reach.
    FSEEK(h, 8192, 0);
    FREAD(h, buf, 10);
    TestFileSys fs;
    {
      ScopedFileSys seam(&fs);
      FSEEK(h, c.to, 0);
      EXPECT_EQ(FERROR(), 0);
      EXPECT_EQ(fs.seeks + fs.reads, c.inside ? 0 : 1);
      FREAD(h, buf, 10);
    }
    EXPECT_EQ(std::string(buf, 10), data.substr(static_cast<size_t>(c.to), 10));
    FCLOSE(h);
  }
}

// The high byte of the method is ignored: 0x0102 acts as 2, so -10 in a 100-byte file leads to
// offset 90.
TEST_F(FileIoTest, SeekMethodUsesLowByte) {
  const std::string data = Pattern(100);
  Put("file", data);
  const int16_t h = FOPEN(Path("file"), 0);
  FSEEK(h, -10, 0x0102);  // method 2: from the end
  EXPECT_EQ(FERROR(), 0);
  char buf[10];
  FREAD(h, buf, 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(90));
}

// Writing no bytes in mode 2 makes the current position the file's end, which can cut or extend:
// 5000 bytes shrink to 100, and 50 grow to 100.
TEST_F(FileIoTest, ZeroByteModeTwoWriteSetsTheEnd) {
  for (size_t before : {5000u, 50u}) {
    Put("file", Pattern(before));
    const int16_t h = FOPEN(Path("file"), 2);
    FSEEK(h, 100, 0);
    FWRITE(h, nullptr, 0);
    EXPECT_EQ(FERROR(), 0) << before;
    EXPECT_EQ(FLENGTH(h), 100) << before;
    FCLOSE(h);
    EXPECT_EQ(std::filesystem::file_size(Path("file")), 100u) << before;
    // Only the bytes that existed before are compared, 50 of them in the extended file.
    EXPECT_EQ(Get("file").substr(0, std::min<size_t>(before, 100)), Pattern(std::min<size_t>(before, 100)));
  }
}

// Opening an existing file in mode 1 and writing leaves nothing of the old contents behind the
// new: 10 bytes over 5000 give a 10-byte file, and an empty string gives an empty one.
TEST_F(FileIoTest, ModeOneReplacesFromWhereWritingStarts) {
  struct Case {
    size_t before;
    std::string written;
  } cases[] = {{5000, ""}, {3, ""}, {5000, "0123456789"}, {3, "0123456789"}};
  for (const Case& c : cases) {
    Put("file", Pattern(c.before));
    const int16_t h = FOPEN(Path("file"), 1);
    FWRITSTR(h, c.written);
    FCLOSE(h);
    EXPECT_EQ(Get("file"), c.written) << c.before << " " << c.written;
  }
}

TEST_F(FileIoTest, CreateEmptiesAnExistingFile) {
  Put("file", Pattern(500));
  const int16_t h = FCREATE(Path("file"));
  EXPECT_EQ(FERROR(), 0);
  EXPECT_EQ(FLENGTH(h), 0);
  FCLOSE(h);
  EXPECT_EQ(Get("file"), "");
}

// FLENGTH reports what the system has, so a mode 1 caller sees 30 while its 100 new bytes are
// still buffered, and 130 once a seek has flushed them. A seek by 0 from the current place is
// enough for that.
TEST_F(FileIoTest, LengthOfModeOneHandleExcludesUnflushedBytes) {
  Put("file", Pattern(30));
  int16_t mode = 3;
  int32_t length = 0;
  const int16_t h = OPENFILE(Path("file"), mode, length);
  FWRITE(h, Pattern(100).data(), 100);
  EXPECT_EQ(FLENGTH(h), 30);
  EXPECT_EQ(FERROR(), 0);
  FSEEK(h, 0, 1);  // flushes
  EXPECT_EQ(FLENGTH(h), 130);
  FCLOSE(h);
  EXPECT_EQ(Get("file"), Pattern(30) + Pattern(100));
}

TEST_F(FileIoTest, GatheredWritesOfAllSizesKeepTheirOrder) {
  const int16_t h = FCREATE(Path("out"));
  std::string expected;
  const uint16_t sizes[] = {1, 2, 100, 4000, 4096, 3, 4095, 10000, 5, 4093, 1, 60000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Each piece has its own letter, so bytes lost, doubled or written out of order show in the
    // comparison.
    const std::string piece(sizes[i], static_cast<char>('a' + i));
    FWRITE(h, piece.data(), sizes[i]);
    EXPECT_EQ(FERROR(), 0) << i;
    expected += piece;
  }
  FCLOSE(h);
  EXPECT_EQ(Get("out"), expected);
}

// Buffered bytes belong to the old position and must go out before the move. The second write
// replaces only bytes 2 and 3 and keeps what follows, and method 2 with offset 0 then appends.
TEST_F(FileIoTest, SeekInModeOneFlushesThenWritesAtTheNewPlace) {
  const int16_t h = FCREATE(Path("out"));
  FWRITSTR(h, "0123456789");
  FSEEK(h, 2, 0);
  EXPECT_EQ(FERROR(), 0);
  FWRITSTR(h, "ab");
  FSEEK(h, 0, 2);
  FWRITSTR(h, "XY");
  FCLOSE(h);
  EXPECT_EQ(Get("out"), "01ab456789XY");
}

TEST_F(FileIoTest, WritersPutLittleEndianBytes) {
  const int16_t h = FCREATE(Path("out"));
  FWRITBYT(h, 0xAB);
  FWRITINT(h, -2);
  FWRITLNG(h, 0x01020304);
  FWRITDBL(h, 1.0);
  FWRITEOL(h);
  FWRITSTR(h, "Hi");
  EXPECT_EQ(FERROR(), 0);
  FCLOSE(h);
  // The length is given because the zero bytes would end a C string early: 1 + 2 + 4 + 8 + 2 + 2 =
  // 19. The eight bytes ending in F0 3F are 1.0 as an IEEE 754 double, low byte first.
  const std::string expected("\xAB\xFE\xFF\x04\x03\x02\x01\x00\x00\x00\x00\x00\x00\xF0\x3F\r\nHi", 19);
  EXPECT_EQ(Get("out"), expected);
}

TEST_F(FileIoTest, CloseAllClosesAndFlushesOnlyTheLayersFiles) {
  const int16_t a = FCREATE(Path("a"));
  int16_t mode = 3;
  int32_t length;
  Put("b", "old");
  const int16_t b = OPENFILE(Path("b"), mode, length);
  Put("c", "ccc");
  const int16_t c = FOPEN(Path("c"), 0);
  FWRITSTR(a, "alpha");
  FWRITSTR(b, "beta");
  // Opened behind the layer's back: closing all handles must leave this descriptor and the
  // standard ones alone, which the fcntl calls below confirm.
  const int outside = ::open(Path("c").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(outside, 0);
  CLOSEFIL(-1);
  EXPECT_EQ(OpenHandleCount(), 0);
  EXPECT_EQ(Get("a"), "alpha");
  EXPECT_EQ(Get("b"), "oldbeta");
  for (int16_t h : {a, b, c}) {
    FSEEK(h, 0, 0);
    EXPECT_EQ(FERROR(), 6) << h;
  }
  for (int fd : {0, 1, 2, outside}) {
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
  }
  ::close(outside);
}

// Closing one handle by number flushes it and leaves the others usable.
TEST_F(FileIoTest, CloseOneHandle) {
  const int16_t a = FCREATE(Path("a"));
  const int16_t b = FCREATE(Path("b"));
  FWRITSTR(a, "one");
  CLOSEFIL(a);
  EXPECT_EQ(Get("a"), "one");
  EXPECT_EQ(OpenHandleCount(), 1);
  FWRITSTR(b, "two");
  EXPECT_EQ(FERROR(), 0);
}

TEST_F(FileIoTest, PartialWritesAreReportedAsDiskFull) {
  struct Case {
    const char* what;
    int16_t mode;
    uint16_t size;
    // Set where the bytes fit the buffer, so that nothing reaches the disk until a seek forces the
    // flush.
    bool seekToFlush;
  } cases[] = {
      {"mode 1 straight", 1, 5000, false},
      {"mode 1 flush on seek", 1, 100, true},
      {"mode 2", 2, 100, false},
  };
  for (const Case& c : cases) {
    Put("full", "");
    const int16_t h = FOPEN(Path("full"), c.mode);
    TestFileSys fs;
    fs.writeBudget = 10;
    ScopedFileSys installed(&fs);
    const std::string data = Pattern(c.size);
    FWRITE(h, data.data(), c.size);
    if (c.seekToFlush) {
      // In mode 1 a full disk may go unnoticed by the write that caused it; the error appears only
      // with the flush.
      EXPECT_EQ(FERROR(), 0) << c.what;
      FSEEK(h, 0, 0);
    }
    EXPECT_EQ(FERROR(), 39) << c.what;
    FCLOSE(h);
    // What fitted before the disk was full stays in the file; a failed write is not undone.
    EXPECT_EQ(Get("full"), data.substr(0, 10)) << c.what;
  }
}

// When the buffered bytes cannot be written, the system position stays where they belong, and
// ErrorWord keeps the write's 39 instead of the 0 of a successful seek.
TEST_F(FileIoTest, FailedFlushSkipsTheSeek) {
  const int16_t h = FCREATE(Path("out"));
  FWRITSTR(h, "0123456789");
  {
    TestFileSys fs;
    fs.writeBudget = 0;
    ScopedFileSys installed(&fs);
    FSEEK(h, 3, 0);
    EXPECT_EQ(FERROR(), 39);
    EXPECT_EQ(fs.seeks, 0);
  }
}

TEST_F(FileIoTest, SmallReadsAndWritesReachTheSystemInBlocks) {
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  const int16_t w = FCREATE(Path("ints"));
  for (int16_t i = 0; i < 3000; ++i) FWRITINT(w, i);  // 6000 bytes
  FCLOSE(w);
  // 6000 bytes go out as one full block of 4096 and the remaining 1904 at the close.
  EXPECT_EQ(fs.writes, 2);
  const int16_t r = FOPEN(Path("ints"), 0);
  const int readsBefore = fs.reads;
  for (int16_t i = 0; i < 3000; ++i) {
    int16_t v = -1;
    FREADINT(r, v);
    ASSERT_EQ(v, i);
  }
  // Two refills cover the 6000 bytes; a third read is allowed for.
  EXPECT_LE(fs.reads - readsBefore, 3);
  FCLOSE(r);

  const int16_t big = FCREATE(Path("big"));
  FWRITSTR(big, "head");
  const int writesBefore = fs.writes;
  const std::string block = Pattern(10000);
  FWRITE(big, block.data(), 10000);
  EXPECT_EQ(fs.writes - writesBefore, 2);  // the flush, then the block whole
  FCLOSE(big);
  EXPECT_EQ(Get("big"), "head" + block);
}

TEST_F(FileIoTest, GatheredPiecesGoOutInOrderAfterWhatWasBuffered) {
  const std::string big = Pattern(3 << 20);
  const std::string small = "<piece>";
  const FPiece pieces[] = {{small.data(), static_cast<uint32_t>(small.size())},
                           {big.data(), static_cast<uint32_t>(big.size())},
                           {"", 0},
                           {small.data(), 3}};
  const std::string expected = "head" + small + big + small.substr(0, 3) + "tail";
  // Mode 1 still holds "head" in its buffer when the pieces arrive, while mode 2 has already
  // written it; the file must come out the same.
  for (const int16_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Put("big", "");
    const int16_t h = FOPEN(Path("big"), mode);
    FWRITSTR(h, "head");
    // The number is the file position at which the pieces start, here 4, just after "head". The
    // empty piece adds nothing, and the last gives 3 of its 7 bytes.
    FWRITEV(h, 4, pieces);
    EXPECT_EQ(FERROR(), 0);
    FWRITEV(h, static_cast<int32_t>(expected.size() - 4), std::span<const FPiece>());  // nothing, and no cut
    EXPECT_EQ(FERROR(), 0);
    // Follows directly on the pieces, so FWRITEV must leave the position at their end.
    FWRITSTR(h, "tail");
    FCLOSE(h);
    EXPECT_EQ(Get("big"), expected);
  }
}

TEST_F(FileIoTest, GatheredWritesRefuseAndReportAFullDisk) {
  Put("in", "abc");
  const FPiece piece[] = {{"x", 1}};
  FWRITEV(FOPEN(Path("in"), 0), 0, piece);
  EXPECT_EQ(FERROR(), 5);
  FWRITEV(0, 0, piece);
  EXPECT_EQ(FERROR(), 6);
  // The full disk stops the gathered write where it stops.
  Put("full", "");
  const int16_t h = FOPEN(Path("full"), 2);
  TestFileSys fs;
  // Runs out inside the second piece: 60000 bytes of the first and 40000 of the second are
  // written, so a partial write must be noticed across pieces.
  fs.writeBudget = 100000;
  ScopedFileSys installed(&fs);
  const std::string data = Pattern(200000);
  const FPiece halves[] = {{data.data(), 60000}, {data.data() + 60000, 140000}};
  FWRITEV(h, 0, halves);
  EXPECT_EQ(FERROR(), 39);
  FCLOSE(h);
  EXPECT_EQ(Get("full"), data.substr(0, 100000));
}

TEST_F(FileIoTest, BigReadsDeliverTheBufferThenTheFileStraight) {
  const std::string data = Pattern(3 << 20);
  Put("big", data);
  const int16_t h = FOPEN(Path("big"), 0);
  std::string got(data.size() + 10, '\0');
  FREAD(h, got.data(), 10);  // leaves the rest of a 4096-byte window buffered
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  // The 4086 bytes left in the buffer come first and the remaining 2093066 straight from the file,
  // which is why two system reads are enough.
  EXPECT_EQ(FREADBIG(h, got.data() + 10, 2 << 20), size_t{2 << 20});
  EXPECT_EQ(FERROR(), 0);
  EXPECT_LE(fs.reads, 2);
  // Running out delivers what there is and sets -1.
  EXPECT_EQ(FREADBIG(h, got.data() + 10 + (2 << 20), 2 << 20), data.size() - 10 - (2 << 20));
  EXPECT_EQ(FERROR(), -1);
  got.resize(data.size());
  EXPECT_EQ(got, data);
  FCLOSE(h);
}

TEST_F(FileIoTest, LongNamesAreUsedWhole) {
  const std::string name(100, 'n');
  const int16_t h = FCREATE(Path(name + ".dat"));
  ASSERT_GT(h, 0);
  FCLOSE(h);
  EXPECT_TRUE(std::filesystem::exists(Path(name + ".dat")));
  // Looks for the name cut so that the whole path has 63 characters: with a directory of 20, that
  // is the separator and 42 letters. Such a file would mean the path had been shortened.
  EXPECT_FALSE(std::filesystem::exists(Path(name.substr(0, 63 - dir_.size() - 1))));
}

}  // namespace
}  // namespace melka
