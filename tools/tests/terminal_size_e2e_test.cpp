// MELKAM and MELKACFG on a terminal smaller than 80 x 25, in a real
// pseudo-terminal: started on one, they say so with its size and end with 1
// before anything is drawn or written; a terminal made smaller while they
// run shows that line alone, takes no keys, and once large enough again the
// screen is drawn again whole.
#include "tools/tests/e2esupport.h"

namespace melka::tools::test {
namespace {

class TerminalSizeTest : public NetworkFixture {};

// The screen's rows one after another, so that a line wrapped at a narrow
// terminal's edge reads whole.
std::string Joined(const PtySession& p) {
  std::string all;
  for (int r = 1; r <= p.Rows(); ++r) all += p.Row(r);
  return all;
}

TEST_F(TerminalSizeTest, TooSmallATerminalIsSaidAndEndsWithOne) {
  struct Case {
    int rows, cols;
    bool refused;
  };
  const Case cases[] = {{20, 60, true}, {24, 80, true}, {25, 79, true}, {11, 80, true}, {25, 80, false},
                        {30, 100, false}};
  for (const char* program : {"MELKAM", "MELKACFG"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
      TempDir empty;
      PtySession p(c.rows, c.cols);
      ASSERT_TRUE(p.Start(Bin(program), {}, empty.path())) << p.Error();
      const std::string said = std::string(program) + ": needs at least 80 columns and 25 rows; this one has " +
                               std::to_string(c.cols) + "x" + std::to_string(c.rows);
      if (c.refused) {
        ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
        EXPECT_EQ(p.ExitStatus(), 1);
        EXPECT_NE(Joined(p).find(said), std::string::npos) << p.Screen();
        EXPECT_TRUE(fs::is_empty(empty.path())) << "nothing written, not even MELKA.CFG";
        EXPECT_TRUE(p.CanonicalWithEcho()) << "the terminal is left as it was";
      } else {
        // The configuration message comes first in a directory without MELKA.CFG.
        ASSERT_TRUE(p.WaitForText("Please Configure Now", kWait)) << p.Screen();
        EXPECT_EQ(p.Screen().find("needs at least"), std::string::npos);
        p.Signal(SIGTERM);
        p.WaitExit(kWait);
      }
    }
  }
}

TEST_F(TerminalSizeTest, MadeSmallerWhileRunningItWaitsAndDrawsAgainWhole) {
  auto pty = Start("MELKAM", Sys(1));
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Settle();
  const std::string menu = p.Screen();
  p.Resize(20, 60);
  ASSERT_TRUE(p.WaitForRow(1, "needs at least 80 columns and 25 rows; this one has 60x20", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Screen().find("Enter Choice:"), std::string::npos) << "the line alone\n" << p.Screen();
  // Keys typed meanwhile are not taken: q would end the program.
  p.Type("q");
  p.Resize(22, 70);
  ASSERT_TRUE(p.WaitForRow(1, "this one has 70x22", kWait)) << p.Screen();
  p.Settle();
  EXPECT_TRUE(p.Running());
  p.Resize(25, 80);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Screen(), menu) << "the whole menu again";
  EXPECT_TRUE(Centred(p, 1, std::string(kTitleStart), 31) || p.Row(1).find(kTitleStart) != std::string::npos)
      << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_EQ(p.ExitStatus(), 0);
}

TEST_F(TerminalSizeTest, TheConfigurationProgramWaitsTooAndGoesOnWhereItWas) {
  TempDir dir;
  PtySession p;
  ASSERT_TRUE(p.Start(Bin("MELKACFG"), {}, dir.path())) << p.Error();
  ASSERT_TRUE(p.WaitForText("Please Configure Now", kWait)) << p.Screen();
  p.Type("x");
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("c");
  ASSERT_TRUE(p.WaitForRow(5, "Path To Network Data Directory:", kWait)) << p.Screen();
  p.Settle();
  const std::string field = p.Screen();
  p.Resize(24, 80);
  ASSERT_TRUE(p.WaitForRow(1, "this one has 80x24", kWait)) << p.Screen();
  p.Type(kEnter);  // not taken
  p.Settle();
  p.Resize(25, 80);
  ASSERT_TRUE(p.WaitForRow(5, "Path To Network Data Directory:", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Screen(), field);
  EXPECT_EQ(p.CursorRow(), 5) << "the cursor back in the field";
  p.Type(kEsc);
  p.Settle();
  p.Signal(SIGTERM);
  p.WaitExit(kWait);
}

}  // namespace
}  // namespace melka::tools::test
