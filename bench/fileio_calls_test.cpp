// The file layer's long reads and lengths, which take fewer system calls
// than 4096-byte refills: what they deliver, ErrorWord, and where a mode-2
// write lands afterwards (behind the read-ahead) must be exactly what
// refilling 4096 bytes at a time gives. The refill rule is modelled here on
// its own and compared with the layer over tables of read sizes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/fileio.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

// The refill rule: delivered position, bytes read ahead, end of file seen.
struct Model {
  size_t length;
  size_t delivered = 0;
  size_t ahead = 0;
  bool ended = false;
  void Read(size_t wanted) {
    while (wanted > 0) {
      if (ahead < wanted) {
        const size_t sys = delivered + ahead;
        const size_t n = std::min(kFileBufferData - ahead, length - sys);
        if (n == 0 && ahead == 0) {
          ended = true;
          return;
        }
        ahead += n;
      }
      const size_t take = std::min(ahead, wanted);
      delivered += take;
      ahead -= take;
      wanted -= take;
    }
  }
  size_t SystemPosition() const { return delivered + ahead; }
};

class FileIoCallsTest : public ::testing::Test {
 protected:
  void TearDown() override { CLOSEFIL(-1); }
  TempDir tmp_{"melka-fileio-calls"};
  std::string dir_ = tmp_.path();
  std::string Path(const std::string& name) const { return tmp_.Host(name); }
  void Put(const std::string& name, const std::string& bytes) const { tmp_.Write(name, bytes); }
  std::string Get(const std::string& name) const { return tmp_.Read(name); }
};

TEST_F(FileIoCallsTest, LongReadsDeliverAndLeaveTheSystemPositionAsRefillsDo) {
  const std::vector<std::vector<uint16_t>> cases = {
      {32000, 32000, 32000},   {10, 32000, 5},     {4096, 4096, 4097},  {4097, 8192, 8193},
      {1, 12288, 12289, 3},    {64, 64, 32000, 64}, {24, 64, 32128, 88}, {65535, 1},
      {40000, 40000, 40000},   {65535, 34445, 20}, {65535, 40000}, {60000, 39990, 5000}};
  const size_t length = 100000;
  const std::string data = Pattern(length);
  for (const auto& sizes : cases) {
    std::ostringstream name;
    for (uint16_t n : sizes) name << n << ' ';
    Put("file", data);
    const int16_t h = FOPEN(Path("file"), 2);
    Model model{length};
    ErrorWord = 0;
    std::string got;
    for (uint16_t n : sizes) {
      std::string piece(n, '\x5A');
      FREAD(h, piece.data(), n);
      const size_t before = model.delivered;
      model.Read(n);
      const size_t delivered = model.delivered - before;
      got += piece.substr(0, delivered);
      EXPECT_EQ(piece.substr(delivered), std::string(n - delivered, '\x5A')) << name.str();
    }
    EXPECT_EQ(got, data.substr(0, model.delivered)) << name.str();
    EXPECT_EQ(FERROR(), model.ended ? -1 : 0) << name.str();
    FWRITE(h, "!!", 2);  // lands where the last system call left the file
    FCLOSE(h);
    std::string expected = data;
    const size_t at = model.SystemPosition();
    expected.replace(at, std::min<size_t>(2, expected.size() - at), "!!");
    if (at + 2 > length) expected.resize(at + 2);
    EXPECT_EQ(Get("file"), expected) << name.str();
  }
}

TEST_F(FileIoCallsTest, ABlockReadTakesTwoSystemReads) {
  Put("file", Pattern(200000));
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  const int16_t h = FOPEN(Path("file"), 0);
  std::string block(32000, '\0');
  for (int i = 0; i < 5; ++i) {
    const int before = fs.reads;
    FREAD(h, block.data(), 32000);
    EXPECT_LE(fs.reads - before, 2) << "block " << i;
    EXPECT_EQ(block, Pattern(200000).substr(32000 * i, 32000)) << "block " << i;
  }
}

TEST_F(FileIoCallsTest, ALongReadThatFailsDeliversNothingAndGivesItsNumber) {
  Put("file", Pattern(50000));
  const int16_t h = FOPEN(Path("file"), 0);
  char head[10];
  FREAD(h, head, 10);
  std::string block(32000, '\x5A');
  {
    TestFileSys fs;
    fs.readErrno = EIO;
    ScopedFileSys installed(&fs);
    FREAD(h, block.data(), 32000);
    EXPECT_GT(FERROR(), 0);
  }
  EXPECT_EQ(block, std::string(32000, '\x5A'));
  // The bytes read ahead before the failure are still delivered in order.
  ErrorWord = 0;
  FREAD(h, block.data(), 32000);
  EXPECT_EQ(FERROR(), 0);
  EXPECT_EQ(block, Pattern(50000).substr(10, 32000));
}

TEST_F(FileIoCallsTest, LengthTakesOneCallAndLeavesThePosition) {
  Put("file", Pattern(5000));
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  const int16_t h = FOPEN(Path("file"), 2);
  char buf[10];
  FREAD(h, buf, 10);
  const int seeks = fs.seeks;
  EXPECT_EQ(FLENGTH(h), 5000);
  EXPECT_EQ(FERROR(), 0);
  EXPECT_EQ(fs.seeks, seeks);
  FWRITE(h, "!!", 2);
  FCLOSE(h);
  EXPECT_EQ(Get("file").substr(4096, 2), "!!");
}

TEST_F(FileIoCallsTest, AnEmptyFlushCutsOnlyWhereTheFileGoesOn) {
  struct Case {
    size_t before;
    int16_t mode;  // OPENFILE mode: 1 writes from the start, 3 from the end
    size_t after;
    int truncates;
  } cases[] = {{5000, 1, 0, 1}, {5000, 3, 5000, 0}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    Put("file", Pattern(c.before));
    TestFileSys fs;
    ScopedFileSys installed(&fs);
    int16_t mode = c.mode;
    int32_t length = 0;
    FCLOSE(OPENFILE(Path("file"), mode, length));
    EXPECT_EQ(Get("file"), Pattern(c.after)) << c.before << " mode " << c.mode;
    EXPECT_EQ(fs.truncates, c.truncates) << c.before << " mode " << c.mode;
  }
}

// A seek to where the descriptor already is (after the layer's own writes
// and reads) is left out; any other seek is made, and every write lands
// where the seeks put it.
TEST_F(FileIoCallsTest, SeeksToWhereTheFileAlreadyIsCostNoCall) {
  struct Step {
    char op;      // 'w' write 3 bytes, 'r' read 10 bytes, 's' seek
    int32_t to;   // seek target (from the start)
    int seeks;    // system seeks so far
  };
  const std::vector<Step> steps = {
      {'s', 0, 0},  {'w', 0, 0},   {'s', 3, 0},    {'w', 0, 0},    {'s', 6, 0},    {'s', 100, 1},
      {'w', 0, 1},  {'s', 103, 1}, {'r', 0, 1},    {'s', 4199, 1}, {'s', 113, 2},  {'w', 0, 2},
      {'s', 0, 3},  {'r', 0, 3},   {'s', 10, 4},   {'s', 5000, 5}, {'w', 0, 5},    {'s', 5003, 5},
  };
  Put("file", Pattern(6000));
  std::string expected = Pattern(6000);
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  const int16_t h = FOPEN(Path("file"), 2);
  size_t at = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    if (st.op == 's') {
      FSEEK(h, st.to, 0);
      at = static_cast<size_t>(st.to);
    } else if (st.op == 'w') {
      FWRITE(h, "#$%", 3);
      expected.replace(at, 3, "#$%");
      at += 3;
    } else {
      char buf[10];
      FREAD(h, buf, 10);
      EXPECT_EQ(std::string(buf, 10), expected.substr(at, 10)) << "step " << i;
      at += 10;
    }
    EXPECT_EQ(FERROR(), 0) << "step " << i;
    EXPECT_EQ(fs.seeks, st.seeks) << "step " << i;
  }
  FCLOSE(h);
  EXPECT_EQ(Get("file"), expected);
}

// After a write that failed part way the offset is not known: the next
// seek is made, so the retried write lands at its place.
TEST_F(FileIoCallsTest, AfterAFailedWriteTheSeekIsMade) {
  Put("file", "");
  TestFileSys fs;
  ScopedFileSys installed(&fs);
  const int16_t h = FOPEN(Path("file"), 2);
  fs.writeBudget = 2;
  FWRITE(h, "abcd", 4);
  EXPECT_EQ(FERROR(), 39);
  fs.writeBudget = TestFileSys::kUnlimited;
  const int seeks = fs.seeks;
  FSEEK(h, 0, 0);
  EXPECT_EQ(fs.seeks, seeks + 1);
  FWRITE(h, "wxyz", 4);
  FCLOSE(h);
  EXPECT_EQ(Get("file"), "wxyz");
}

}  // namespace
}  // namespace melka
