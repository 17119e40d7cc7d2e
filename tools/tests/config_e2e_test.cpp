// MELKACFG in a real pseudo-terminal: a fresh directory set up with a key, C
// and four times Enter, its screen texts and colours, editing with arrows,
// Esc abandoning a pass; then the file it wrote used by MELKAM and MELKA.
#include <cstring>

#include "tools/tests/e2esupport.h"

namespace melka::tools::test {

using namespace testpkt;
namespace {

// Types keys into MELKACFG on a pseudo-terminal, reads its screen back, and checks the bytes it
// saves. kFields lists the four path fields in the order they are asked, and AtField waits for
// each in turn, because a key or a read must not come before its field is drawn. The programs of
// one test share dir_, so the configuration saved by one run is what the next one finds. Accepting
// all four fields writes the file; Esc on the way leaves it as it was.
struct Field {
  int row;
  const char* label;
};
constexpr Field kFields[] = {{5, "Path To Network Data Directory:"},
                             {7, "Path To Sysop Upload Directory:"},
                             {9, "Path To Network Hold Directory:"},
                             {10, "Path TRAVO Shareware Directory:"}};

class ConfigTest : public ::testing::Test {
 protected:
  // A failed start is reported with EXPECT, since ASSERT cannot be used in a function that returns
  // a value.
  std::unique_ptr<PtySession> Start(const std::vector<std::string>& args = {}) {
    auto pty = std::make_unique<PtySession>();
    EXPECT_TRUE(pty->Start(Bin("MELKACFG"), args, dir_.path())) << pty->Error();
    return pty;
  }
  // From the main menu to the first field of the configuration screen.
  void OpenConfiguration(PtySession& p) {
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("c");
    ASSERT_TRUE(p.WaitForRow(5, kFields[0].label, kWait)) << p.Screen();
    p.Settle();
  }
  // Waits until the field's row shows its label (it is drawn when its turn comes).
  void AtField(PtySession& p, int i) {
    ASSERT_TRUE(p.WaitForRow(kFields[i].row, kFields[i].label, kWait)) << p.Screen();
    p.Settle();
  }
  TempDir dir_;
};

TEST_F(ConfigTest, FreshDirectorySetUpWithDefaultsAndUsedByTheOtherPrograms) {
  auto pty = Start();
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(3, kConfigMessage, kWait)) << p.Screen();
  p.Type("x");  // any key
  OpenConfiguration(p);
  EXPECT_TRUE(Centred(p, 1, "* MELKA Configuration Menu *", 78));
  EXPECT_TRUE(Centred(p, 3, "Enter To Accept or ESC To Quit/Abort", 10));
  const char* defaults[] = {"DATA\\", "DLOADS\\SYSOP\\", "MELKHOLD\\", "DLOADS\\TRAVO\\"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kFields[i].label);
    AtField(p, i);
    EXPECT_TRUE(TextAt(p, kFields[i].row, 1, kFields[i].label, 15));
    const std::string field = defaults[i] + std::string(40 - std::strlen(defaults[i]), ' ');
    EXPECT_TRUE(TextAt(p, kFields[i].row, 33, field, 112)) << "the default is offered in the 40-column field";
    p.Type(kEnter);
  }
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << "back at the main menu\n" << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_TRUE(p.CanonicalWithEcho());

  const std::vector<uint8_t> cfg = ReadFileBytes(dir_ / "MELKA.CFG");
  ASSERT_EQ(cfg.size(), 256u);
  EXPECT_EQ(std::string(cfg.begin(), cfg.begin() + 40), "DATA\\" + std::string(35, ' '));
  EXPECT_EQ(GetText(&cfg[42], 40), "MELKHOLD\\");
  EXPECT_EQ(GetText(&cfg[82], 40), "DLOADS\\SYSOP\\");
  EXPECT_EQ(GetText(&cfg[122], 40), "DLOADS\\TRAVO\\");
  for (size_t i : {40, 41, 254, 255}) EXPECT_EQ(cfg[i], 0) << "byte " << i;
  for (size_t i = 162; i < 254; ++i) ASSERT_EQ(cfg[i], 0) << "byte " << i;
  EXPECT_TRUE(fs::is_directory(dir_ / "MELKHOLD"));
  EXPECT_TRUE(fs::is_directory(dir_ / "DLOADS/TRAVO")) << "the shareware directory is made with its parent";
  EXPECT_FALSE(fs::exists(dir_ / "DLOADS/SYSOP")) << "the upload directory is not made";

  // MELKAM takes its network list from the configured data directory.
  fs::create_directories(dir_ / "DATA");
  auto sender = std::make_unique<PtySession>();
  ASSERT_TRUE(sender->Start(Bin("MELKAM"), {}, dir_.path())) << sender->Error();
  ASSERT_TRUE(sender->WaitForRow(15, "Enter Choice:", kWait)) << sender->Screen();
  sender->Type("s");
  // There is none yet: said as missing with its path, and none is made.
  const std::string missing = std::string(dir_ / "DATA/NETWORKS.DAT") + " is missing";
  ASSERT_TRUE(sender->WaitForText(missing.size() <= 80 ? missing : missing.substr(missing.size() - 77), kWait))
      << sender->Screen();
  EXPECT_FALSE(fs::exists(dir_ / "DATA/NETWORKS.DAT")) << "looked for under DATA\\, not made";
  ASSERT_TRUE(sender->WaitForRow(15, "Enter Choice:", kWait)) << sender->Screen();
  sender->Type(kEsc);
  ASSERT_TRUE(sender->WaitExit(kWait)) << sender->Screen();

  // MELKA puts a received file into the configured upload directory.
  fs::create_directories(dir_ / "DLOADS/SYSOP");
  NetSpec block;
  block.toSystem = 5;
  block.fromSystem = 4;
  block.after = BuildEntryAndNote("HELLO.TXT", 5, 45000.25, 1, 1);
  Append(block.after, {'h', 'e', 'l', 'l', 'o'});
  WriteFile(dir_ / "IN.PKT", BuildMessage(NetMessage(5, 4, BuildNetBody(block))));
  const RunResult r = RunProgram({Bin("MELKA"), "IN.PKT"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_ / "DLOADS/SYSOP/HELLO.TXT"), "hello") << r.out;
}

TEST_F(ConfigTest, ArrowsEditAFieldAndEscAbandonsThePass) {
  {
    // This first run only saves the defaults, and its block ends the session before the second one
    // starts on the same file.
    auto pty = Start();
    ASSERT_TRUE(pty->WaitForRow(3, kConfigMessage, kWait)) << pty->Screen();
    pty->Type(" ");
    OpenConfiguration(*pty);
    for (int i = 0; i < 4; ++i) {
      AtField(*pty, i);
      pty->Type(kEnter);
    }
    ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    pty->Type("q");
    ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
  }
  const std::vector<uint8_t> before = ReadFileBytes(dir_ / "MELKA.CFG");
  ASSERT_EQ(before.size(), 256u);

  auto pty = Start();
  PtySession& p = *pty;
  OpenConfiguration(p);
  // Five steps right pass the 5 characters of DATA\, so the typed text lands directly behind the
  // backslash.
  for (int i = 0; i < 5; ++i) p.Press(Key::kRight);
  p.Type("NET");  // DATA\ becomes DATA\NET, and gets its backslash
  p.Type(kEnter);
  AtField(p, 1);
  // Three steps right and three left cancel out, which puts X on the first character and exercises
  // both arrows.
  for (int i = 0; i < 3; ++i) p.Press(Key::kRight);
  for (int i = 0; i < 3; ++i) p.Press(Key::kLeft);
  p.Type("X");  // DLOADS\SYSOP\ becomes XLOADS\SYSOP\ (insert is off)
  p.Type(kEnter);
  AtField(p, 2);
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  // Two fields had already been accepted with Enter, so this shows that accepting a field alone
  // does not save it.
  EXPECT_EQ(ReadFileBytes(dir_ / "MELKA.CFG"), before) << "nothing is written on Esc";

  OpenConfiguration(p);  // the changes stay in memory
  // The same process is still running, so the edited path can only come from its memory; the file
  // still holds DATA\.
  EXPECT_EQ(Trimmed(p.Text(5, 33, 40)), "DATA\\NET\\");
  p.Type(kEnter);
  AtField(p, 1);
  EXPECT_EQ(Trimmed(p.Text(7, 33, 40)), "XLOADS\\SYSOP\\");
  // Starts at 1 because the first field was accepted above. The fourth Enter completes the pass
  // and writes the file.
  for (int i = 1; i < 4; ++i) {
    AtField(p, i);
    p.Type(kEnter);
  }
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
  EXPECT_TRUE(p.CanonicalWithEcho());
  const std::vector<uint8_t> after = ReadFileBytes(dir_ / "MELKA.CFG");
  ASSERT_EQ(after.size(), 256u);
  // Both edits from the abandoned pass are now saved, each at its own offset, and the hold
  // directory at 42 keeps its default.
  EXPECT_EQ(GetText(&after[0], 40), "DATA\\NET\\");
  EXPECT_EQ(GetText(&after[82], 40), "XLOADS\\SYSOP\\");
  EXPECT_EQ(GetText(&after[42], 40), "MELKHOLD\\");
}

}  // namespace
}  // namespace melka::tools::test
