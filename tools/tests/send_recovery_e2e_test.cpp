// A send stopped half-way on a system (its journal left in PacketDir, both
// files longer than it recorded) is undone at the start of each of the
// three built programs: MELKAM and MELKACFG for every network they list,
// MELKA for the packet directory of the packet it is given. A hangup that
// reaches MELKAM while it writes a send ends it only once the send is whole.
#include <signal.h>

#include <filesystem>

#include "store/journalfile.h"
#include "store/sendjournal.h"
#include "tools/testsupport/packetreader.h"
#include "tools/tests/e2esupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

class SendRecoveryTest : public NetworkFixture {
 protected:
  // System 1's packet file and send list before the send, then the send's
  // first bytes after them and its journal.
  void LeaveUnfinishedSend() {
    packet_ = WaitingBytes(Sys(1, "NET"));
    list_ = std::string(256, 'r');
    WriteFile(Sys(1, "NET/MELKATMP.SND"), list_ + std::string(100, 'y'));
    WriteFile(Sys(1, "NET/P398.NET"), packet_ + std::string(5000, 'x'));
    SendJournal j;
    j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
    j.SetI32(SendJournal::kPacketLength, static_cast<int32_t>(packet_.size()));
    j.SetI32(SendJournal::kListLength, static_cast<int32_t>(list_.size()));
    WriteFile(Sys(1, std::string("NET/") + kSendJournalName),
              std::string(reinterpret_cast<const char*>(j.data()), SendJournal::kSize));
  }
  void ExpectUndone() {
    EXPECT_EQ(WaitingBytes(Sys(1, "NET")), packet_);
    EXPECT_EQ(ReadFile(Sys(1, "NET/MELKATMP.SND")), list_);
    EXPECT_FALSE(std::filesystem::exists(Sys(1, std::string("NET/") + kSendJournalName)));
  }

  std::string packet_, list_;
};

TEST_F(SendRecoveryTest, TheReceiverUndoesItAtItsStart) {
  LeaveUnfinishedSend();
  WriteFile(Sys(1, "NET/IN.PKT"), "");
  const RunResult r = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectUndone();
}

// The journal of the older layout and the sealed one are undone by the
// lengths they record; a sealed one whose checksum fails is never trusted:
// its lengths (here 0, which would empty both files) cut nothing; the send
// list is cut back to its last whole record only, and the journal goes with
// a log line.
TEST_F(SendRecoveryTest, ASealedJournalIsUndoneAndADamagedOneCutsOnlyWhatIsHalf) {
  // A whole message before the send, so that its end is the last whole one.
  const std::string before = testpkt::PollRequest(2, 1);
  const std::string journalName = Sys(1, std::string("NET/") + kSendJournalName);
  for (const char* layout : {"older", "sealed", "damaged"}) {
    SCOPED_TRACE(layout);
    WriteFile(Sys(1, "NET/P398.NET"), before);
    LeaveUnfinishedSend();
    std::string journal = ReadFile(journalName);
    if (std::string(layout) != "older") {
      if (std::string(layout) == "damaged") {
        testpkt::Put32(journal, SendJournal::kPacketLength, 0);
        testpkt::Put32(journal, SendJournal::kListLength, 0);
      }
      const std::vector<uint8_t> sealed = Sealed(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
      journal.assign(sealed.begin(), sealed.end());
      if (std::string(layout) == "damaged") journal[SendJournal::kTransferId] ^= 1;
    }
    WriteFile(journalName, journal);
    WriteFile(Sys(1, "NET/IN.PKT"), std::string());
    const RunResult r = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
    EXPECT_EQ(r.status, 0) << r.out;
    if (std::string(layout) == "damaged") {
      // A sealed journal is of a send whose blocks went into a batch of its
      // own, never into P398.NET: that file is left as it is; the send list
      // loses its half record only.
      EXPECT_EQ(WaitingBytes(Sys(1, "NET")), packet_ + std::string(5000, 'x'));
      EXPECT_EQ(ReadFile(Sys(1, "NET/MELKATMP.SND")), list_);
      EXPECT_FALSE(std::filesystem::exists(journalName));
    } else {
      ExpectUndone();
    }
    EXPECT_EQ(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Removed The Damaged Journal") != std::string::npos,
              std::string(layout) == "damaged");
  }
}

TEST_F(SendRecoveryTest, TheSenderAndTheConfigurationProgramUndoItAtTheirStart) {
  for (const char* program : {"MELKAM", "MELKACFG"}) {
    SCOPED_TRACE(program);
    LeaveUnfinishedSend();
    auto pty = Start(program, Sys(1));
    ASSERT_TRUE(pty->WaitForText("Enter Choice:", kWait)) << pty->Screen();
    ExpectUndone();
    pty->Type("q");
    ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
  }
}

TEST_F(SendRecoveryTest, AHangupDuringTheWritingEndsMelkamOnceTheSendIsWhole) {
  for (const int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    TakeWaiting(Sys(1, "NET"));
    WriteFile(Sys(1, "NET/MELKATMP.SND"), "");
    std::string content(8 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(Sys(1, "BIG.BIN"), content);
    auto pty = Start("MELKAM", Sys(1));
    ASSERT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    pty->Type("sa\r2\r\rc\rBIG.BIN\rn\r");
    // The block lines are shown once the send has begun to write.
    ASSERT_TRUE(pty->WaitForRow(11, "Sending File Block Packet:", kWait)) << pty->Screen();
    pty->Signal(sig);
    ASSERT_TRUE(pty->WaitExit(kWait)) << pty->Screen();
    EXPECT_EQ(pty->ExitStatus(), -1) << "ended by the signal";
    const testpkt::Walked w = testpkt::WalkPacket(WaitingBytes(Sys(1, "NET")));
    EXPECT_EQ(w.problem, "");
    ASSERT_EQ(w.messages.size(), content.size() / 32000 + 1);
    std::string data;
    for (size_t b = 0; b < w.messages.size(); ++b) data += w.messages[b].afterHeader.substr(b == 0 ? 128 : 0);
    EXPECT_TRUE(data == content);
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u);
    EXPECT_FALSE(std::filesystem::exists(Sys(1, std::string("NET/") + kSendJournalName)));
  }
}

}  // namespace
}  // namespace melka::tools::test
