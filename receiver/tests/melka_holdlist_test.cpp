// The hold list within one run: records appended and removed between the
// look-ups of later blocks, and the look-up's matching of transferIds as
// doubles (first slot wins, -0 matches +0, NaN matches nothing, a partial
// rest at the end is no slot), checked byte for byte on the list; and a run
// whose lock on the list fails.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "receiver/tests/receiver_fixture.h"
#include "toolkit/fsys.h"
#include "tools/testsupport/holdbytes.h"

namespace melka {
namespace {

using namespace testpkt;

class HoldListTest : public ReceiverTest {};

// Fails every lock taken on a file whose path ends so.
class LockFailingFileSys : public FileSys {
 public:
  explicit LockFailingFileSys(std::string tail) : tail_(std::move(tail)) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSys::Open(path, flags, mode);
    const std::string p = path;
    if (fd >= 0 && p.size() >= tail_.size() && p.compare(p.size() - tail_.size(), tail_.size(), tail_) == 0)
      fds_.push_back(fd);
    return fd;
  }
  int Lock(int fd, int operation) override {
    if (std::find(fds_.begin(), fds_.end(), fd) != fds_.end()) {
      ++failed;
      errno = ENOLCK;
      return -1;
    }
    return FileSys::Lock(fd, operation);
  }
  int Close(int fd) override {
    std::erase(fds_, fd);
    return FileSys::Close(fd);
  }
  int failed = 0;

 private:
  std::string tail_;
  std::vector<int> fds_;
};

// The hold list is read and written only under its lock: a run that cannot
// take it writes nothing of the packet and ends with 75; the packet run
// again then delivers the file.
TEST_F(HoldListTest, ARunThatCannotLockTheHoldListWritesNothingAndEndsWith75) {
  const std::string content = Pattern(40000);
  const std::string packet = Join(FileBlocks("BIG.DAT", content, 34337.25), {1, 2});
  LockFailingFileSys seam("MELKATMP.REC");
  InstallFileSys(&seam);
  const int status = RunOn(packet);
  InstallFileSys(nullptr);
  EXPECT_EQ(status, kExitRetry);
  EXPECT_GT(seam.failed, 0);
  EXPECT_NE(ReadFile("NET/MELKA.LOG").find("Could Not Lock The Hold List NET\\MELKATMP.REC: "), std::string::npos)
      << ReadFile("NET/MELKA.LOG");
  EXPECT_TRUE(std::filesystem::is_empty("MELKHOLD"));
  EXPECT_FALSE(Exists("DLOADS/SYSOP/BIG.DAT"));
  EXPECT_FALSE(AnyWaiting("NET"));
  EXPECT_EQ(RunOn(packet), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/BIG.DAT"), content));
}

// Blocks of four two-block files, interleaved so that every look-up after
// the first removal finds its record moved down or appended behind one.
TEST_F(HoldListTest, RecordsAppendedAndRemovedWithinARunAreFoundWhereTheyAre) {
  const char* names[] = {"A.DAT", "B.DAT", "C.DAT", "D.DAT"};
  std::vector<std::vector<Block>> files;
  for (int i = 0; i < 4; ++i) files.push_back(FileBlocks(names[i], Pattern(32100, i + 1), 100.0 + i));
  const auto block = [&](int file, int n) { return Message(files[file][n - 1]); };
  // A1 B1 C1 | B2: B goes, C moves to slot 2 | C2: C goes | D1 appended | A2 | E1, F1 left in the list
  std::string packet = block(0, 1) + block(1, 1) + block(2, 1) + block(1, 2) + block(2, 2) + block(3, 1) +
                       block(0, 2) + block(3, 2);
  std::vector<Block> e = FileBlocks("E.DAT", Pattern(32100, 5), 200.0);
  std::vector<Block> f = FileBlocks("F.DAT", Pattern(32100, 6), 201.0);
  packet += Message(e[0]) + Message(f[0]);
  ASSERT_EQ(RunOn(packet), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(SameBytes(ReadFile(std::string("DLOADS/SYSOP/") + names[i]), Pattern(32100, i + 1))) << names[i];
  }
  const std::string list = ReadFile("NET/MELKATMP.REC");
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(GetDouble(list, 0), 200.0);
  EXPECT_EQ(GetDouble(list, 128), 201.0);
  EXPECT_EQ(Get16(list, 36), 1);
  EXPECT_EQ(Get16(list, 128 + 36), 1);

  // A later run takes up both from the list.
  ASSERT_EQ(RunOn(Message(f[1]) + Message(e[1])), 0);
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/E.DAT"), Pattern(32100, 5)));
  EXPECT_TRUE(SameBytes(ReadFile("DLOADS/SYSOP/F.DAT"), Pattern(32100, 6)));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");
}

std::string Record(double id, const std::string& name, int blocksLeft) {
  return FileEntryBytes(id, name, 32, 64100, 34335, 0.5f, 1, blocksLeft, 0) + FileNoteBytes();
}

Block Further(double id, int number) {
  Block b;
  b.netCase = 2;
  b.transferId = id;
  b.blockCount = 3;
  b.blockNumber = number;
  b.blockOffset = 32000LL * (number - 1);
  b.fileSize = 64100;
  b.data = std::string(number == 3 ? 100 : 32000, 'z');
  return b;
}

TEST_F(HoldListTest, TransferIdsMatchAsDoublesInTheFirstSlot) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string rest(50, 'r');  // a partial record at the end: no slot
  WriteFile("NET/MELKATMP.REC", Record(nan, "NAN.DAT", 2) + Record(-0.0, "ZERO.DAT", 2) +
                                    Record(5.0, "FIRST.DAT", 2) + Record(5.0, "SECOND.DAT", 2) + rest);
  Block fresh = FileBlocks("NEW.DAT", Pattern(64100), 7.0)[0];
  const std::string packet = Message(Further(nan, 2)) + Message(Further(0.0, 2)) + Message(Further(5.0, 2)) +
                             Message(fresh) + Message(Further(5.0, 3)) + Message(Further(7.0, 3));
  // The blocks of NaN and 0 are refused as damaged; the records of the
  // list with such ids stay as they were.
  ASSERT_EQ(RunOn(packet), 65);
  const std::string list = testpkt::LiveHoldRecords(ReadFile("NET/MELKATMP.REC"));
  ASSERT_EQ(list.size(), 4u * 128) << "the new record replaced the rest; FIRST.DAT completed and went";
  struct Slot {
    std::string name;
    int blocksLeft;
  } expected[] = {{"NAN.DAT     ", 2}, {"ZERO.DAT    ", 2}, {"SECOND.DAT  ", 2}, {"NEW.DAT     ", 1}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(list.substr(128 * i + 8, 12), expected[i].name) << "slot " << i;
    EXPECT_EQ(Get16(list, 128 * i + 36), expected[i].blocksLeft) << "slot " << i;
  }
  EXPECT_TRUE(std::signbit(GetDouble(list, 128))) << "the record keeps its own -0";
  EXPECT_TRUE(Exists("DLOADS/SYSOP/FIRST.DAT"));
  EXPECT_FALSE(Exists("DLOADS/SYSOP/SECOND.DAT"));
  EXPECT_FALSE(Exists("MELKHOLD/NAN.DAT")) << "the block of no transfer is dropped";
}

}  // namespace
}  // namespace melka
