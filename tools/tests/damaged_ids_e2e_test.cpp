// The built receiver and MELKACMD with transferIds that no send makes (NaN,
// infinities, 0, -0, below 0): such a message is refused as damaged, and
// never holds up the mail that comes after it; transfers of such ids left
// by an older run stay droppable and purgeable.
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "formats/netformat.h"
#include "tools/testsupport/packetreader.h"
#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

using testpkt::Block;
using testpkt::FileBlocks;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BadId {
  const char* what;
  double id;
};
const BadId kBadIds[] = {{"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}, {"0", 0.0}, {"-0", -0.0}, {"-1", -46000.5}};

class DamagedIdsTest : public CommandFixture {
 protected:
  static std::string Blocks(const std::string& name, const std::string& content, double id) {
    std::string packet;
    for (Block b : FileBlocks(name, content, id)) {
      b.to = 1;
      b.from = 2;
      packet += testpkt::Message(b);
    }
    return packet;
  }
  // Everything that waits for the host: each batch is a file of its own.
  std::vector<testpkt::Posted> Posted() { return testpkt::ReadPosted(WaitingBytes(Sys(1, "NET"))); }
  size_t PostedOfCase(int netCase) {
    size_t n = 0;
    for (const auto& m : Posted()) n += m.msgKind == kMsgKindNetFile && testpkt::Get16(m.body, 2) == netCase;
    return n;
  }
};

// A three-block transfer of a damaged id is refused with 65, nothing of it
// kept; a good file after it in the packet, and in a packet of its own, is
// delivered; the runs after it end with 0.
TEST_F(DamagedIdsTest, BlocksOfADamagedIdAreRefusedAndLaterMailIsDelivered) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  for (const BadId& bad : kBadIds) {
    SCOPED_TRACE(bad.what);
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    const RunResult r =
        Receive(Blocks("BAD.BIN", Pattern(70000), bad.id) + Blocks("GOOD.TXT", "good", 46000.5));
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/GOOD.TXT")), "good");
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/BAD.BIN")));
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
    size_t held = 0;
    for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) held += e.is_regular_file();
    EXPECT_EQ(held, 0u) << "nothing of the damaged transfer is kept";
    EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find("damaged transferId"), std::string::npos);
    const RunResult later = Receive(Blocks("LATER.TXT", "later", 46001.5));
    EXPECT_EQ(later.status, 0) << later.out;
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/LATER.TXT")), "later");
  }
}

// A transfer whose blocks mix +0 and -0 is refused whole: no hold file, no
// hold record, nothing listed.
TEST_F(DamagedIdsTest, BlocksMixingPlusAndMinusZeroLeaveNothing) {
  std::string packet;
  for (Block b : FileBlocks("MIXED.BIN", Pattern(70000), 0.0)) {
    b.to = 1;
    b.from = 2;
    if (b.blockNumber > 1) b.transferId = -0.0;
    packet += testpkt::Message(b);
  }
  const RunResult r = Receive(packet);
  EXPECT_EQ(r.status, 65) << r.out;
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
  size_t held = 0;
  for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) held += e.is_regular_file();
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(Command(1, {"list", "a"}).out.find("incoming"), std::string::npos);
}

// Receipts, requests and asks for blocks of a damaged id are refused (65):
// nothing is counted, served or sent for them, run after run; the same
// request of a sound id is served.
TEST_F(DamagedIdsTest, ReceiptsRequestsAndAsksOfADamagedIdAreRefused) {
  WriteFile(Sys(1, "DLOADS/TRAVO/A.TXT"), "asked");
  for (const BadId& bad : kBadIds) {
    SCOPED_TRACE(bad.what);
    std::string request = testpkt::NetOnly(1, 2, kCaseRequest, bad.id, 0, 46000.5);
    testpkt::PutText(request, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, "A.TXT");
    std::string ask = testpkt::NetOnly(1, 2, kCaseMissingBlocks, bad.id, 0, 46000.5);
    // One range, blocks 1 to 1 of a one-block transfer.
    testpkt::Put32(ask, 18, 68);
    testpkt::Put32(ask, 24 + 22, 4);
    testpkt::Put16(ask, 24 + 26, 1);
    ask += std::string(4, '\0');
    testpkt::Put16(ask, 88, 1);
    testpkt::Put16(ask, 90, 1);
    const std::string packet = testpkt::Receipt(1, 2, bad.id, 46000.5) + request + ask;
    TakeWaiting(Sys(1, "NET"));
    for (int run = 0; run < 2; ++run) {
      const RunResult r = Receive(packet);
      EXPECT_EQ(r.status, 65) << r.out;
      EXPECT_EQ(PostedOfCase(kCaseFirstBlock), 0u) << "nothing served";
    }
  }
  std::string request = testpkt::NetOnly(1, 2, kCaseRequest, 46000.5, 0, 46000.5);
  testpkt::PutText(request, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, "A.TXT");
  TakeWaiting(Sys(1, "NET"));
  const RunResult sound = Receive(request);
  EXPECT_EQ(sound.status, 0) << sound.out;
  EXPECT_EQ(PostedOfCase(kCaseFirstBlock), 1u) << "the sound request is served";
}

// A transfer of a damaged id that an older run began (its hold record,
// arrivals record and hold file; block 1 of three came): later mail is
// delivered with 0 around it, and drop, and purge, remove it whole.
TEST_F(DamagedIdsTest, ATransferOfADamagedIdKeptBeforeIsDroppedAndPurged) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  for (const BadId& bad : kBadIds) {
    for (const bool purge : {false, true}) {
      SCOPED_TRACE(std::string(bad.what) + (purge ? " purged" : " dropped"));
      fs::remove_all(Sys(1));
      fs::copy(saved, Sys(1), fs::copy_options::recursive);
      // Made as an older run left it: a sound transfer, its id then turned.
      std::vector<Block> blocks = FileBlocks("OLD.BIN", Pattern(70000), 46000.5);
      blocks[0].to = 1;
      blocks[0].from = 2;
      ASSERT_EQ(Receive(testpkt::Message(blocks[0])).status, 0);
      std::string rec = ReadFile(Sys(1, "NET/MELKATMP.REC"));
      ASSERT_EQ(rec.size(), 128u);
      testpkt::PutDouble(rec, 0, bad.id);
      WriteFile(Sys(1, "NET/MELKATMP.REC"), rec);
      std::string oldArrivals;
      for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD")))
        if (e.path().extension() == ".ARV") oldArrivals = e.path();
      ASSERT_FALSE(oldArrivals.empty());
      std::string arrivals = ReadFile(oldArrivals);
      testpkt::PutDouble(arrivals, 0, bad.id);
      fs::remove(oldArrivals);
      std::string key(8, '\0');
      testpkt::PutDouble(key, 0, bad.id);
      std::string hex;
      for (char c : key) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        hex += digits;
      }
      WriteFile(Sys(1, "MELKHOLD/" + hex + "-2.ARV"), arrivals);
      const RunResult good = Receive(Blocks("GOOD.TXT", "good", 46001.5));
      EXPECT_EQ(good.status, 0) << good.out;
      EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/GOOD.TXT")), "good");
      const RunResult list = Command(1, {"list", "a"});
      EXPECT_NE(list.out.find("incoming " + hex + "-2"), std::string::npos) << list.out;
      const RunResult gone = purge ? Command(1, {"purge", "a", "--older-than", "0"})
                                   : Command(1, {"drop", "a", "incoming", hex + "-2"});
      EXPECT_EQ(gone.status, 0) << gone.out;
      size_t held = 0;
      for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) held += e.is_regular_file();
      EXPECT_EQ(held, 0u) << "hold file and arrivals record removed";
      EXPECT_EQ(Command(1, {"list", "a"}).out.find("incoming"), std::string::npos);
      const RunResult later = Receive(Blocks("LATER.TXT", "later", 46002.5));
      EXPECT_EQ(later.status, 0) << later.out;
      EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/LATER.TXT")), "later");
    }
  }
}

}  // namespace
}  // namespace melka::tools::test
