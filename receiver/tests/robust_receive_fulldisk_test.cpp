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
#include "tools/testsupport/holdbytes.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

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
  std::string Packet() const { return WaitingBytes(dir_ + "/NET"); }

  // What waits for the host is whole, the earlier file as it was, and
  // holds `receipts` receipts of the transfer.
  void CheckPacket(int receipts) const {
    const std::string p = Packet();
    ASSERT_EQ(ReadFile(dir_ + "/NET/P398.NET"), earlier_) << "an earlier version's file is never written to";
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
    TakeWaiting(dir_ + "/NET");
    WriteFile(dir_ + "/NET/P398.NET", earlier_);
    fs::remove(dir_ + "/NET/MELKATMP.DON");  // the same transferId again is a new transfer here
    std::string others;
    for (int i = 0; i < c.otherRecords; ++i) others += HoldRecord(20000.0 + i, "OTHER.BIN", 2);
    WriteFile(dir_ + "/NET/MELKATMP.REC", others);

    ASSERT_EQ(RunMelka(c.limit), 75) << ReadFile(dir_ + "/melka.out");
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
    EXPECT_TRUE(testpkt::LiveHoldRecords(HoldList()) == others) << "hold list of " << HoldList().size() << " bytes";
    EXPECT_EQ(Names(dir_ + "/MELKHOLD"), std::vector<std::string>{}) << "left behind in the hold directory";
    CheckPacket(1);
  }
}

// A move that fails (the rename and the copy after it, here every rename of
// the run) leaves the completion open: no receipt and no letter yet, status
// 75, the file where the next run finds it; that run moves it, and only then
// sends its receipt and a letter naming where it is.
TEST_F(ReceiveFullDisk, AFileThatCouldNotBeMovedIsMovedByTheNextRunBeforeItsReceipt) {
  constexpr double kSmallId = 34338.5;
  const std::string small = "a file of one block";
  std::string packet = ReadFile(dir_ + "/NET/P1.PKT");
  for (const Block& b : FileBlocks("SMALL.TXT", small, kSmallId)) packet += Message(b);
  WriteFile(dir_ + "/NET/P1.PKT", packet);
  const auto count = [&](int msgKind, double id) {
    int n = 0;
    for (const auto& m : testpkt::WalkPacket(Packet()).messages) {
      if (m.msgKind == msgKind && (msgKind != 27 || (m.netCase == 4 && m.transferId == id))) ++n;
    }
    return n;
  };
  for (const char* error : {"ENOSPC", "EXDEV", "EIO"}) {
    SCOPED_TRACE(error);
    for (const char* d : {"/MELKHOLD", "/DLOADS/SYSOP"}) {
      for (const auto& e : fs::directory_iterator(dir_ + d)) fs::remove_all(e.path());
    }
    for (const char* f : {"/NET/MELKATMP.DON", "/NET/MELKATMP.REC"}) fs::remove(dir_ + f);
    TakeWaiting(dir_ + "/NET");
    WriteFile(dir_ + "/NET/P398.NET", earlier_);
    const int status = WaitFor(StartProgram("/usr/bin/strace",
                                            {"-f", "-qq", "-o", "/dev/null", "-e",
                                             std::string("inject=renameat2:error=") + error + ":when=1+",
                                             std::string(MELKA_BIN_DIR) + "/MELKA", "net\\p1.pkt"},
                                            dir_, dir_ + "/melka.out"));
    ASSERT_EQ(status, 75) << ReadFile(dir_ + "/melka.out");
    EXPECT_TRUE(Names(dir_ + "/DLOADS/SYSOP").empty());
    EXPECT_EQ(count(27, kId), 0) << "a receipt for a file that is not in place";
    EXPECT_EQ(count(27, kSmallId), 0) << "a receipt for a file that is not in place";
    EXPECT_EQ(count(2, 0), 0) << "a letter for a file that is not in place";
    EXPECT_FALSE(HoldList().empty()) << "the hold record of the file left in the hold directory went";

    ASSERT_EQ(RunMelka(kNoLimit), 0) << ReadFile(dir_ + "/melka.out");
    EXPECT_EQ(Names(dir_ + "/DLOADS/SYSOP"), (std::vector<std::string>{kName, "SMALL.TXT"}));
    EXPECT_TRUE(ReadFile(dir_ + "/DLOADS/SYSOP/" + kName) == content_);
    EXPECT_EQ(ReadFile(dir_ + "/DLOADS/SYSOP/SMALL.TXT"), small);
    EXPECT_EQ(Names(dir_ + "/MELKHOLD"), std::vector<std::string>{}) << "left behind in the hold directory";
    EXPECT_TRUE(HoldList().empty());
    EXPECT_EQ(count(27, kId), 1);
    EXPECT_EQ(count(27, kSmallId), 1);
    std::vector<std::string> letters;
    for (const auto& m : testpkt::WalkPacket(Packet()).messages) {
      if (m.msgKind == 2) letters.push_back(m.text.substr(m.text.find("File '")));
    }
    EXPECT_EQ(letters, (std::vector<std::string>{"File 'DLOADS\\SYSOP\\" + kName + "' Received OK!!!",
                                                 "File 'DLOADS\\SYSOP\\SMALL.TXT' Received OK!!!"}));
  }
}

// A full disk at any one write of a run of one file: a run that ends with 0
// has posted everything a run with room posts; one that ends with 75 has
// logged what it could not do; a run with room then completes it, and the
// file is delivered once.
TEST_F(ReceiveFullDisk, ANoticeThatCannotBePostedIsLoggedAndTheRunAskedAgain) {
  constexpr double kSmallId = 34338.5;
  WriteFile(dir_ + "/NET/P1.PKT", Message(FileBlocks("SMALL.TXT", "a file of one block", kSmallId)[0]));
  const auto kinds = [&] {
    std::vector<int> k;
    for (const auto& m : testpkt::WalkPacket(Packet()).messages) k.push_back(m.msgKind * 10 + m.netCase);
    return k;
  };
  const auto lay = [&] {
    for (const char* d : {"/MELKHOLD", "/DLOADS/SYSOP"}) {
      for (const auto& e : fs::directory_iterator(dir_ + d)) fs::remove_all(e.path());
    }
    for (const char* f : {"/NET/MELKATMP.DON", "/NET/MELKATMP.REC", "/NET/MELKA.LOG"}) fs::remove(dir_ + f);
    TakeWaiting(dir_ + "/NET");
    WriteFile(dir_ + "/NET/P398.NET", earlier_);
  };
  lay();
  ASSERT_EQ(RunMelka(kNoLimit), 0);
  const std::vector<int> clean = kinds();
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE("ENOSPC at write " + std::to_string(n));
    lay();
    const int status = WaitFor(StartProgram("/usr/bin/strace",
                                            {"-f", "-qq", "-o", "/dev/null", "-e",
                                             "inject=write:error=ENOSPC:when=" + std::to_string(n),
                                             std::string(MELKA_BIN_DIR) + "/MELKA", "net\\p1.pkt"},
                                            dir_, dir_ + "/melka.out"));
    const std::string said = ReadFile(dir_ + "/NET/MELKA.LOG") + ReadFile(dir_ + "/melka.out");
    if (status == 0) {
      EXPECT_EQ(kinds(), clean) << "a run that ended with 0 posted less: " << said;
    } else {
      ASSERT_EQ(status, 75) << said;
      EXPECT_NE(said.find("Could Not"), std::string::npos) << "nothing said of the failure: " << said;
    }
    ASSERT_EQ(RunMelka(kNoLimit), 0);
    EXPECT_EQ(Names(dir_ + "/DLOADS/SYSOP"), std::vector<std::string>{"SMALL.TXT"});
    EXPECT_EQ(Names(dir_ + "/MELKHOLD"), std::vector<std::string>{});
    const std::vector<int> after = kinds();
    EXPECT_NE(std::find(after.begin(), after.end(), 20), after.end()) << "no letter notice";
  }
}

}  // namespace
}  // namespace melka
