// The pseudo-terminal harness on small shell programs: colours read back as
// attribute numbers, typed input reaching the program, and a program that
// does not end being killed rather than waited for.
#include "tools/ptyharness/ptyharness.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "toolkit/bytes.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {

namespace fs = std::filesystem;
namespace {

TEST(PtyHarnessTest, ColoursComeBackAsAttributeNumbers) {
  struct Case {
    const char* sgr;
    int attr;
  };
  const Case cases[] = {
      {"44;97", 31},  // white on blue
      {"41;93", 78},  // yellow on red
      {"30;47", 112}, // black on light grey
      {"96", 11},     // light cyan
      {"1;36", 11},   // bold cyan is light cyan on an 8-colour terminal
      {"32", 2},
      {"0", 7},
      {"5;34", 129},  // blinking blue
      {"38;5;13", 13},
  };
  std::string script = "printf '";
  for (const Case& c : cases) script += std::string("\\033[0;") + c.sgr + "mX";
  script += "\\033[0m'; read x";
  TempDir dir;
  PtySession pty;
  ASSERT_TRUE(pty.Start("/bin/sh", {"-c", script}, dir.path())) << pty.Error();
  ASSERT_TRUE(pty.WaitForRow(1, std::string(std::size(cases), 'X'))) << pty.Screen();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(pty.Attr(1, static_cast<int>(i) + 1), cases[i].attr) << "SGR " << cases[i].sgr;
  pty.Type("\r");
  EXPECT_TRUE(pty.WaitExit());
}

TEST(PtyHarnessTest, TypedKeysReachTheProgram) {
  TempDir dir;
  PtySession pty;
  ASSERT_TRUE(pty.Start("/bin/sh", {"-c", "stty -echo; read x; printf 'got:%s' \"$x\" | od -c | head -1; stty echo"},
                        dir.path()))
      << pty.Error();
  pty.Settle();
  pty.Type("ab");
  pty.Press(Key::kUp);
  pty.Type(kEnter);
  ASSERT_TRUE(pty.WaitForText("g   o   t   :   a   b 033   [   A")) << pty.Screen();
  ASSERT_TRUE(pty.WaitExit());
  EXPECT_EQ(pty.ExitStatus(), 0);
  EXPECT_TRUE(pty.CanonicalWithEcho());
}

TEST(PtyHarnessTest, AProgramThatDoesNotEndIsKilled) {
  TempDir dir;
  PtySession pty;
  ASSERT_TRUE(pty.Start("/bin/sleep", {"100"}, dir.path())) << pty.Error();
  EXPECT_FALSE(pty.WaitForText("never", 200));
  EXPECT_FALSE(pty.WaitExit(200));
  EXPECT_FALSE(pty.Running());
}

}  // namespace
}  // namespace melka::tools::test
