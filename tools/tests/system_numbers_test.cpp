// Systems named by number, on the built programs: a number that is not a
// system of the network as typed is refused as unknown (never taken modulo
// 65536 onto another system), and a system named twice in one send is one
// destination; in MELKACMD and in MELKAM's dialogue alike.
#include "formats/netformat.h"
#include "toolkit/numtext.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

class SystemNumbersTest : public CommandFixture {
 protected:
  // The destinations of the send list's only record: count and systems.
  std::vector<int> ListedDestinations() {
    const std::vector<uint8_t> list = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
    EXPECT_EQ(list.size(), 256u);
    std::vector<int> systems;
    if (list.size() != 256) return systems;
    const int count = static_cast<int16_t>(list[192 + 4] | (list[192 + 5] << 8));
    for (int i = 0; i < count && i < 10; ++i)
      systems.push_back(static_cast<int16_t>(list[192 + 6 + 2 * i] | (list[192 + 7 + 2 * i] << 8)));
    return systems;
  }

  // Types the answer and Enter, then waits for the row to show what comes next.
  static ::testing::AssertionResult Answer(PtySession& p, const std::string& typed, int row, const std::string& next) {
    p.Type(typed);
    p.Type(kEnter);
    if (p.WaitForRow(row, next, kWait)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "after \"" << typed << "\" row " << row << " never showed \"" << next
                                         << "\"\n" << p.Screen();
  }
};

TEST_F(SystemNumbersTest, ANumberThatWrapsOntoASystemIsRefusedByTheCommandLine) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  for (const char* number : {"65538", "65539", "131074", "32769", "99999999999", "+65538"}) {
    SCOPED_TRACE(number);
    const RunResult r = Command(1, {"send", "a", "F.BIN", number});
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_NE(r.out.find("System Doesn't Exist Or UnConnected!"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.SND")) && FileSize(Sys(1, "NET/MELKATMP.SND")) > 0);
    EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
  }
  // Named twice, by number and by name: one destination.
  const RunResult r = Command(1, {"send", "a", "F.BIN", "2", "3", "2", "0002", "BETA BBS"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ListedDestinations(), (std::vector<int>{2, 3}));
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/F.BIN")), PatternBytes(100));
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "both receipts came, each once";
}

TEST_F(SystemNumbersTest, ANumberThatWrapsOntoASystemIsRefusedByTheSender) {
  WriteFile(Sys(1, "F.BIN"), PatternBytes(100));
  auto pty = Start("MELKAM", Sys(1));
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("s");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network, C/R To Continue, or ESC To Quit:", kWait)) << p.Screen();
  ASSERT_TRUE(Answer(p, "a", 3, "To System:"));
  ASSERT_TRUE(Answer(p, "65538", 2, "System Doesn't Exist Or UnConnected!"));
  EXPECT_EQ(Trimmed(p.Row(11)), "") << "nothing listed";
  ASSERT_TRUE(Answer(p, "2", 11, " 1)  2"));
  ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
  ASSERT_TRUE(Answer(p, "2", 23, "[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:"));  // named twice
  EXPECT_EQ(Trimmed(p.Row(12)), "") << p.Screen();
  ASSERT_TRUE(Answer(p, "c", 3, "File Path & Name:"));
  ASSERT_TRUE(Answer(p, "F.BIN", 9, "Encrpyt This File? [N]:"));
  ASSERT_TRUE(Answer(p, "n", 11, "File 'F.BIN' Sent!!!"));
  EXPECT_EQ(ListedDestinations(), (std::vector<int>{2}));
}

// Messages "from" system 0, -1 or -32768 to system 1, each of the kinds
// that would be kept or answered (a file, a receipt, a poll request, a
// request): refused as damaged, nothing kept, counted or answered.
TEST_F(SystemNumbersTest, AMessageFromASystemBelowOneIsRefusedAsDamaged) {
  WriteFile(Sys(1, "DLOADS/TRAVO/A.TXT"), PatternBytes(100));
  const std::string list = testpkt::SendRecord(46000.25, "S.TXT", 1, "TESTNET");
  WriteFile(Sys(1, "NET/MELKATMP.SND"), list);
  for (const int from : {0, -1, -32768}) {
    SCOPED_TRACE(from);
    std::string packet;
    for (testpkt::Block b : testpkt::FileBlocks("F.BIN", std::string(100, 'f'), 46001.5)) {
      b.from = from;
      b.to = 1;
      packet += testpkt::Message(b);
    }
    packet += testpkt::Receipt(1, from, 46000.25, 46001.0);
    packet += testpkt::PollRequest(1, from);
    std::string request = testpkt::NetOnly(1, from, kCaseRequest, 46001.75, 0, 46001.75);
    testpkt::PutText(request, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, "A.TXT");
    packet += request;
    const RunResult r = Receive(packet);
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/F.BIN")));
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
    EXPECT_EQ(ReadFile(Sys(1, "NET/MELKATMP.SND")), list);
    const std::string out = WaitingBytes(Sys(1, "NET"));
    for (size_t at = 0; at + 24 <= out.size(); at += 24 + static_cast<size_t>(testpkt::Get32(out, at + 18)))
      EXPECT_NE(testpkt::Get16(out, at + 8), kMsgKindNetFile) << "an answer went out at " << at;
    const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
    size_t refused = 0;
    const std::string line = "From System @" + NumText(from) + ": a system number below 1, which no system has";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++refused;
    EXPECT_EQ(refused, 4u) << log;
  }
}

}  // namespace
}  // namespace melka::tools::test
