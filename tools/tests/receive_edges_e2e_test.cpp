// The built receiver where a small fault in the code would let the wrong
// thing through: transfers known by their sending system as well as their
// transferId, in either order of arrival; the system's own file names
// refused for received files in any case; a notice that cannot be posted
// ends the run with 75, not 65.
#include "formats/netformat.h"
#include "tools/testsupport/packetreader.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

using testpkt::Block;
using testpkt::FileBlocks;

class ReceiveEdgesTest : public CommandFixture {
 protected:
  // One-block files sent to system 1.
  static std::string OneBlock(const std::string& name, const std::string& content, double id, int from) {
    std::vector<Block> blocks = FileBlocks(name, content, id);
    blocks[0].to = 1;
    blocks[0].from = from;
    return testpkt::Message(blocks[0]);
  }
  // The systems the receipts in P398.NET go to, in order.
  std::vector<int> ReceiptsTo() {
    std::vector<int> to;
    for (const auto& m : testpkt::ReadPosted(WaitingBytes(Sys(1, "NET"))))
      if (m.msgKind == kMsgKindNetFile && testpkt::Get16(m.body, 2) == kCaseReceipt) to.push_back(m.to);
    return to;
  }
};

// The same transferId from two systems is two transfers, whichever comes
// first, in runs of their own as the host runs the receiver.
TEST_F(ReceiveEdgesTest, TheSameTransferIdFromTwoSystemsIsTwoFilesInEitherOrder) {
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  const double id = 46000.5;
  for (const auto& order : {std::vector<int>{12, 13}, std::vector<int>{13, 12}}) {
    SCOPED_TRACE(std::to_string(order[0]) + " then " + std::to_string(order[1]));
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    for (int from : order) {
      const RunResult r = Receive(OneBlock("FROM" + std::to_string(from) + ".TXT", "sent by " + std::to_string(from),
                                           id, from));
      ASSERT_EQ(r.status, 0) << r.out;
    }
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/FROM12.TXT")), "sent by 12");
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/FROM13.TXT")), "sent by 13");
    EXPECT_EQ(ReceiptsTo(), order);
    // Each one again is a repeat of its own transfer only: its receipt again.
    for (int from : order)
      ASSERT_EQ(Receive(OneBlock("FROM" + std::to_string(from) + ".TXT", "sent by " + std::to_string(from), id, from))
                    .status,
                0);
    EXPECT_EQ(ReceiptsTo(), (std::vector<int>{order[0], order[1], order[0], order[1]}));
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/FROM12-1.TXT")));
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/FROM13-1.TXT")));
  }
}

// Received files never take a name of the system's own files, in whatever
// case they come.
TEST_F(ReceiveEdgesTest, TheSystemsOwnNamesAreRefusedInAnyCase) {
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {{"melka.cfg", "1-melka.cfg"},        {"P398.net", "1-P398.net"},
               {"Melkatmp.Snd", "1-Melkatmp.Snd"},  {"melkatmp.rec", "1-melkatmp.rec"},
               {"PollData.mlk", "1-PollData.mlk"},  {"MELKA.CFG", "2-MELKA.CFG"}};
  std::string packet;
  double id = 46000.5;
  for (const Case& c : cases) packet += OneBlock(c.sent, c.sent, id += 1.0 / 86400, 2);
  const RunResult r = Receive(packet);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(ReadFile(Sys(1, std::string("DLOADS/SYSOP/") + c.stored)), c.sent);
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(Sys(1, "DLOADS/SYSOP"))) {
    ++files;
    const std::string name = e.path().filename().string();
    EXPECT_NE(name.find('-'), std::string::npos) << name << " took a name of the system's own";
  }
  EXPECT_EQ(files, std::size(cases));
}

// A refused message whose notice cannot be handed to the host: the run
// ends with 75 (run the packet again), not with the 65 of the refusal.
TEST_F(ReceiveEdgesTest, ANoticeThatCannotBePostedEndsWith75) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<Block> bad = FileBlocks("..\\EVIL.TXT", "evil", 46000.5);
  bad[0].to = 1;
  bad[0].from = 2;
  for (const char* inject : {"write,writev:error=ENOSPC", "write,writev:error=EIO", "openat:error=EACCES"}) {
    SCOPED_TRACE(inject);
    TakeWaiting(Sys(1, "NET"));
    const RunResult r = Receive(testpkt::Message(bad[0]), {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                                          Sys(1, "NET/MELKAOUT.TMP"), "-P", "NET/MELKAOUT.TMP", "-e",
                                                          std::string("inject=") + inject});
    EXPECT_EQ(r.status, 75) << r.out;
    EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Could Not Post The Notice"), std::string::npos);
  }
  const RunResult again = Receive(testpkt::Message(bad[0]));
  EXPECT_EQ(again.status, 65) << "refused, its notice posted";
}

// MELKA.CFG that cannot be read is a failure to retry (75), never a run on a
// configuration of blanks; nothing is written.
TEST_F(ReceiveEdgesTest, AConfigurationThatCannotBeReadEndsWith75AndWritesNothing) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  WriteFile(Sys(1, "DLOADS/TRAVO/A.TXT"), PatternBytes(10));
  std::string request = testpkt::NetOnly(1, 2, kCaseRequest, 46000.5, 0, 46000.5);
  testpkt::PutText(request, 24 + NetFileHeader::kRequestName, NetFileHeader::kRequestNameWidth, "A.TXT");
  const RunResult r = Receive(request, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Sys(1, "MELKA.CFG"),
                                        "-P", "MELKA.CFG", "-e", "inject=read:error=EIO"});
  EXPECT_EQ(r.status, 75) << r.out;
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKA.LOG")));
  EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
  const RunResult cmd = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Sys(1, "MELKA.CFG"), "-P",
                                    "MELKA.CFG", "-e", "inject=read:error=EIO", Bin("MELKACMD"), "list", "a"},
                                   Sys(1));
  EXPECT_EQ(cmd.status, 75) << cmd.out;
  EXPECT_EQ(Receive(request).status, 0);
  EXPECT_GT(WaitingBytes(Sys(1, "NET")).size(), 0u) << "served once it can be read";
}

// A run killed after its receipt and "Received OK" letter were sealed in
// their batch, before the batch was handed over: the next start hands it
// over, and the run of the packet again posts neither a second time (and
// delivers the file once): the completed list said done before the seal.
TEST_F(ReceiveEdgesTest, ARunKilledAfterTheLetterWentPostsItOnce) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string saved = tmp_ / "saved";
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  for (const size_t size : {size_t{5}, size_t{70000}}) {
    SCOPED_TRACE(size);
    fs::remove_all(Sys(1));
    fs::copy(saved, Sys(1), fs::copy_options::recursive);
    std::string packet;
    for (Block b : FileBlocks("ONCE.BIN", Pattern(size), 46000.5)) {
      b.to = 1;
      b.from = 2;
      packet += testpkt::Message(b);
    }
    // The second rename that names the sealed batch hands it to the host.
    const RunResult killed =
        Receive(packet, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", Sys(1, "NET/MELKAOUT.RDY"), "-P",
                         "NET/MELKAOUT.RDY", "-e", "inject=renameat2:signal=KILL:when=2"});
    ASSERT_NE(killed.status, 0) << killed.out;
    const auto letters = [&] {
      int n = 0;
      const std::string sealed = fs::exists(Sys(1, "NET/MELKAOUT.RDY")) ? ReadFile(Sys(1, "NET/MELKAOUT.RDY")) : "";
      for (const auto& m : testpkt::ReadPosted(WaitingBytes(Sys(1, "NET")) + sealed))
        n += m.msgKind == kMsgKindLetterNotice && m.body.find("Received OK!!!") != std::string::npos;
      return n;
    };
    ASSERT_EQ(letters(), 1) << "the kill came after the seal";
    // The packet again is a repeat of a transfer marked done: its receipt
    // again, no letter.
    const RunResult again = Receive(packet);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(letters(), 1);
    EXPECT_EQ(ReceiptsTo(), (std::vector<int>{2, 2}));
    EXPECT_EQ(ReadFile(Sys(1, "DLOADS/SYSOP/ONCE.BIN")), Pattern(size));
    EXPECT_FALSE(fs::exists(Sys(1, "DLOADS/SYSOP/ONCE-1.BIN")));
    // A later repeat likewise sends the receipt alone.
    EXPECT_EQ(Receive(packet).status, 0);
    EXPECT_EQ(letters(), 1);
    EXPECT_EQ(ReceiptsTo(), (std::vector<int>{2, 2, 2}));
  }
}

}  // namespace
}  // namespace melka::tools::test
