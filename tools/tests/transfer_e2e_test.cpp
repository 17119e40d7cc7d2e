// The road of one file, driven as sysops drive it: MELKAM at system 1 in a
// pseudo-terminal sends a file to systems chosen by number and by name; the
// stand-in carries the mail and runs MELKA at each system; the receipts come
// back. Checked at the end: byte-identical copies with the original's date
// and time, empty send and hold lists, the notices in the sysops' mailboxes.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>

#include "tools/packet/packet.h"
#include "tools/tests/e2esupport.h"
#include "tools/testsupport/waiting.h"

namespace melka::tools::test {
namespace {

// The original's modification time: a fixed local time on an even second,
// as DOS stores times.
time_t OriginalTime() {
  struct tm t {};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 20;
  t.tm_isdst = -1;
  return mktime(&t);
}

time_t ModTime(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class TransferTest : public NetworkFixture {
 protected:
  // A sample file in SYS1/FILES with the fixed modification time.
  std::vector<uint8_t> MakeFile(const std::string& name, size_t size, uint32_t seed) {
    fs::create_directories(Sys(1, "FILES"));
    std::vector<uint8_t> data = PatternBytes(size, seed);
    WriteFile(Sys(1, "FILES/" + name), data);
    struct timespec times[2] = {{OriginalTime(), 0}, {OriginalTime(), 0}};
    utimensat(AT_FDCWD, Sys(1, "FILES/" + name).c_str(), times, 0);
    return data;
  }

  // At MELKAM of system 1: S, network a, the destinations (a number, or
  // "?" and part of a name), C, the file name, the answer to the scramble
  // question; then Q. The whole screen dialogue, checked as it goes.
  void Send(const std::string& fileSpec, const std::vector<std::string>& destinations, bool scramble) {
    auto pty = Start("MELKAM", Sys(1));
    PtySession& p = *pty;
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("s");
    ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network, C/R To Continue, or ESC To Quit:", kWait)) << p.Screen();
    EXPECT_TRUE(TextAt(p, 2, 1, "a) TRAVONET", 13));
    EXPECT_TRUE(TextAt(p, 24, 1, "Enter Letter Of Network, C/R To Continue, or ESC To Quit:", 10));
    p.Type("a");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
    EXPECT_TRUE(Centred(p, 1, "* Send File(s) On TRAVONET*", 31));
    EXPECT_TRUE(TextAt(p, 3, 1, "To System:", 15));
    int item = 0;
    bool searched = false;
    for (const std::string& d : destinations) {
      ++item;
      if (d[0] == '?') {
        p.Type("?");
        p.Type(kEnter);
        ASSERT_TRUE(p.WaitForRow(3, "Enter Full Or Partial Name Of System:", kWait)) << p.Screen();
        p.Type(d.substr(1));
        p.Type(kEnter);
        ASSERT_TRUE(p.WaitForRow(6, "Is This The System? [N]:", kWait)) << p.Screen();
        EXPECT_TRUE(TextAt(p, 6, 1, "Is This The System? [N]:", 14));
        EXPECT_EQ(Trimmed(p.Row(5)), "GAMMA BBS");
        EXPECT_EQ(p.Attr(5, 1), 11);
        p.Type("y");
        p.Type(kEnter);
      } else {
        p.Type(d);
        p.Type(kEnter);
      }
      // The line of a system found by name carries its name; one entered by
      // number carries none before any name search.
      const std::string line =
          " " + std::to_string(item) + ")  " + (d[0] == '?' ? std::string("3   GAMMA BBS") : d);
      ASSERT_TRUE(p.WaitForRow(10 + item, line, kWait)) << p.Screen();
      if (d[0] == '?' || !searched) {
        EXPECT_EQ(Trimmed(p.Row(10 + item)), line);
      }
      searched = searched || d[0] == '?';
      EXPECT_TRUE(TextAt(p, 10, 1, "Item  System Number", 11));
      EXPECT_EQ(p.Attr(10 + item, 1), 15);
      ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
    }
    p.Type(kEnter);  // no more systems
    ASSERT_TRUE(p.WaitForRow(23, "[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:", kWait)) << p.Screen();
    p.Type("c");
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(3, "File Path & Name:", kWait)) << p.Screen();
    p.Type(fileSpec);
    p.Type(kEnter);
    ASSERT_TRUE(p.WaitForRow(9, "Encrpyt This File? [N]:", kWait)) << p.Screen();
    p.Type(scramble ? "y" : "n");
    p.Type(kEnter);
    const std::string sent = "File '" + fileSpec + "' Sent!!!";
    ASSERT_TRUE(p.WaitForRow(11, sent, kWait)) << p.Screen();
    EXPECT_TRUE(TextAt(p, 11, 1, sent, 10));
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << "back at the menu\n" << p.Screen();
    p.Type("q");
    ASSERT_TRUE(p.WaitExit(kWait)) << p.Screen();
    EXPECT_TRUE(p.CanonicalWithEcho());
  }

  // After carrying: each system's copy, the send list, hold lists, notices.
  void ExpectDelivered(const std::string& name, const std::vector<uint8_t>& original, const std::vector<int>& at) {
    for (int s : at) {
      SCOPED_TRACE("system " + std::to_string(s));
      const std::string copy = Sys(s, "DLOADS/SYSOP/" + name);
      ASSERT_TRUE(fs::exists(copy)) << ReadFile(Sys(s, "NETSIM/RUNS.TXT"));
      EXPECT_TRUE(ReadFileBytes(copy) == original) << "the copy is byte-identical";
      EXPECT_LE(std::abs(static_cast<long>(ModTime(copy) - OriginalTime())), 1L)
          << "the copy keeps the original's date and time";
      EXPECT_EQ(FileSize(Sys(s, "NET/MELKATMP.REC")), 0u) << "no transfer left in the hold list";
      EXPECT_FALSE(fs::exists(Sys(s, "MELKHOLD/" + name))) << "no hold file left";
      const std::string mail = ReadFile(Sys(s, "MAILBOX.TXT"));
      EXPECT_NE(mail.find("Title: TRAVO 'MELKA' Systems\nMELKA System @ 1\n"), std::string::npos) << mail;
      EXPECT_NE(mail.find("File 'DLOADS\\SYSOP\\" + name + "' Received OK!!!"), std::string::npos) << mail;
    }
    EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u) << "the send list is empty";
    const std::string mail = ReadFile(Sys(1, "MAILBOX.TXT"));
    for (int s : at) {
      const std::regex line("File '" + name + "' Received OK At TRAVONET System: @ " + std::to_string(s) +
                            " On [A-Z][a-z]{2}-[A-Z][a-z]{2}-[0-9]{1,2}-[0-9]{4}\n");
      EXPECT_TRUE(std::regex_search(mail, line)) << "receipt notice from " << s << "\n" << mail;
    }
    EXPECT_FALSE(fs::exists(net_ + "/DEADLETTER.TXT")) << ReadFile(net_ + "/DEADLETTER.TXT");
  }
};

struct Case {
  const char* name;
  size_t size;
  bool scramble;
  int blocks;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " of " << c.size << " bytes" << (c.scramble ? ", scrambled" : "");
}

class TransferCaseTest : public TransferTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TransferCaseTest, FileReachesTwoSystemsAndTheReceiptsComeBack) {
  const Case c = GetParam();
  const std::vector<uint8_t> original = MakeFile(c.name, c.size, 7);
  Send(std::string("FILES\\") + c.name, {"2", "?gam"}, c.scramble);
  if (HasFatalFailure()) return;

  // What the sender wrote, as the host sees it.
  const Scan out = ScanPacket(WaitingFileBytes(Sys(1, "NET")));
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.messages.size(), static_cast<size_t>(c.blocks));
  for (const Message& m : out.messages) {
    EXPECT_EQ(m.destinations, (std::vector<int16_t>{2, 3}));
    EXPECT_EQ(m.NetI16(NetFileHeader::kScrambled), c.scramble ? -1 : 0);
  }
  const std::string sentName = GetText(out.messages[0].body.data() + NetFileHeader::kSize + FileEntry::kFileName, 12);
  EXPECT_EQ(sentName == c.name, !c.scramble) << "the name travels scrambled only when asked";
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 256u);

  const RunResult r = CarryMail();
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectDelivered(c.name, original, {2, 3});
}

INSTANTIATE_TEST_SUITE_P(Files, TransferCaseTest,
                         ::testing::Values(Case{"REPORT.DAT", 100000, false, 4}, Case{"EXACT.BIN", 64000, true, 3}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.scramble ? "Scrambled64000" : "Plain100K"; });

TEST_F(TransferTest, PacketCutOnTheWayDeliversNothingUntilTheMissingBlockComes) {
  const std::vector<uint8_t> original = MakeFile("REPORT.DAT", 100000, 9);
  Send("FILES\\REPORT.DAT", {"2"}, false);
  if (HasFatalFailure()) return;
  // A send to one system has no destination list: the outbound file is what
  // system 2 would be given. Cut it in the middle of block 3.
  const std::vector<uint8_t> packet = WaitingFileBytes(Sys(1, "NET"));
  const Scan scan = ScanPacket(packet);
  ASSERT_EQ(scan.messages.size(), 4u);
  const size_t third = scan.messages[2].offset, fourth = scan.messages[3].offset;
  const size_t cutAt = third + (fourth - third) / 2;
  WriteFile(Sys(2, "NET/CUT.PKT"), std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<long>(cutAt)));
  RunResult r = RunProgram({Bin("MELKA"), "NET\\CUT.PKT"}, Sys(2));
  ASSERT_EQ(r.status, 65) << r.out;  // the cut message is damage
  EXPECT_FALSE(fs::exists(Sys(2, "DLOADS/SYSOP/REPORT.DAT"))) << "nothing is delivered from a cut packet";
  const std::vector<uint8_t> hold = ReadFileBytes(Sys(2, "NET/MELKATMP.REC"));
  ASSERT_EQ(hold.size(), 128u) << "the transfer is held";
  EXPECT_EQ(GetI16(&hold[FileEntry::kBlocksLeft]), 2) << "blocks 3 and 4 are still missing";

  // Blocks 3 and 4 come again, whole.
  WriteFile(Sys(2, "NET/REST.PKT"), std::vector<uint8_t>(packet.begin() + static_cast<long>(third), packet.end()));
  r = RunProgram({Bin("MELKA"), "NET\\REST.PKT"}, Sys(2));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(Sys(2, "DLOADS/SYSOP/REPORT.DAT"))) << r.out;
  EXPECT_TRUE(ReadFileBytes(Sys(2, "DLOADS/SYSOP/REPORT.DAT")) == original);

  // The receipt goes home through the stand-in; the original outbound blocks
  // were handed over by hand above.
  TakeWaiting(Sys(1, "NET"));
  r = CarryMail();
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectDelivered("REPORT.DAT", original, {2});
}

}  // namespace
}  // namespace melka::tools::test
