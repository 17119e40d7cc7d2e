// Repair over a lossy network, end to end on the stand-in: blocks lost in
// carrying are asked for (MELKACMD ask), the sender's receiver sends exactly
// those again, and the file arrives whole; a source changed since the send
// gets a refusal notice and no blocks; asks that are no destination's,
// repeated within a day or outside the transfer send nothing.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "tools/packet/packet.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

constexpr size_t kTwentyBlocks = 19 * 32000 + 12345;  // 20 blocks

class RepairE2eTest : public CommandFixture {
 protected:
  // System 1 sends BIG.BIN (20 blocks) to the systems; the mail is carried
  // with the blocks named lost.
  std::vector<uint8_t> SendAndLose(const std::vector<std::string>& systems, const std::string& lose) {
    std::vector<uint8_t> data = PatternBytes(kTwentyBlocks, 7);
    fs::create_directories(Sys(1, "FILES"));
    WriteFile(Sys(1, "FILES/BIG.BIN"), data);
    std::vector<std::string> args{"send", "a", "FILES/BIG.BIN"};
    args.insert(args.end(), systems.begin(), systems.end());
    const RunResult sent = Command(1, args);
    EXPECT_EQ(sent.status, 0) << sent.out;
    const RunResult carried = RunProgram({Bin("netsim"), "carry", net_, "--lose", lose}, tmp_.path(), 600);
    EXPECT_EQ(carried.status, 0) << carried.out;
    return data;
  }

  // The KEY of the one incoming transfer that `list` shows at the system.
  std::string IncomingKey(int system) {
    const RunResult listed = Command(system, {"list", "a"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    const size_t at = listed.out.find("incoming ");
    if (at == std::string::npos) return "";
    return listed.out.substr(at + 9, listed.out.find(' ', at + 9) - (at + 9));
  }

  // The block numbers of the messages of a packet file, in order.
  static std::vector<int> BlocksIn(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::vector<int> blocks;
    if (!ReadWholeFile(path, bytes)) return blocks;
    for (const Message& m : ScanPacket(bytes).messages) {
      const int netCase = m.HasNetHeader() ? m.NetI16(NetFileHeader::kNetCase) : 0;
      if (netCase == 1 || netCase == 2) blocks.push_back(m.NetI16(NetFileHeader::kBlockNumber));
    }
    return blocks;
  }

  // The blocks of the packets system `to` was given from the one numbered
  // `from` (0 the first) on, in order.
  std::vector<int> BlocksSince(int to, size_t from) {
    std::vector<int> blocks;
    const std::vector<std::string> packets = PacketsOf(to);
    for (size_t i = from; i < packets.size(); ++i) {
      const std::vector<int> b = BlocksIn(packets[i]);
      blocks.insert(blocks.end(), b.begin(), b.end());
    }
    return blocks;
  }

  // The blocks that the missing-blocks messages of a packet file ask for.
  // The blocks asked for again in what waits for the host in dir.
  static int BlocksAsked(const std::string& dir) {
    const std::vector<uint8_t> bytes = WaitingFileBytes(dir);
    int n = 0;
    for (const Message& m : ScanPacket(bytes).messages) {
      if (!m.HasNetHeader() || m.NetI16(NetFileHeader::kNetCase) != 21) continue;
      for (size_t at = 64; at + 4 <= m.body.size(); at += 4)
        n += GetI16(m.body.data() + at + 2) - GetI16(m.body.data() + at) + 1;
    }
    return n;
  }

  // A missing-blocks message of system `from` to system 1 for the blocks
  // first to last of the transfer.
  static std::string AskOf(double id, int from, int first, int last, int blockCount) {
    std::string m = testpkt::Header(1, 0, from, 27, 398, 0, 46000, 64 + 4);
    std::string n(64, '\0');
    testpkt::Put16(n, 0, 12);
    testpkt::Put16(n, 2, 21);
    testpkt::Put16(n, 4, 1);
    testpkt::Put16(n, 8, from);
    testpkt::Put32(n, 22, 4);
    testpkt::Put16(n, 26, blockCount);
    testpkt::PutDouble(n, 30, id);
    std::string r(4, '\0');
    testpkt::Put16(r, 0, first);
    testpkt::Put16(r, 2, last);
    return m + n + r;
  }

  // Runs system 1's receiver on the packet; the messages it gave the host.
  std::vector<Message> RunAt1(const std::string& packet) {
    WriteFile(Sys(1, "NET/ASK.PKT"), packet);
    TakeWaiting(Sys(1, "NET"));
    const RunResult r = RunProgram({Bin("MELKA"), "NET\\ASK.PKT"}, Sys(1));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> out;
    out = WaitingFileBytes(Sys(1, "NET"));
    return ScanPacket(out).messages;
  }

  // The packets system `to` was given, in order.
  std::vector<std::string> PacketsOf(int to) {
    std::vector<std::string> packets;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "NETSIM/IN%04d.PKT", n);
      if (!fs::exists(Sys(to, name))) break;
      packets.push_back(Sys(to, name));
    }
    return packets;
  }
};

TEST_F(RepairE2eTest, TwoBlocksLostArriveAfterOneAskAndOneAnswerOfExactlyThose) {
  // System 3 loses block 1 and waits, so that the send stays listed.
  const std::vector<uint8_t> data = SendAndLose({"2", "3"}, "7@2,13@2,1@3");
  EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/BIG.BIN")));
  const std::string key = IncomingKey(2);
  ASSERT_EQ(key.substr(16), "-1") << "the transfer of system 1";
  const RunResult asked = Command(2, {"ask", "a", key});
  ASSERT_EQ(asked.status, 0) << asked.out;
  EXPECT_EQ(asked.out, "Asked System @ 1 For 2 Missing Block(s) Of File 'BIG.BIN'\n");
  const size_t before = PacketsOf(2).size();
  ASSERT_EQ(CarryMail().status, 0);
  const std::vector<std::string> packets = PacketsOf(2);
  ASSERT_GT(packets.size(), before);
  EXPECT_EQ(BlocksSince(2, before), (std::vector<int>{7, 13})) << "one answer, exactly the lost blocks";
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), data);
  const RunResult listed = Command(1, {"list", "a"});
  EXPECT_NE(listed.out.find(" 2*P,3\n"), std::string::npos) << "confirmed and proved, waiting\n" << listed.out;
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find("Sent 2 Block(s) Of File 'BIG.BIN' Again To System @ 2"), std::string::npos) << log;
}

TEST_F(RepairE2eTest, ALostFirstBlockKeepsTheOthersAndArrivesAfterOneAsk) {
  const std::vector<uint8_t> data = SendAndLose({"2"}, "1@2");
  EXPECT_EQ(FileSize(Sys(2, "NET/MELKATMP.REC")), 0u) << "no hold record without block 1";
  const RunResult listed = Command(2, {"list", "a"});
  EXPECT_NE(listed.out.find(" 1      19/20       -"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("waiting-for-block-1"), std::string::npos) << listed.out;
  const std::string key = IncomingKey(2);
  const RunResult asked = Command(2, {"ask", "a", key});
  ASSERT_EQ(asked.status, 0) << asked.out;
  EXPECT_EQ(asked.out, "Asked System @ 1 For 1 Missing Block(s) Of Transfer " + key + "\n");
  const size_t before = PacketsOf(2).size();
  ASSERT_EQ(CarryMail().status, 0);
  ASSERT_GT(PacketsOf(2).size(), before);
  EXPECT_EQ(BlocksSince(2, before), (std::vector<int>{1}));
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), data);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "the receipt came back";
  EXPECT_TRUE(fs::is_empty(Sys(2, "MELKHOLD"))) << "nothing left in the hold directory";
}

// A scrambled send to two systems: each gets its lost block again, scrambled
// as the send was (block 1 with its scrambled name), from its own answer.
TEST_F(RepairE2eTest, AScrambledSendToTwoSystemsIsRepairedForEach) {
  const std::vector<uint8_t> data = PatternBytes(100000, 9);
  WriteFile(Sys(1, "SCR.BIN"), data);
  ASSERT_EQ(Command(1, {"send", "--scramble", "a", "SCR.BIN", "2", "3"}).status, 0);
  ASSERT_EQ(RunProgram({Bin("netsim"), "carry", net_, "--lose", "1@2,3@3"}, tmp_.path(), 600).status, 0);
  for (const int system : {2, 3}) ASSERT_EQ(Command(system, {"ask", "a", IncomingKey(system)}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/SCR.BIN")), data);
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/SCR.BIN")), data);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "both confirmed";
}

TEST_F(RepairE2eTest, ATransferWaitingForBlockOneIsDroppedWholeAndStaysDropped) {
  SendAndLose({"2"}, "1@2");
  const std::string key = IncomingKey(2);
  const RunResult dropped = Command(2, {"drop", "a", "incoming", key});
  ASSERT_EQ(dropped.status, 0) << dropped.out;
  EXPECT_TRUE(fs::is_empty(Sys(2, "MELKHOLD")));
  EXPECT_EQ(IncomingKey(2), "");
  // Its blocks that come again are not kept for it.
  std::vector<uint8_t> again;
  for (const std::string& packet : PacketsOf(2)) {
    const std::vector<uint8_t> b = ReadFileBytes(packet);
    again.insert(again.end(), b.begin(), b.end());
  }
  WriteFile(Sys(2, "NET/AGAIN.PKT"), again);
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\AGAIN.PKT"}, Sys(2)).status, 0);
  EXPECT_TRUE(fs::is_empty(Sys(2, "MELKHOLD")));
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find("the transfer was dropped"), std::string::npos);
}

TEST_F(RepairE2eTest, BlocksBeforeBlockOneInOnePacketCountOnceItArrives) {
  const std::vector<uint8_t> data = PatternBytes(3 * 32000 + 77, 5);
  WriteFile(Sys(1, "FOUR.BIN"), data);
  ASSERT_EQ(Command(1, {"send", "a", "FOUR.BIN", "2"}).status, 0);
  std::vector<uint8_t> out;
  out = WaitingFileBytes(Sys(1, "NET"));
  const std::vector<Message> m = ScanPacket(out).messages;
  ASSERT_EQ(m.size(), 4u);
  std::vector<uint8_t> packet;
  for (const size_t i : {3u, 1u, 0u, 2u}) {  // blocks 4, 2, 1, 3
    const std::vector<uint8_t> b = m[i].Bytes();
    packet.insert(packet.end(), b.begin(), b.end());
  }
  WriteFile(Sys(2, "NET/IN.PKT"), packet);
  const RunResult r = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, Sys(2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/FOUR.BIN")), data);
  EXPECT_TRUE(fs::is_empty(Sys(2, "MELKHOLD")));
}

// MELKA asks on its own at the end of a run for a transfer that has had no
// new block for --ask-after days (the arrivals record's time says when the
// last one came), once per such period.
TEST_F(RepairE2eTest, TheReceiverAsksOnItsOwnAfterItsPeriodOncePerPeriod) {
  const std::vector<uint8_t> data = SendAndLose({"2"}, "7@2");
  std::string arrivals;
  for (const auto& e : fs::directory_iterator(Sys(2, "MELKHOLD")))
    if (e.path().extension() == ".ARV") arrivals = e.path();
  ASSERT_FALSE(arrivals.empty());
  const auto lastBlockDaysAgo = [&](int days) {
    const time_t when = time(nullptr) - days * 86400 - 60;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, arrivals.c_str(), times, 0), 0);
  };
  WriteFile(Sys(2, "NET/EMPTY.PKT"), std::string());
  const auto asksOut = [&](const std::vector<std::string>& options) {
    TakeWaiting(Sys(2, "NET"));
    std::vector<std::string> argv{Bin("MELKA")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("NET\\EMPTY.PKT");
    const RunResult r = RunProgram(argv, Sys(2));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> out;
    out = WaitingFileBytes(Sys(2, "NET"));
    return ScanPacket(out).messages;
  };
  lastBlockDaysAgo(2);
  EXPECT_TRUE(asksOut({}).empty()) << "two days: not yet";
  lastBlockDaysAgo(4);
  EXPECT_TRUE(asksOut({"--ask-after", "0"}).empty()) << "0: never";
  EXPECT_TRUE(asksOut({"--ask-after", "5"}).empty());
  const std::vector<Message> asked = asksOut({});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].toSystem(), 1);
  EXPECT_EQ(asked[0].NetI16(NetFileHeader::kNetCase), 21);
  EXPECT_EQ(asked[0].NetI16(NetFileHeader::kBlockCount), 20);
  ASSERT_EQ(asked[0].body.size(), 64u + 4);
  EXPECT_EQ(testpkt::Get16(std::string(asked[0].body.begin(), asked[0].body.end()), 64), 7);
  EXPECT_EQ(testpkt::Get16(std::string(asked[0].body.begin(), asked[0].body.end()), 66), 7);
  EXPECT_NE(ReadFile(Sys(2, "NET/MELKA.LOG")).find("Asked System @ 1 For 1 Missing Block(s) Of File 'BIG.BIN'"),
            std::string::npos);
  EXPECT_TRUE(asksOut({}).empty()) << "asked once per period";
  // The ask of that run, carried, brings the block.
  std::vector<uint8_t> ask = asked[0].Bytes();
  WriteFile(Sys(2, "NET/P398.NET"), ask);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/BIG.BIN")), data);
}

// The cron run of the installed wrapper asks too, with the options of
// MELKA.OPT, also when no packet waits.
TEST_F(RepairE2eTest, TheCronRunOfTheWrapperAsksWithItsOptions) {
  SendAndLose({"2"}, "13@2");
  std::string arrivals;
  for (const auto& e : fs::directory_iterator(Sys(2, "MELKHOLD")))
    if (e.path().extension() == ".ARV") arrivals = e.path();
  ASSERT_FALSE(arrivals.empty());
  const time_t when = time(nullptr) - 4 * 86400;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, arrivals.c_str(), times, 0), 0);
  const auto retry = [&] {
    TakeWaiting(Sys(2, "NET"));
    const RunResult r = RunProgram({Bin("melka-host.sh"), "--retry", ".0"}, Sys(2));
    EXPECT_EQ(r.status, 0) << r.out;
    return BlocksAsked(Sys(2, "NET"));
  };
  WriteFile(Sys(2, "MELKA.OPT"), std::string("# repair\n--ask-after 5\n"));
  EXPECT_EQ(retry(), 0) << "five days: not yet";
  WriteFile(Sys(2, "MELKA.OPT"), std::string("--ask-after 4\n"));
  EXPECT_EQ(retry(), 1) << "block 13";
  EXPECT_EQ(retry(), 0) << "once per period";
}

TEST_F(RepairE2eTest, ASourceChangedSinceTheSendGetsARefusalNoticeNotWrongBlocks) {
  std::vector<uint8_t> data = SendAndLose({"2"}, "7@2");
  data[100] ^= 0xFF;  // the same size, another content
  WriteFile(Sys(1, "FILES/BIG.BIN"), data);
  ASSERT_EQ(Command(2, {"ask", "a", IncomingKey(2)}).status, 0);
  const size_t before = PacketsOf(2).size();
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_TRUE(BlocksSince(2, before).empty());
  EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/BIG.BIN")));
  const std::string mail = ReadFile(Sys(2, "MAILBOX.TXT"));
  EXPECT_NE(mail.find("Repair Of 'BIG.BIN' Refused By @ 1: the file has changed since the send"), std::string::npos)
      << mail;
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u) << "the send still waits";
  // A source that is gone is refused the same way, once the day is over
  // for that transfer: here a second ask the same day is passed over.
  fs::remove(Sys(1, "FILES/BIG.BIN"));
  ASSERT_EQ(Command(2, {"ask", "a", IncomingKey(2)}).status, 0);
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Passed Over: answered less than a day ago"), std::string::npos);
}

// Asks written by hand into a packet for system 1, which sent BIG.BIN to
// system 2 (blocks 7 lost there): each case sends nothing but what it names.
TEST_F(RepairE2eTest, AsksThatAreNoDestinationsRepeatedOrOutsideTheTransferSendNoBlocks) {
  SendAndLose({"2"}, "7@2");
  std::vector<uint8_t> sendList = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(sendList.size(), 256u);
  double id = 0;
  std::memcpy(&id, sendList.data(), 8);
  const auto ask = [&](int from, int first, int last, int blockCount) {
    return AskOf(id, from, first, last, blockCount);
  };
  const auto runAt1 = [&](const std::string& packet) { return RunAt1(packet); };
  struct Case {
    const char* what;
    int from, first, last, blockCount;
  };
  const Case nothing[] = {
      {"block 0", 2, 0, 7, 20},
      {"past the block count", 2, 7, 21, 20},
      {"last before first", 2, 9, 7, 20},
      {"another block count", 2, 7, 7, 21},
  };
  for (const Case& c : nothing) {
    EXPECT_TRUE(runAt1(ask(c.from, c.first, c.last, c.blockCount)).empty()) << c.what;
  }
  // A system that is no destination gets a notice that says why, no block.
  std::vector<Message> out = runAt1(ask(3, 7, 7, 20));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].msgKind(), kMsgKindOneLineNotice);
  EXPECT_EQ(out[0].toSystem(), 3);
  EXPECT_EQ(std::string(out[0].body.begin(), out[0].body.end()),
            "Repair Of 'BIG.BIN' Refused By @ 1: not a destination of the send");
  // The destination is answered once; the same ask again that day gets nothing.
  out = runAt1(ask(2, 7, 7, 20));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].NetI16(NetFileHeader::kBlockNumber), 7);
  EXPECT_EQ(out[0].toSystem(), 2);
  EXPECT_TRUE(runAt1(ask(2, 7, 7, 20)).empty()) << "a repeated ask the same day";
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), sendList) << "the send list is untouched";
  const RunResult listed = Command(1, {"list", "a"});
  EXPECT_NE(listed.out.find(" 2?1@"), std::string::npos) << "asked for one block\n" << listed.out;
}

// A file of exactly 32000 bytes is two blocks, the second of none: a
// destination that lost it is answered, while one that has confirmed the
// file is refused and sent nothing.
TEST_F(RepairE2eTest, AFileOfExactlyOneBlockOfDataIsRepairedAndAConfirmedSystemIsRefused) {
  std::vector<uint8_t> data = PatternBytes(32000, 5);
  fs::create_directories(Sys(1, "FILES"));
  WriteFile(Sys(1, "FILES/EVEN.BIN"), data);
  const RunResult sent = Command(1, {"send", "a", "FILES/EVEN.BIN", "2", "3"});
  ASSERT_EQ(sent.status, 0) << sent.out;
  ASSERT_EQ(RunProgram({Bin("netsim"), "carry", net_, "--lose", "2@3"}, tmp_.path(), 600).status, 0);
  ASSERT_EQ(CarryMail().status, 0);  // system 2's receipt reaches system 1
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/EVEN.BIN")), data);
  EXPECT_FALSE(fs::exists(Sys(3, "DLOADS/SYSOP/EVEN.BIN")));
  const std::string record = ReadFile(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(record.size(), 256u);
  ASSERT_EQ(testpkt::Get16(record, 34), 1) << "system 2 confirmed";
  double id = 0;
  std::memcpy(&id, record.data(), 8);
  // System 2 asks for the block it has confirmed.
  const std::vector<Message> out = RunAt1(AskOf(id, 2, 2, 2, 2));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].msgKind(), kMsgKindOneLineNotice);
  EXPECT_EQ(std::string(out[0].body.begin(), out[0].body.end()),
            "Repair Of 'EVEN.BIN' Refused By @ 1: the file was confirmed");
  TakeWaiting(Sys(1, "NET"));
  // System 3 asks for its lost block and gets it.
  const std::string key = IncomingKey(3);
  const RunResult asked = Command(3, {"ask", "a", key});
  ASSERT_EQ(asked.status, 0) << asked.out;
  const size_t before = PacketsOf(3).size();
  ASSERT_EQ(CarryMail().status, 0);
  EXPECT_EQ(BlocksSince(3, before), (std::vector<int>{2}));
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/EVEN.BIN")), data);
}

// Receipts written by hand for system 1's send of BIG.BIN to system 2.
TEST_F(RepairE2eTest, AReceiptWithAWrongHashDoesNotConfirm) {
  SendAndLose({"2"}, "7@2");
  const std::string record = ReadFile(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(record.size(), 256u);
  ASSERT_EQ(record.substr(48, 4), "XXH3");
  const auto receipt = [&](const std::string& hash) {
    std::string n(64, '\0');
    testpkt::Put16(n, 0, 12);
    testpkt::Put16(n, 2, 4);
    testpkt::Put16(n, 4, 1);
    testpkt::Put16(n, 8, 2);
    n.replace(30, 8, record.substr(0, 8));
    if (!hash.empty()) n.replace(44, 12, hash + "XXH3");
    return testpkt::Header(1, 0, 2, 27, 398, 0, 46000, 64) + n;
  };
  std::string wrong = record.substr(40, 8);
  wrong[0] = static_cast<char>(wrong[0] ^ 1);
  WriteFile(Sys(1, "NET/R.PKT"), receipt(wrong));
  TakeWaiting(Sys(1, "NET"));
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\R.PKT"}, Sys(1)).status, 0);
  const std::string after = ReadFile(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(after.size(), 256u) << "not confirmed";
  EXPECT_EQ(testpkt::Get16(after, 34), 1) << "confirmsLeft";
  EXPECT_NE(Command(1, {"list", "a"}).out.find(" 2!"), std::string::npos);
  EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Not Counted: the file was delivered damaged"), std::string::npos);
  std::vector<uint8_t> out;
  out = WaitingFileBytes(Sys(1, "NET"));
  const std::vector<Message> posted = ScanPacket(out).messages;
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(std::string(posted[0].body.begin(), posted[0].body.end()),
            "File 'BIG.BIN' Delivered Damaged At @ 2: its hash is not the file's");
  EXPECT_EQ(posted[0].toSystem(), 1) << "for the local sysop";
  // A receipt without a hash, as an older receiver sends it, counts as it always did.
  WriteFile(Sys(1, "NET/R.PKT"), receipt(""));
  ASSERT_EQ(RunProgram({Bin("MELKA"), "NET\\R.PKT"}, Sys(1)).status, 0);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
}

}  // namespace
}  // namespace melka::tools::test
