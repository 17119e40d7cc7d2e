// Dropping a send takes its blocks back: MELKACMD drop and purge --sends
// mark the send's messages still waiting in P398.NET deleted where they
// stand (message kind 65535, nothing else of them changed), the stand-in
// host delivers them to nobody and the receiver passes them over by their
// length; a drop killed or failing at any system call leaves P398.NET whole
// and the drop, once any program has started again, done or not done.
#include "store/dropsend.h"
#include "store/journalfile.h"
#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "tools/packet/packet.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <cctype>
#include <map>
#include <sstream>
#include <thread>

namespace melka::tools::test {
namespace {

class DropSendTest : public CommandFixture {
 protected:
  // The KEY of the send of the file, as list shows it; empty when not listed.
  std::string KeyOf(int system, const std::string& file) {
    std::istringstream lines(Command(system, {"list", "a"}).out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, key, name;
      words >> kind >> key >> name;
      if (kind == "send" && name == file) return key;
    }
    return "";
  }
  void Send(const std::string& file, size_t size, const std::vector<std::string>& to) {
    WriteFile(Sys(1, file), PatternBytes(size, static_cast<uint32_t>(size)));
    std::vector<std::string> args{"send", "a", file};
    args.insert(args.end(), to.begin(), to.end());
    const RunResult r = Command(1, args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Sends one second apart never share a moment; the ids stay apart anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static double IdOf(const std::string& key) {
    double id = 0;
    for (int i = 0; i < 8; ++i) {
      reinterpret_cast<uint8_t*>(&id)[i] = static_cast<uint8_t>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
    }
    return id;
  }
  // The packet with the messages of the transfer marked deleted, as a drop leaves it.
  static std::vector<uint8_t> Marked(std::vector<uint8_t> packet, double id, int& count) {
    count = 0;
    for (const Message& m : ScanPacket(packet).messages) {
      if (m.HasNetHeader() && m.NetF64(NetFileHeader::kTransferId) == id) {
        PutI16(packet.data() + m.offset + PacketHeader::kMsgKind, -1);
        ++count;
      }
    }
    return packet;
  }
};

TEST_F(DropSendTest, ADropMarksTheWaitingBlocksDeletedAndNobodyGetsThem) {
  Send("KEEP.BIN", 40000, {"2"});
  Send("DROP.BIN", 100000, {"2", "3"});  // four blocks, each with the list of two
  Send("OTHER.TXT", 500, {"3"});
  const std::string key = KeyOf(1, "DROP.BIN");
  ASSERT_GE(key.size(), 16u);
  const std::vector<uint8_t> before = WaitingFileBytes(Sys(1, "NET"));
  const std::vector<uint8_t> listBefore = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  ASSERT_EQ(listBefore.size(), 3 * kSendRecordSize);

  const RunResult dropped = Command(1, {"drop", "a", "send", key});
  ASSERT_EQ(dropped.status, 0) << dropped.out;
  EXPECT_EQ(dropped.out, "Dropped send list entry " + key + ": 4 of its 4 blocks taken back from P398.NET\n");
  int count = 0;
  const std::vector<uint8_t> marked = Marked(before, IdOf(key), count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(WaitingFileBytes(Sys(1, "NET")), marked) << "only the kinds of its four messages changed";
  std::vector<uint8_t> listAfter(listBefore.begin(), listBefore.begin() + kSendRecordSize);
  listAfter.insert(listAfter.end(), listBefore.begin() + 2 * kSendRecordSize, listBefore.end());
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), listAfter);
  EXPECT_FALSE(fs::exists(Sys(1, "NET/" + std::string(kDropJournalName))));
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find("Dropped Send Of 'DROP.BIN' On TRAVONET ( 2 Receipts Still Due): 4 of its 4 blocks taken back"),
            std::string::npos)
      << log;
  // The packet lister names them.
  std::vector<std::string> lister = {Bin("pktlist")};
  for (const std::string& f : WaitingPaths(Sys(1, "NET"))) lister.push_back(f);
  const RunResult listed = RunProgram(lister, Sys(1));
  EXPECT_EQ(listed.status, 0) << listed.out;
  size_t deleted = 0;
  for (size_t at = listed.out.find("DELETED"); at != std::string::npos; at = listed.out.find("DELETED", at + 1))
    ++deleted;
  EXPECT_EQ(deleted, 4u) << listed.out;

  // The receiver, given the marked messages and a block behind them, passes
  // them over by their length and takes the block.
  const std::string probe = tmp_ / "probe3";
  fs::copy(Sys(3), probe, fs::copy_options::recursive);
  // The copy's network list names its own packet directory (a packet outside
  // it would not be walked): networks.dat alone, rewritten.
  fs::remove(probe + "/DATA/networks.json");
  std::vector<uint8_t> networks = ReadFileBytes(probe + "/DATA/networks.dat");
  ASSERT_EQ(networks.size(), 100u);
  PutNetworkText(networks.data() + kNetDataPathOffset, kNetDataPathWidth, "NET\\");
  WriteFile(probe + "/DATA/networks.dat", networks);
  const std::vector<Message> messages = ScanPacket(marked).messages;
  ASSERT_EQ(messages.size(), 7u);  // KEEP.BIN in two blocks, DROP.BIN in four, OTHER.TXT
  WriteFile(probe + "/NET/IN.PKT", std::vector<uint8_t>(marked.begin() + static_cast<long>(messages[2].offset),
                                                        marked.end()));
  const RunResult received = RunProgram({Bin("MELKA"), "NET\\IN.PKT"}, probe);
  EXPECT_EQ(received.status, 0) << received.out;
  EXPECT_EQ(ReadFileBytes(probe + "/DLOADS/SYSOP/OTHER.TXT"), PatternBytes(500, 500));
  EXPECT_FALSE(fs::exists(probe + "/DLOADS/SYSOP/DROP.BIN"));
  EXPECT_EQ(FileSize(probe + "/NET/MELKATMP.REC"), 0u) << "no transfer was begun";
  EXPECT_NE(ReadFile(probe + "/NET/MELKA.LOG").find("end, 5 messages, 4 of other programs passed over, exit status 0"),
            std::string::npos)
      << ReadFile(probe + "/NET/MELKA.LOG");

  // The stand-in host delivers them to nobody.
  const RunResult carried = CarryMail();
  ASSERT_EQ(carried.status, 0) << carried.out;
  EXPECT_NE(carried.out.find("4 marked deleted passed over"), std::string::npos) << carried.out;
  EXPECT_EQ(ReadFileBytes(Sys(2, "DLOADS/SYSOP/KEEP.BIN")), PatternBytes(40000, 40000));
  EXPECT_EQ(ReadFileBytes(Sys(3, "DLOADS/SYSOP/OTHER.TXT")), PatternBytes(500, 500));
  for (int s : {2, 3}) {
    EXPECT_FALSE(fs::exists(Sys(s, "DLOADS/SYSOP/DROP.BIN"))) << s;
    EXPECT_EQ(FileSize(Sys(s, "NET/MELKATMP.REC")), 0u) << s;
  }
  EXPECT_FALSE(fs::exists(net_ + "/DEADLETTER.NET"));

  // A drop of blocks that are gone already takes nothing back and says so.
  Send("LATE.TXT", 10, {"2"});
  TakeWaiting(Sys(1, "NET"));  // the host took the mail
  const std::string late = KeyOf(1, "LATE.TXT");
  const RunResult gone = Command(1, {"drop", "a", "send", late});
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_EQ(gone.out, "Dropped send list entry " + late +
                          ": 0 of its 1 block taken back from P398.NET, at most the other 1 had already gone\n");
}

// Overwrites every 8 bytes equal to the one double with the other.
void ReplaceDouble(const std::string& path, double from, double to) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  uint8_t f[8], t[8];
  PutF64(f, from);
  PutF64(t, to);
  for (size_t i = 0; i + 8 <= bytes.size(); ++i)
    if (std::equal(f, f + 8, bytes.begin() + static_cast<long>(i))) std::copy(t, t + 8, bytes.begin() + static_cast<long>(i));
  WriteFile(path, bytes);
}

TEST_F(DropSendTest, PurgeSendsDropsWhatWasNeverConfirmedInTime) {
  Send("OLD.BIN", 40000, {"2", "3"});
  Send("NEW.TXT", 100, {"2"});
  // The old send made 40 days ago: its identity is its moment.
  const double old = IdOf(KeyOf(1, "OLD.BIN"));
  for (const std::string& f : WaitingPaths(Sys(1, "NET"))) ReplaceDouble(f, old, old - 40);
  ReplaceDouble(Sys(1, "NET/MELKATMP.SND"), old, old - 40);
  const std::string oldKey = KeyOf(1, "OLD.BIN"), newKey = KeyOf(1, "NEW.TXT");
  ASSERT_FALSE(oldKey.empty());
  // list shows each send's age.
  const std::string listed = Command(1, {"list", "a"}).out;
  std::istringstream lines(listed);
  std::map<std::string, std::string> ages;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string kind, key, file, size, network, date, time, age;
    w >> kind >> key >> file >> size >> network >> date >> time >> age;
    ages[file] = age;
  }
  EXPECT_EQ(ages["OLD.BIN"], "40") << listed;
  EXPECT_EQ(ages["NEW.TXT"], "0") << listed;

  // Purging incoming transfers leaves the sends alone; --sends takes those
  // of the age given or older.
  EXPECT_EQ(Command(1, {"purge", "a", "--older-than", "0"}).out, "");
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 2 * kSendRecordSize);
  EXPECT_EQ(Command(1, {"purge", "a", "--sends", "--older-than", "41"}).out, "");
  const std::vector<uint8_t> before = WaitingFileBytes(Sys(1, "NET"));
  const RunResult purged = Command(1, {"purge", "a", "--sends", "--older-than", "30"});
  EXPECT_EQ(purged.status, 0) << purged.out;
  EXPECT_EQ(purged.out, "Dropped send list entry " + oldKey + ": 2 of its 2 blocks taken back from P398.NET\n");
  int count = 0;
  EXPECT_EQ(WaitingFileBytes(Sys(1, "NET")), Marked(before, old - 40, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(KeyOf(1, "OLD.BIN"), "");
  EXPECT_EQ(KeyOf(1, "NEW.TXT"), newKey);
  const RunResult wrong = Command(1, {"purge", "a", "--sends"});
  EXPECT_EQ(wrong.status, 64) << wrong.out;
}

// The drop stopped at each call of each kind that it makes (killed, or the
// call failing once): every waiting file keeps its length and every message whole,
// and once a program has started again the drop is done (its blocks all
// marked, its record gone) or not done (nothing changed); a drop that said
// it was done is done.
TEST_F(DropSendTest, ADropStoppedAnywhereIsDoneOrNotDone) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Send("A.TXT", 100, {"2"});
  Send("B.BIN", 70000, {"2", "3"});
  Send("C.TXT", 100, {"3"});
  const std::string key = KeyOf(1, "B.BIN");
  const std::vector<uint8_t> packet = WaitingFileBytes(Sys(1, "NET"));
  const WaitingState waiting = SaveWaiting(Sys(1, "NET"));
  const std::vector<uint8_t> list = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  int count = 0;
  const std::vector<uint8_t> packetDone = Marked(packet, IdOf(key), count);
  ASSERT_EQ(count, 3);
  std::vector<uint8_t> listDone(list.begin(), list.begin() + kSendRecordSize);
  listDone.insert(listDone.end(), list.begin() + 2 * kSendRecordSize, list.end());
  const std::string journal = Sys(1, "NET/" + std::string(kDropJournalName));

  // How often the drop makes each call: strace -c over a clean run.
  std::map<std::string, int> calls;
  {
    RestoreWaiting(Sys(1, "NET"), waiting);
    RunResult r;
    calls = CallCounts(1, {"drop", "a", "send", key}, r);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GT(calls["write"], 0);
  }
  int done = 0, notDone = 0;
  for (const std::string fault : {"signal=KILL", "error=EIO", "error=ENOSPC"}) {
    for (const std::string call : {"write", "openat", "read", "lseek", "fsync", "fdatasync", "rename", "renameat2",
                                   "unlink", "unlinkat", "flock", "ftruncate"}) {
      for (int when = 1; when <= calls[call]; ++when) {
        const std::string point = fault + " at " + call + " " + std::to_string(when);
        SCOPED_TRACE(point);
        RestoreWaiting(Sys(1, "NET"), waiting);
        WriteFile(Sys(1, "NET/MELKATMP.SND"), list);
        fs::remove(journal);
        const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                        "inject=" + call + ":" + fault + ":when=" + std::to_string(when),
                                        Bin("MELKACMD"), "drop", "a", "send", key},
                                       Sys(1));
        const bool reportedDone = r.status == 0;
        // The next start of a program.
        ASSERT_EQ(Command(1, {"list", "a"}).status, 0);
        const std::vector<uint8_t> p = WaitingFileBytes(Sys(1, "NET"));
        const std::vector<uint8_t> l = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
        EXPECT_FALSE(fs::exists(journal));
        if (p == packetDone && l == listDone) {
          ++done;
        } else {
          EXPECT_EQ(p, packet) << r.out;
          EXPECT_EQ(l, list) << r.out;
          EXPECT_FALSE(reportedDone) << "reported done but not done: " << r.out;
          ++notDone;
        }
      }
    }
  }
  EXPECT_GT(done, 0);
  EXPECT_GT(notDone, 0);
  std::cout << "drop stopped: " << done << " times done, " << notDone << " times not done\n";
}

// A drop journal left by a drop that stopped, in the older layout or
// sealed, is finished by the next start; a sealed one whose checksum fails
// is never trusted: removed with a log line, nothing marked, and the send
// is still listed and dropped when asked again.
TEST_F(DropSendTest, ADropJournalIsFinishedWhenSoundAndNeverTrustedWhenDamaged) {
  Send("A.TXT", 100, {"2"});
  Send("B.BIN", 70000, {"2", "3"});
  const std::string key = KeyOf(1, "B.BIN");
  const std::vector<uint8_t> packet = ReadFileBytes(Sys(1, "NET/P398.NET"));
  const std::vector<uint8_t> list = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  int count = 0;
  const std::vector<uint8_t> packetDone = Marked(packet, IdOf(key), count);
  const std::vector<uint8_t> listDone(list.begin(), list.begin() + kSendRecordSize);
  DropJournal j;
  j.SetText(DropJournal::kTag, DropJournal::kTagWidth, kDropJournalTag);
  j.SetF64(DropJournal::kTransferId, IdOf(key));
  const std::vector<uint8_t> older(j.data(), j.data() + DropJournal::kSize);
  const std::vector<uint8_t> sealed = Sealed(j.data(), DropJournal::kSize);
  std::vector<uint8_t> damaged = sealed;
  damaged[DropJournal::kTransferId] ^= 1;
  const std::string journal = Sys(1, "NET/" + std::string(kDropJournalName));
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    bool finished;
  } cases[] = {{"older layout", older, true}, {"sealed", sealed, true}, {"checksum fails", damaged, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Sys(1, "NET/P398.NET"), packet);
    WriteFile(Sys(1, "NET/MELKATMP.SND"), list);
    WriteFile(journal, c.bytes);
    ASSERT_EQ(Command(1, {"list", "a"}).status, 0);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(ReadFileBytes(Sys(1, "NET/P398.NET")), c.finished ? packetDone : packet);
    EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), c.finished ? listDone : list);
    if (c.finished) continue;
    EXPECT_NE(ReadFile(Sys(1, "NET/MELKA.LOG")).find("Removed The Damaged Journal"), std::string::npos);
    EXPECT_EQ(KeyOf(1, "B.BIN"), key);
    const RunResult again = Command(1, {"drop", "a", "send", key});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(ReadFileBytes(Sys(1, "NET/P398.NET")), packetDone);
    EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), listDone);
  }
}

// A damaged drop journal that the start could not read (its first read
// fails) is found by the drop itself: that run says so on standard error
// and in its log, and the drop asked for is done.
TEST_F(DropSendTest, ADamagedJournalFoundByTheDropIsToldInThatRun) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  Send("A.TXT", 100, {"2"});
  Send("B.BIN", 70000, {"2", "3"});
  const std::string key = KeyOf(1, "B.BIN");
  DropJournal j;
  j.SetText(DropJournal::kTag, DropJournal::kTagWidth, kDropJournalTag);
  j.SetF64(DropJournal::kTransferId, IdOf(key));
  std::vector<uint8_t> damaged = Sealed(j.data(), DropJournal::kSize);
  damaged[DropJournal::kTransferId] ^= 1;
  const std::string journal = Sys(1, "NET/" + std::string(kDropJournalName));
  WriteFile(journal, damaged);
  const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", journal, "-e",
                                  "inject=read:error=EIO:when=1", Bin("MELKACMD"), "drop", "a", "send", key},
                                 Sys(1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(journal));
  const std::string note = "Removed The Damaged Journal " + Sys(1, "NET/") + kDropJournalName;
  EXPECT_NE(r.out.find("MELKACMD: " + note + ": its checksum does not hold\n"), std::string::npos) << r.out;
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  const size_t noted = log.find(note), ended = log.find("MELKACMD drop ended with status 0");
  EXPECT_NE(noted, std::string::npos) << log;
  EXPECT_LT(noted, ended) << "logged by the run that found it";
  EXPECT_EQ(KeyOf(1, "B.BIN"), "") << "dropped";
}

}  // namespace
}  // namespace melka::tools::test
