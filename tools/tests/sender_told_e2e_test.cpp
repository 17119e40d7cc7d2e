// What MELKAM tells the sysop, in a real pseudo-terminal: Ctrl-C leaves
// every dialogue as Esc does and ends the program at the menu; the file
// field refuses a character that does not fit, with the bell and a line; a
// file not found says where it was looked for; a send that fails on a full
// disk says where and why (strace injects the fault into the built
// program); names of incoming files that are not printable ASCII are shown
// with "?" on the [L] screen and in MELKACMD list.
#include <fcntl.h>

#include <algorithm>

#include "store/sendjournal.h"
#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

constexpr const char* kCtrlC = "\x03";
constexpr const char* kFieldFull = "at most 50 characters: give a shorter path";
constexpr int kFieldCol = 19;  // after "File Path & Name:" and one blank

class SenderToldTest : public CommandFixture {
 protected:
  bool StraceThere() { return ::system("strace -V >/dev/null 2>&1") == 0; }

  std::unique_ptr<PtySession> StartSender(const std::vector<std::string>& before = {}) {
    auto pty = std::make_unique<PtySession>();
    std::vector<std::string> args = before;
    std::string program = Bin("MELKAM");
    if (!before.empty()) {
      args.erase(args.begin());
      args.push_back(program);
      program = before[0];
    }
    EXPECT_TRUE(pty->Start(program, args, Sys(1))) << pty->Error();
    return pty;
  }

  // From the menu to the file prompt of a send to system 2.
  static void ToFilePrompt(PtySession& p) {
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("s");
    ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
    p.Type("a");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
    p.Type("2");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(11, " 1)  2", kWait)) << p.Screen();
    ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(23, "[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:", kWait)) << p.Screen();
    p.Type("c");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(3, "File Path & Name:", kWait)) << p.Screen();
  }

  // The 50 cells of the file field.
  static std::string Field(const PtySession& p) { return p.Text(3, kFieldCol, 50); }

  void ExpectNothingSent() {
    EXPECT_EQ(FileSize(Sys(1, "NET/P398.NET")), 0u);
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
    EXPECT_FALSE(fs::exists(Sys(1, std::string("NET/") + kSendJournalName)));
  }
};

TEST_F(SenderToldTest, CtrlCAtTheMenuEndsTheProgramAsEscDoes) {
  auto pty = StartSender();
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type(kCtrlC);
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_EQ(p.ExitStatus(), 0);
  EXPECT_EQ(Trimmed(p.Screen()).find_first_not_of(" 0123456789|\n"), std::string::npos) << "the screen is cleared\n"
                                                                                        << p.Screen();
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_TRUE(p.CanonicalWithEcho());
}

TEST_F(SenderToldTest, CtrlCAbandonsEveryDialogueAsEscDoes) {
  WriteFile(Sys(1, "F.TXT"), "hello");
  struct Step {
    const char* keys;  // typed; then the screen shows text on row
    int row;
    const char* text;
  };
  struct Stage {
    const char* where;
    std::vector<Step> steps;  // from the menu
    bool toSystemPrompt = false;  // Esc (and so Ctrl-C) leads back to "To System:" first
  };
  const Step network{"s", 24, "Enter Letter Of Network"};
  const Step toSystem{"a\r", 3, "To System:"};
  const Stage stages[] = {
      {"the network prompt", {network}},
      {"the system prompt", {network, toSystem}},
      {"the name search", {network, toSystem, {"?\r", 3, "Enter Full Or Partial Name Of System:"}}},
      {"the system question",
       {network, toSystem, {"?\r", 3, "Enter Full Or Partial Name"}, {"\r", 6, "Is This The System? [N]:"}},
       true},
      {"the list prompt", {network, toSystem, {"2\r", 11, " 1)  2"}, {"\r", 23, "[A]-Add  [R]-Remove Item"}}},
      {"the file prompt",
       {network, toSystem, {"2\r", 11, " 1)  2"}, {"\r", 23, "[A]-Add"}, {"c\r", 3, "File Path & Name:"}}},
      {"the scramble question",
       {network, toSystem, {"2\r", 11, " 1)  2"}, {"\r", 23, "[A]-Add"}, {"c\r", 3, "File Path & Name:"},
        {"F.TXT\r", 9, "Encrpyt This File? [N]:"}}},
      {"the list of files still incomplete",
       {{"l", 24, "Enter Letter Of Network"}, {"a\r", 1, "* Files Still Incomplete"}}},
      {"the request's system prompt", {{"r", 24, "Enter Letter Of Network"}, {"a\r", 3, "To System:"}}},
      {"the request's file prompt",
       {{"r", 24, "Enter Letter Of Network"}, {"a\r", 3, "To System:"}, {"2\r", 7, "File Name To Request:"}}},
  };
  auto pty = StartSender();
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.where);
    for (const Step& s : stage.steps) {
      p.Type(s.keys);
      ASSERT_TRUE(p.WaitForRow(s.row, s.text, kWait)) << p.Screen();
    }
    p.Type(kCtrlC);
    if (stage.toSystemPrompt) {
      ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
      p.Type(kCtrlC);
    }
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << "back at the menu\n" << p.Screen();
    p.Settle();
    EXPECT_TRUE(p.Running());
    EXPECT_TRUE(TitleLine(p));
  }
  ExpectNothingSent();
  EXPECT_FALSE(fs::exists(Sys(1, "NET/P398.NET")) && FileSize(Sys(1, "NET/P398.NET")) != 0) << "nothing requested";
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
}

TEST_F(SenderToldTest, TheFileFieldRefusesACharacterThatDoesNotFit) {
  // A path of exactly 50 characters: 38 of directory, 12 of name.
  const std::string dir = "D234567890123456789012345678901234567";
  const std::string path = dir + "\\A23456789.TX";
  ASSERT_EQ(path.size(), 50u);
  fs::create_directories(Sys(1, dir));
  WriteFile(Sys(1, dir + "/A23456789.TX"), "fifty");
  auto pty = StartSender();
  PtySession& p = *pty;
  ASSERT_NO_FATAL_FAILURE(ToFilePrompt(p));
  p.Type(path);
  ASSERT_TRUE(p.WaitFor([&] { return Field(p) == path; }, kWait)) << p.Screen();
  p.Settle();
  int bells = p.Bells();
  EXPECT_EQ(Trimmed(p.Row(2)), "");

  // The 51st character: refused, with the bell and the line.
  p.Type("T");
  ASSERT_TRUE(p.WaitFor([&] { return p.Bells() > bells; }, kWait)) << p.Screen();
  ASSERT_TRUE(p.WaitForRow(2, kFieldFull, kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 2, 1, kFieldFull, 14));
  EXPECT_EQ(Trimmed(p.Row(2)), kFieldFull);
  EXPECT_EQ(Field(p), path) << "the last character is kept";
  EXPECT_EQ(p.CursorRow(), 3);
  bells = p.Bells();

  // More of them at once (pasted): all refused, without another bell.
  p.Type("0123456789");
  p.Settle();
  EXPECT_EQ(p.Bells(), bells);
  EXPECT_EQ(Field(p), path);

  // A key taken clears the line; the field takes characters again (Delete
  // blanks the last position, where the cursor stands).
  p.Press(Key::kDelete);
  ASSERT_TRUE(p.WaitFor([&] { return Trimmed(p.Row(2)).empty(); }, kWait)) << p.Screen();
  p.Type("X");
  p.Type("TXT");  // the X fits, the rest does not: one bell
  ASSERT_TRUE(p.WaitFor([&] { return p.Bells() == bells + 1; }, kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Bells(), bells + 1);
  EXPECT_EQ(Field(p), path);
  EXPECT_TRUE(TextAt(p, 2, 1, kFieldFull, 14));
  bells = p.Bells();

  // With insert on, a character anywhere would push the last one out.
  p.Press(Key::kInsert);
  p.Press(Key::kHome);
  p.Type("Q");
  ASSERT_TRUE(p.WaitFor([&] { return p.Bells() > bells; }, kWait)) << p.Screen();
  EXPECT_EQ(Field(p), path);
  p.Press(Key::kInsert);

  // The path as typed is found.
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForRow(9, "Encrpyt This File? [N]:", kWait)) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  ExpectNothingSent();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
}

TEST_F(SenderToldTest, AFileNotFoundSaysWhereItWasLookedFor) {
  auto pty = StartSender();
  PtySession& p = *pty;
  ASSERT_NO_FATAL_FAILURE(ToFilePrompt(p));
  p.Type("nodir\\F.TXT");
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForRow(2, "File Path/Name Not Found....", kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 2, 1, "File Path/Name Not Found....", 14));
  EXPECT_EQ(Trimmed(p.Row(2)), "File Path/Name Not Found....");
  const std::string where = "(looked in " + Sys(1) + "/nodir/)";
  ASSERT_TRUE(p.WaitForRow(4, where, kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 4, 1, where, 14));
  // The entry is offered again.
  ASSERT_TRUE(p.WaitFor([&] { return Trimmed(p.Row(2)).empty() && Trimmed(Field(p)) == "nodir\\F.TXT"; }, kWait))
      << p.Screen();
  EXPECT_EQ(Trimmed(p.Row(4)), "") << "the line goes with the message";
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
}

TEST_F(SenderToldTest, ASendOnAFullDiskSaysWhereAndWhy) {
  if (!StraceThere()) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.TXT"), PatternBytes(70000));
  // The blocks go into P398.NET in gathered writes: each fails as on a full disk.
  auto pty = StartSender({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=writev", "-e",
                          "inject=writev:error=ENOSPC"});
  PtySession& p = *pty;
  ASSERT_NO_FATAL_FAILURE(ToFilePrompt(p));
  p.Type("F.TXT");
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForRow(9, "Encrpyt This File? [N]:", kWait)) << p.Screen();
  const int bells = p.Bells();
  p.Type(kEnter);
  const std::string failed = "Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent!!!";
  ASSERT_TRUE(p.WaitForRow(11, failed, kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 11, 1, failed, 14));
  const std::string why = "(" + Sys(1) + "/NET/: no space left on device)";
  ASSERT_TRUE(p.WaitForRow(12, why, kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 12, 1, why, 14));
  EXPECT_TRUE(p.WaitFor([&] { return p.Bells() > bells; }, kWait));
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  ExpectNothingSent();
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find(failed + " (F.TXT on TRAVONET) " + why), std::string::npos) << log;
}

TEST_F(SenderToldTest, MelkacmdSaysWhyASendFailed) {
  if (!StraceThere()) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "F.TXT"), PatternBytes(70000));
  struct Case {
    const char* call;
    const char* error;
    std::string says;
  } cases[] = {
      {"writev", "ENOSPC", "no space left on device"},
      {"writev", "EIO", "input/output error"},
      {"fsync", "EIO", "input/output error"},  // the journal forced before the blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.error);
    const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                    std::string("trace=") + c.call, "-e",
                                    std::string("inject=") + c.call + ":error=" + c.error, Bin("MELKACMD"), "send",
                                    "a", "F.TXT", "2"},
                                   Sys(1));
    EXPECT_EQ(r.status, 75) << r.out;
    const std::string text =
        "Could Not Write P398.NET Or MELKATMP.SND - Nothing Sent!!! (" + Sys(1) + "/NET/: " + c.says + ")";
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    ExpectNothingSent();
  }
  // The same send goes once the disk takes it.
  const RunResult r = Command(1, {"send", "a", "F.TXT", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SenderToldTest, NamesThatAreNotPrintableAsciiAreShownWithQuestionMarks) {
  // Two files arriving at system 1 from system 2, each of 3 blocks, whose
  // block 2 is lost on the way: a UTF-8 name and one with the 8-bit CSI.
  const std::string utf8 = "CAF\xc3\x89.TXT";
  const std::string csi = "A\x9b[31mB.TX";
  for (const std::string& name : {utf8, csi}) {
    WriteFile(Sys(2, name), PatternBytes(70000));
    const RunResult r = Command(2, {"send", "a", name, "1"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const RunResult carried = RunProgram({Bin("netsim"), "carry", net_, "--lose", "2@1"}, tmp_.path(), 600);
  ASSERT_EQ(carried.status, 0) << carried.out;
  ASSERT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 256u) << "both still arriving";

  // MELKACMD list: plain ASCII only, the names with "?".
  const RunResult listed = Command(1, {"list", "a"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find(" CAF??.TXT "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" A?[31mB.TX "), std::string::npos) << listed.out;
  EXPECT_TRUE(std::all_of(listed.out.begin(), listed.out.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b == '\n' || (b >= 32 && b < 127);
  })) << listed.out;
  // The JSON listing keeps the names as far as they are UTF-8.
  const RunResult json = Command(1, {"list", "--json", "a"});
  ASSERT_EQ(json.status, 0) << json.out;
  EXPECT_NE(json.out.find("\"" + utf8 + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"A\xef\xbf\xbd[31mB.TX\""), std::string::npos) << json.out;

  // MELKAM's [L].
  auto pty = StartSender();
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("l");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type("a");
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForText("Files Arriving, Still Incomplete:", kWait)) << p.Screen();
  p.Settle();
  const std::string screen = p.Screen();
  EXPECT_NE(screen.find("CAF??.TXT    @2"), std::string::npos) << screen;
  EXPECT_NE(screen.find("A?[31mB.TX   @2"), std::string::npos) << screen;
  EXPECT_TRUE(std::all_of(screen.begin(), screen.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }))
      << "no other glyphs\n" << screen;
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
}

}  // namespace
}  // namespace melka::tools::test
