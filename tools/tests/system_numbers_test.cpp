// Systems named by number, on the built programs: a number that is not a
// system of the network as typed is refused as unknown (never taken modulo
// 65536 onto another system), and a system named twice in one send is one
// destination; in MELKACMD and in MELKAM's dialogue alike.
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

}  // namespace
}  // namespace melka::tools::test
