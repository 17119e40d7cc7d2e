// A send stopped half-way on a system (its journal left in PacketDir, both
// files longer than it recorded) is undone at the start of each of the
// three built programs: MELKAM and MELKACFG for every network they list,
// MELKA for the packet directory of the packet it is given.
#include <filesystem>

#include "formats/sendjournal.h"
#include "tools/tests/e2esupport.h"

namespace melka::tools::test {
namespace {

class SendRecoveryTest : public NetworkFixture {
 protected:
  // System 1's packet file and send list before the send, then the send's
  // first bytes after them and its journal.
  void LeaveUnfinishedSend() {
    packet_ = ReadText(Sys(1, "NET/P398.NET"));
    list_ = std::string(256, 'r');
    WriteText(Sys(1, "NET/MELKATMP.SND"), list_ + std::string(100, 'y'));
    WriteText(Sys(1, "NET/P398.NET"), packet_ + std::string(5000, 'x'));
    SendJournal j;
    j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
    j.SetI32(SendJournal::kPacketLength, static_cast<int32_t>(packet_.size()));
    j.SetI32(SendJournal::kListLength, static_cast<int32_t>(list_.size()));
    WriteText(Sys(1, std::string("NET/") + kSendJournalName),
              std::string(reinterpret_cast<const char*>(j.data()), SendJournal::kSize));
  }
  void ExpectUndone() {
    EXPECT_EQ(ReadText(Sys(1, "NET/P398.NET")), packet_);
    EXPECT_EQ(ReadText(Sys(1, "NET/MELKATMP.SND")), list_);
    EXPECT_FALSE(std::filesystem::exists(Sys(1, std::string("NET/") + kSendJournalName)));
  }
  static void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  std::string packet_, list_;
};

TEST_F(SendRecoveryTest, TheReceiverUndoesItAtItsStart) {
  LeaveUnfinishedSend();
  WriteText(Sys(1, "NET/IN.PKT"), "");
  const RunResult r = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(1));
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectUndone();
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

}  // namespace
}  // namespace melka::tools::test
