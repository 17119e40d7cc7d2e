// MELKACMD doctor on a system of the stand-in network: 0 and "all is well"
// on a system set up right; for each thing a sysop gets wrong, 1 and one
// "needs you:" line that names it and its fix; nothing written.
#include "tools/testsupport/packetwriter.h"
#include "tools/tests/commandsupport.h"

namespace melka::tools::test {
namespace {

// Adds a listing of a system's tree to the command fixture. The tests take it before and after a
// doctor run, and equal listings show that the run made, removed and renamed nothing.
class DoctorTest : public CommandFixture {
 protected:
  // Walks the whole tree, directories included. Only paths are compared, so a file rewritten in
  // place under its own name goes unnoticed. The sort is needed because directory iteration has no
  // specified order.
  std::vector<std::string> Entries(int system) const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Sys(system))) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DoctorTest, ASystemSetUpRightIsWell) {
  const std::vector<std::string> before = Entries(1);
  const RunResult r = Command(1, {"doctor"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ok: " + Sys(1, "DATA/networks.json") + " lists 1 network"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok: network .0 TRAVONET: " + Sys(1, "NET/eprogs.net") + " runs " + Bin("melka-host.sh")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("needs you"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("all is well\n")) << r.out;
  EXPECT_EQ(Entries(1), before) << "nothing written";
}

TEST_F(DoctorTest, EachThingGotWrongIsSaidWithItsFix) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  // Puts another hold directory into MELKA.CFG without changing the file's length: the text is
  // filled with spaces to the 40 bytes of its field at offset 42. "MELKHOLD" has 8 characters and
  // gets 32 spaces. A text longer than 40 would make the unsigned subtraction wrap round.
  const auto config = [this](const std::string& hold) {
    std::string cfg = ReadFile(Sys(1, "MELKA.CFG"));
    cfg.replace(42, 40, hold + std::string(40 - hold.size(), ' '));
    WriteFile(Sys(1, "MELKA.CFG"), cfg);
  };
  // The change in wrong runs only when its case's turn comes, on a restored system. The text in
  // says is looked for anywhere in the output, so it may start in the middle of a line.
  struct Case {
    const char* what;
    std::function<void()> wrong;
    std::string says;
  } cases[] = {
      {"no MELKA.CFG", [&] { fs::remove(Sys(1, "MELKA.CFG")); },
       "needs you: " + Sys(1, "MELKA.CFG") + " is missing - run MELKACFG"},
      {"no hold directory", [&] { fs::remove_all(Sys(1, "MELKHOLD")); },
       "needs you: the hold directory MELKHOLD\\ (" + Sys(1, "MELKHOLD/") + ") is missing - make it"},
      {"a path without its final \\", [&] { config("MELKHOLD"); },
       "needs you: the hold directory MELKHOLD lacks its final \\"},
      {"no network list",
       [&] {
         // Both forms of the list go, so neither is left to be read in place of the other.
         fs::remove(Sys(1, "DATA/networks.json"));
         fs::remove(Sys(1, "DATA/networks.dat"));
       },
       "needs you: the host's network list: " + Sys(1, "DATA/NETWORKS.DAT") + " is missing"},
      {"a damaged networks.json", [&] { WriteFile(Sys(1, "DATA/networks.json"), "{"); },
       "needs you: " + Sys(1, "DATA/networks.json") + " is not valid JSON: the networks of"},
      {"EPROGS.NET in upper case", [&] { fs::rename(Sys(1, "NET/eprogs.net"), Sys(1, "NET/EPROGS.NET")); },
       "needs you: network .0 TRAVONET: the host does not read " + Sys(1, "NET/EPROGS.NET")},
      {"no line for 398", [&] { WriteFile(Sys(1, "NET/eprogs.net"), "/bin/true 1 99\n"); },
       "no line of " + Sys(1, "NET/eprogs.net") + " takes appNumber 398"},
      {"a wrapper that cannot run", [&] { WriteFile(Sys(1, "NET/eprogs.net"), Sys(1, "MELKA.CFG") + " 398 398\n"); },
       "which is not an executable file - run MELKACMD setup-host TRAVONET"},
      {"a word MELKA does not take", [&] { WriteFile(Sys(1, "MELKA.OPT"), "# options\n--quiet --bogus\n"); },
       "needs you: " + Sys(1, "MELKA.OPT") + " gives MELKA words it does not take: --bogus"},
      {"a journal left", [&] { WriteFile(Sys(1, "NET/MELKATMP.DRP"), "DROP"); },
       Sys(1, "NET/MELKATMP.DRP") + " was left by a run that stopped half-way"},
      {"a failed run not seen",
       [&] {
         std::vector<testpkt::Block> bad = testpkt::FileBlocks("..\\EVIL.TXT", "evil", 46000.5);
         bad[0].to = 1;
         bad[0].from = 2;
         // A failed ASSERT here leaves only the lambda; the loop below still runs doctor for this
         // case.
         ASSERT_EQ(Receive(testpkt::Message(bad[0])).status, 65);
       },
       " run of MELKA failed since you last looked"},
      {"a send waiting long",
       [&] {
         WriteFile(Sys(1, "F.TXT"), "old");
         ASSERT_EQ(Command(1, {"send", "a", "F.TXT", "2"}).status, 0);
         std::string list = ReadFile(Sys(1, "NET/MELKATMP.SND"));
         // The first double of the list is the send's moment, counted in days. Taking 5 away makes
         // the send just made 5 days old, past the 3 days in the expected line.
         testpkt::PutDouble(list, 0, testpkt::GetDouble(list, 0) - 5);
         WriteFile(Sys(1, "NET/MELKATMP.SND"), list);
       },
       "1 send waits for receipts longer than 3 days - see MELKACMD list TRAVONET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the saved copy, so faults do not add up and one case cannot hide
    // another.
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    c.wrong();
    // Taken after the fault is in place, so that only what doctor itself does can make a
    // difference.
    const std::vector<std::string> before = Entries(1);
    const RunResult r = Command(1, {"doctor"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" the sysop\n"), std::string::npos) << r.out;
    EXPECT_EQ(Entries(1), before) << "nothing written";
  }
  // The system still has the last case's fault, yet the surplus word gives 64 and not 1.
  EXPECT_EQ(Command(1, {"doctor", "extra"}).status, 64);
}

}  // namespace
}  // namespace melka::tools::test
