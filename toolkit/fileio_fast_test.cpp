// The file layer's fast paths: gathered writes at an offset (FWRITEV), the
// wide read-ahead (FREADAHD), the open that creates in the mode asked for
// (FOPENC), and opens of names that exist as written.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// The i / 251 term keeps the pattern from repeating at block sizes: 4096 * 7 is a multiple of 256,
// so without it bytes 4096 apart would be equal, and a block delivered twice or swapped would
// pass. With it they differ by 16 or 17.
std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return s;
}

class FileFastTest : public ::testing::Test {
 protected:
  void SetUp() override { ErrorWord = 0; }
  void TearDown() override {
    CLOSEFIL(-1);
    EXPECT_EQ(OpenHandleCount(), 0);
  }

  TempDir tmp_{"melka-fast"};
  std::string Path(const std::string& name) const { return tmp_.Host(name); }
  void Put(const std::string& name, const std::string& bytes) const { tmp_.Write(name, bytes); }
  std::string Get(const std::string& name) const { return tmp_.Read(name); }
};

// Three pieces: a header, a block, a header of the next.
struct Pieces {
  // The two 88-byte headers differ by seed, so a write that swaps them or sends one twice is seen.
  std::string a = Pattern(88, 1), b = Pattern(32000, 2), c = Pattern(88, 3);
  // The list holds pointers into a, b and c, so the Pieces object must outlive every use of it.
  std::vector<FPiece> list() const {
    return {{a.data(), static_cast<uint32_t>(a.size())},
            {b.data(), static_cast<uint32_t>(b.size())},
            {c.data(), static_cast<uint32_t>(c.size())}};
  }
  std::string all() const { return a + b + c; }
};

TEST_F(FileFastTest, GatheredWriteLandsAtTheOffsetInOneCallInModesOneAndTwo) {
  for (int16_t mode : {int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE(mode);
    const std::string old = Pattern(100000, 9);
    Put("F", old);
    const int16_t h = FOPEN(Path("F"), mode);
    ASSERT_GT(h, 0);
    const Pieces p;
    const auto list = p.list();
    TestFileSys fs;
    {
      ScopedFileSys scope(&fs);
      // A stale value, to show that a successful FWRITEV sets 0 itself, where a complete FREAD
      // would leave the 77.
      ErrorWord = 77;
      FWRITEV(h, 1000, list);
      EXPECT_EQ(ErrorWord, 0);
      EXPECT_EQ(fs.gathered, 1);
      EXPECT_EQ(fs.writes, 0);
      // The next run of pieces follows at once: no seek for it.
      const int seeks = fs.seeks;
      // 1000 + 32176 = 33176 is where the first run ended, so the file already stands there.
      FWRITEV(h, static_cast<int32_t>(1000 + p.all().size()), list);
      EXPECT_EQ(fs.seeks, seeks);
      EXPECT_EQ(fs.gathered, 2);
      // A plain write goes on where the pieces end.
      FWRITE(h, "zz", 2);
    }
    FCLOSE(h);
    std::string want = old;
    if (mode == 1) want.resize(1000 + 2 * p.all().size() + 2);  // mode 1 ends the file where writing ended
    // The two runs and "zz" cover 64354 bytes from 1000, so a mode-1 file ends at 65354 and the
    // old bytes past it are gone; mode 2 keeps them up to 100000.
    want.replace(1000, 2 * p.all().size() + 2, p.all() + p.all() + "zz");
    EXPECT_EQ(Get("F"), want);
  }
}

TEST_F(FileFastTest, GatheredWriteFlushesAModeOneBufferFirst) {
  const int16_t h = FCREATE(Path("F"));
  FWRITE(h, "head", 4);  // gathered in the buffer
  const Pieces p;
  // The 4 buffered bytes must reach the file before the pieces move it on; flushed afterwards they
  // would land behind them.
  FWRITEV(h, 4, p.list());
  EXPECT_EQ(ErrorWord, 0);
  FCLOSE(h);
  EXPECT_EQ(Get("F"), "head" + p.all());
}

TEST_F(FileFastTest, ManyPiecesGoInCallsOfSixtyFour) {
  const int16_t h = FCREATE(Path("F"));
  std::vector<std::string> blocks;
  std::vector<FPiece> list;
  for (int i = 0; i < 70; ++i) blocks.push_back(Pattern(1000 + i, i));
  // A second loop, because growing blocks may move its strings and leave earlier pointers in list
  // dangling.
  for (const auto& b : blocks) list.push_back({b.data(), static_cast<uint32_t>(b.size())});
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    FWRITEV(h, 0, list);
  }
  EXPECT_EQ(ErrorWord, 0);
  // 64 pieces, then the remaining 6.
  EXPECT_EQ(fs.gathered, 2);
  FCLOSE(h);
  std::string want;
  for (const auto& b : blocks) want += b;
  EXPECT_EQ(Get("F"), want);
}

TEST_F(FileFastTest, GatheredWriteTakenInPartsGoesOnWithTheRest) {
  int32_t length = 0;
  const int16_t h = FOPENC(Path("F"), 2, length);
  const Pieces p;
  TestFileSys fs;
  fs.gatherCap = 1000;  // the system takes 1000 bytes per call
  {
    ScopedFileSys scope(&fs);
    FWRITEV(h, 0, p.list());
  }
  EXPECT_EQ(ErrorWord, 0);
  // 32176 bytes at 1000 a call make (32176 + 999) / 1000 = 33 calls. The first takes the 88-byte
  // header and 912 bytes of the block, so the exact count holds only if a resumed call starts
  // inside a piece and still carries the pieces after it.
  EXPECT_EQ(fs.gathered, static_cast<int>((p.all().size() + 999) / 1000));
  FCLOSE(h);
  EXPECT_EQ(Get("F"), p.all());
}

TEST_F(FileFastTest, GatheredWriteFailuresAreReported) {
  const Pieces p;
  // An error of 0 stands for "some error number, but not end of file", as the number for EIO is
  // not fixed here. With a budget of 5000 the file gets the 88-byte header and 4912 bytes of the
  // block.
  struct Case {
    const char* what;
    long long budget;
    int writeErrno;
    int16_t error;
    size_t onDisk;
  } cases[] = {
      {"disk full inside the block", 5000, 0, 39, 5000},
      {"disk full before it", 0, 0, 39, 0},
      {"I/O error", TestFileSys::kUnlimited, EIO, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t h = FCREATE(Path("F"));
    TestFileSys fs;
    fs.writeBudget = c.budget;
    fs.writeErrno = c.writeErrno;
    {
      ScopedFileSys scope(&fs);
      FWRITEV(h, 0, p.list());
    }
    if (c.error != 0) {
      EXPECT_EQ(ErrorWord, c.error);
    } else {
      EXPECT_NE(ErrorWord, 0);
      EXPECT_NE(ErrorWord, -1);
    }
    FCLOSE(h);
    EXPECT_EQ(Get("F"), p.all().substr(0, c.onDisk));
  }
}

TEST_F(FileFastTest, GatheredWriteRefusesReadHandlesAndUnknownOnes) {
  Put("F", "abc");
  const Pieces p;
  const int16_t h = FOPEN(Path("F"), 0);
  FWRITEV(h, 0, p.list());
  EXPECT_EQ(ErrorWord, 5);
  FWRITEV(0, 0, p.list());
  EXPECT_EQ(ErrorWord, 6);
  EXPECT_EQ(Get("F"), "abc");
  // No bytes at all: nothing written, the file not cut.
  const int16_t w = FOPEN(Path("F"), 2);
  // At offset 1 a 0-byte FWRITE in mode 2 would cut the file to "a"; FWRITEV must leave it whole.
  FWRITEV(w, 1, std::span<const FPiece>());
  EXPECT_EQ(ErrorWord, 0);
  FCLOSE(w);
  EXPECT_EQ(Get("F"), "abc");
}

TEST_F(FileFastTest, WideReadAheadDeliversThePacketInOrderWithFewReads) {
  const std::string file = Pattern(5 * 1048576 + 123);
  Put("P", file);
  const int16_t h = FOPEN(Path("P"), 0);
  char head[10];
  FREAD(h, head, 10);  // already read ahead into the 4096-byte buffer
  EXPECT_EQ(FREADAHD(h, 2 * 1048576), 0);
  TestFileSys fs;
  std::string got(head, 10);
  {
    ScopedFileSys scope(&fs);
    std::vector<char> block(32000);
    for (;;) {
      // A complete read does not clear ErrorWord, so it is zeroed before each read to make -1 mean
      // this one.
      ErrorWord = 0;
      FREAD(h, block.data(), 88);
      if (ErrorWord == -1) break;
      got.append(block.data(), 88);
      ErrorWord = 0;
      FREAD(h, block.data(), 32000);
      // FREAD gives no count, so the size of the short last block is what the file still has
      // beyond got: here 12561 bytes after 163 full rounds of 32088.
      const size_t n = ErrorWord == -1 ? (file.size() - got.size()) : 32000;
      got.append(block.data(), n);
      if (ErrorWord == -1) break;
    }
  }
  EXPECT_EQ(got, file);
  // After the first 4096 bytes, 5238907 remain, and three windows of 2097152 cover them.
  EXPECT_LE(fs.reads, 5);  // 2 MiB a read, and the one that finds the end
}

TEST_F(FileFastTest, WideReadAheadKeepsTheSeekRules) {
  const std::string file = Pattern(300000);
  Put("P", file);
  const int16_t h = FOPEN(Path("P"), 0);
  EXPECT_EQ(FREADAHD(h, 100000), 0);  // rounded up to 102400
  char b[20];
  FREAD(h, b, 20);
  // The read-ahead has carried the system position to 102400; counting from there instead of from
  // 20 would skip bytes.
  FSEEK(h, 0, 1);  // from what was delivered
  FREAD(h, b, 20);
  EXPECT_EQ(std::string(b, 20), file.substr(20, 20));
  FSEEK(h, 250000, 0);
  FREAD(h, b, 20);
  EXPECT_EQ(std::string(b, 20), file.substr(250000, 20));
  EXPECT_EQ(FREADAHD(h, 4096), 0);  // never narrowed: the read-ahead stays
  FREAD(h, b, 20);
  EXPECT_EQ(std::string(b, 20), file.substr(250020, 20));
}

TEST_F(FileFastTest, WideReadAheadOnlyForReadHandles) {
  Put("P", "abc");
  const int16_t w = FOPEN(Path("P"), 1), rw = FOPEN(Path("P"), 2);
  EXPECT_EQ(FREADAHD(w, 1 << 20), 5);
  EXPECT_EQ(FREADAHD(rw, 1 << 20), 5);
  EXPECT_EQ(FREADAHD(0, 1 << 20), 6);
  EXPECT_EQ(ErrorWord, 6);
}

TEST_F(FileFastTest, WideReadAheadReportsAFailingRead) {
  Put("P", Pattern(10000));
  const int16_t h = FOPEN(Path("P"), 0);
  ASSERT_EQ(FREADAHD(h, 1 << 20), 0);
  TestFileSys fs;
  fs.readErrno = EIO;
  ScopedFileSys scope(&fs);
  char b[100];
  FREAD(h, b, 100);
  EXPECT_NE(ErrorWord, 0);
  EXPECT_NE(ErrorWord, -1);
}

TEST_F(FileFastTest, OpenOrCreateKeepsTheModeAskedFor) {
  // Not 0, so that the 0 checked below must have been stored by FOPENC.
  int32_t length = -1;
  const int16_t h = FOPENC(Path("NEW"), 2, length);
  ASSERT_GT(h, 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(FMODE(h), 2);
  FWRITE(h, "hello", 5);
  FSEEK(h, 0, 0);
  char b[5];
  // A handle in mode 1, as OPENFILE gives for a created file, would refuse this read with 5.
  FREAD(h, b, 5);
  EXPECT_EQ(std::string(b, 5), "hello");
  FCLOSE(h);

  const int16_t again = FOPENC(Path("NEW"), 2, length);  // not emptied
  EXPECT_EQ(length, 5);
  FCLOSE(again);
  EXPECT_EQ(Get("NEW"), "hello");

  // Another case of an existing name opens that file; no second one is made.
  const int16_t other = FOPENC(Path("new"), 0, length);
  ASSERT_GT(other, 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(FMODE(other), 0);
  FCLOSE(other);
  EXPECT_FALSE(tmp_.Exists("new"));

  // Only the file itself is created, not a missing directory: the error is 3, and length goes back
  // from 5 to 0.
  EXPECT_EQ(FOPENC(Path("NODIR/X"), 2, length), 0);
  EXPECT_EQ(ErrorWord, 3);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(FMODE(0), -1);
}

TEST_F(FileFastTest, NamesAsWrittenOpenWithoutALookUpOthersStillInAnyCase) {
  Put("dir/p1.pkt", "packet");
  const uint64_t listings = DirectoryListingCount();
  TestFileSys fs;
  {
    ScopedFileSys scope(&fs);
    int16_t mode = 2;
    int32_t length = 0;
    const int16_t h = OPENFILE(Path("dir/p1.pkt"), mode, length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(fs.opens, 1);
    EXPECT_LE(fs.seeks, 0);
    FCLOSE(h);
  }
  EXPECT_EQ(DirectoryListingCount(), listings);  // no directory was read
  // Another case: found by the look-up, as before.
  const int16_t h = FOPEN(Path("DIR\\P1.PKT"), 0);
  ASSERT_GT(h, 0);
  char b[6];
  FREAD(h, b, 6);
  EXPECT_EQ(std::string(b, 6), "packet");
  EXPECT_EQ(HostPath(Path("DIR\\P1.PKT")), Path("dir/p1.pkt"));
  EXPECT_EQ(HostPath(Path("dir\\NEW.DAT")), Path("dir/NEW.DAT"));  // created in the case given
  // The drive is dropped, backslashes become slashes and a doubled one becomes single, while the
  // case of the letters stays.
  EXPECT_EQ(PlainPath("C:\\A\\\\B\\c"), "/A/B/c");
}

}  // namespace
}  // namespace melka
