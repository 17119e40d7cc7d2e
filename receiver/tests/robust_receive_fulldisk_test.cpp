// A receive on a full disk: the built MELKA runs in a child process under a
// file size limit, so that every write past the limit fails as on a full
// disk. A block that could not be written is not counted, the hold list and
// the packet file are not damaged, and a run of the same packet with room
// completes the file byte for byte and leaves nothing behind in the hold
// directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

namespace fs = std::filesystem;
using namespace testpkt;



std::string HoldRecord(double transferId, const std::string& name, int blocksLeft) {
  return FileEntryBytes(transferId, name, 32, 70000, 34335, 0.5f, 1, blocksLeft, 0) + FileNoteBytes();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr double kId = 34337.5;
const std::string kName = "REPORT.BIN";

class ReceiveFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    for (const char* d : {"MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NET"}) fs::create_directories(dir_ + "/" + d);
    WriteFile(dir_ + "/MELKA.CFG", ConfigBytes({}));
    content_ = Pattern(70000, 7);
    const auto blocks = FileBlocks(kName, content_, kId);
    std::string packet;
    for (const Block& b : blocks) packet += Message(b);
    WriteFile(dir_ + "/NET/P1.PKT", packet);
    earlier_ = Receipt(1, 57, 30000.25, 30000.25);  // a whole message already waiting
    WriteFile(dir_ + "/NET/P398.NET", earlier_);
  }

  int RunMelka(long long limit) {
    return WaitFor(StartProgram(std::string(MELKA_BIN_DIR) + "/MELKA", {"net\\p1.pkt"}, dir_,
                                                dir_ + "/melka.out", limit));
  }
  std::string HoldList() const { return ReadFile(dir_ + "/NET/MELKATMP.REC"); }
  std::string Packet() const { return ReadFile(dir_ + "/NET/P398.NET"); }

  // The packet file is whole, begins with what was there and holds
  // `receipts` receipts of the transfer.
  void CheckPacket(int receipts) const {
    const std::string p = Packet();
    ASSERT_EQ(p.substr(0, earlier_.size()), earlier_);
    const testpkt::Walked w = testpkt::WalkPacket(p);
    ASSERT_EQ(w.problem, "");
    int seen = 0;
    for (const auto& m : w.messages) {
      if (m.msgKind == 27 && m.netCase == 4 && m.transferId == kId) {
        ++seen;
        EXPECT_EQ(m.toSystem, 12);
        EXPECT_EQ(m.fromSystem, 3);
      }
    }
    EXPECT_EQ(seen, receipts);
  }

  TempDir tmp_{"melka-robust-recv"};
  std::string dir_, content_, earlier_;
};

TEST_F(ReceiveFullDisk, UnwrittenBlocksAreNotCountedAndARunWithRoomCompletesTheFile) {
  const struct {
    const char* what;
    int otherRecords;  // hold records of other transfers already in the list
    long long limit;
    int blocksLeft;    // of the transfer's hold record after the failed run; 0: none
  } cases[] = {
      {"hold file full after block 1", 1, 40000, 2},
      {"no room for block 1", 1, 1000, 3},
      {"hold list has room for half a record", 300, 300 * 128 + 64, 0},
      {"hold list has no room for a record", 300, 300 * 128, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_ + "/MELKHOLD")) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(dir_ + "/DLOADS/SYSOP")) fs::remove_all(e.path());
    WriteFile(dir_ + "/NET/P398.NET", earlier_);
    std::string others;
    for (int i = 0; i < c.otherRecords; ++i) others += HoldRecord(20000.0 + i, "OTHER.BIN", 2);
    WriteFile(dir_ + "/NET/MELKATMP.REC", others);

    ASSERT_EQ(RunMelka(c.limit), 0) << ReadFile(dir_ + "/melka.out");
    const std::string held = HoldList();
    EXPECT_TRUE(held.substr(0, others.size()) == others) << "records of other transfers changed";
    if (c.blocksLeft == 0) {
      EXPECT_EQ(held.size(), others.size()) << "a record, or part of one, was added";
    } else {
      ASSERT_EQ(held.size(), others.size() + 128);
      const std::string record = held.substr(others.size());
      EXPECT_EQ(GetDouble(record, 0), kId);
      EXPECT_EQ(record.substr(8, 12), kName + "  ");
      EXPECT_EQ(Get16(record, 36), c.blocksLeft) << "blocks counted that were not written";
    }
    if (c.blocksLeft == 2) {
      EXPECT_TRUE(ReadFile(dir_ + "/MELKHOLD/" + kName).substr(0, 32000) == content_.substr(0, 32000));
    }
    EXPECT_TRUE(Names(dir_ + "/DLOADS/SYSOP").empty());
    CheckPacket(0);

    ASSERT_EQ(RunMelka(kNoLimit), 0);
    EXPECT_TRUE(ReadFile(dir_ + "/DLOADS/SYSOP/" + kName) == content_) << "the completed file differs";
    EXPECT_EQ(Names(dir_ + "/DLOADS/SYSOP"), std::vector<std::string>{kName});
    EXPECT_TRUE(HoldList() == others) << "hold list of " << HoldList().size() << " bytes";
    EXPECT_EQ(Names(dir_ + "/MELKHOLD"), std::vector<std::string>{}) << "left behind in the hold directory";
    CheckPacket(1);
  }
}

}  // namespace
}  // namespace melka
