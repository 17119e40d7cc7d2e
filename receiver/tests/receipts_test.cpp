// Receipts counted once per destination, on the built MELKA run as a mailer
// runs it: a send to three systems survives two receipts from one of them, a
// receipt from a system that was no destination or whose transferId is the
// blanks of a FileNote leaves the send list byte for byte, records of older
// senders count each system once, and a kill at any write or rename of a
// packet's receipts leaves the list as it was or with every receipt counted,
// which a run of the packet again completes, notices included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/filehash.h"
#include "formats/noticejournal.h"
#include "receiver/receipts.h"
#include "store/handover.h"
#include "receiver/tests/receiver_fixture.h"
#include "toolkit/filelock.h"
#include "formats/noticejournal.h"
#include "tools/testsupport/powercut.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

constexpr double kSendId = 34330.5;
constexpr double kReceivedAt = 34335.75;  // Saturday 1 January 1994, 18:00
constexpr int kLocal = 3;

// A SendRecord whose last 64 bytes name its destinations; bit i of confirmed
// set: systems[i] has confirmed.
std::string TargetedRecord(double id, const std::string& name, int confirmsLeft, const std::vector<int>& systems,
                           unsigned confirmed = 0) {
  std::string r = SendRecord(id, name, confirmsLeft, "TESTNET");
  std::string t(64, ' ');
  PutText(t, 0, 4, "DEST");
  Put16(t, 4, static_cast<int>(systems.size()));
  for (size_t i = 0; i < 10; ++i) Put16(t, 6 + 2 * i, i < systems.size() ? systems[i] : 0);
  Put16(t, 26, static_cast<int>(confirmed));
  return r.substr(0, 192) + t;
}

std::string NoticeText(int from, const std::string& name = "REPORT.TXT") {
  return "File '" + name + "' Received OK At TESTNET System: @ " + std::to_string(from) + " On Sat-Jan-1-1994";
}

class BuiltReceipts : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    ASSERT_TRUE(Exists(melka_)) << "build MELKA first";
  }
  // Runs the built MELKA on the packet as "NET\P1.PKT"; its exit status.
  int Run(const std::string& packet, const std::vector<std::string>& wrapper = {}) {
    WriteFile("NET/P1.PKT", packet);
    std::vector<std::string> args = wrapper;
    args.push_back(melka_);
    args.push_back("NET\\P1.PKT");
    const std::string program = args.front();
    args.erase(args.begin());
    return WaitFor(StartProgram(program, args, dir_, dir_ + "/OUT.TXT"));
  }
  std::vector<std::string> Notices() const {
    std::vector<std::string> texts;
    for (const auto& p : Posted()) {
      if (p.msgKind == 15) texts.push_back(p.body);
    }
    return texts;
  }
  // Starts MELKA on "NET\P1.PKT" and waits until its start-up recovery of
  // unfinished sends has passed (it logs its start after it).
  pid_t StartPastItsRecovery() {
    const pid_t pid = StartProgram(melka_, {"NET\\P1.PKT"}, dir_, dir_ + "/OUT.TXT");
    while (pid > 0 && ReadFile("NET/MELKA.RUN").find("start, packet") == std::string::npos) ::usleep(1000);
    return pid;
  }
  // What a send that dies half-way leaves: its journal with the lengths
  // before it, and part of its first block in P398.NET.
  void BeginDeadSend(size_t packetLength, size_t listLength) {
    std::string journal(32, '\0');
    PutText(journal, 0, 4, "SEND");
    Put32(journal, 4, static_cast<int64_t>(packetLength));
    Put32(journal, 8, static_cast<int64_t>(listLength));
    PutDouble(journal, 12, 34600.0);
    WriteFile("NET/MELKATMP.JNL", journal);
    AppendFile("NET/P398.NET", Message(FileBlocks("HALF.TXT", Pattern(40000, 2), 34600.0)[0]).substr(0, 500));
  }
  const std::string melka_ = std::string(MELKA_BIN_DIR) + "/MELKA";
  const std::string other_ = TargetedRecord(34300.0, "OTHER.TXT", 1, {40});
  const std::string later_ = SendRecord(34400.0, "LATER.TXT", 2, "ELSENET");
};

TEST_F(BuiltReceipts, ASendToThreeSystemsSurvivesTwoReceiptsFromOneOfThem) {
  WriteFile("NET/MELKATMP.SND", other_ + TargetedRecord(kSendId, "REPORT.TXT", 3, {20, 21, 22}) + later_);
  // Twice in one packet, and once more in a packet of its own.
  ASSERT_EQ(Run(Receipt(kLocal, 21, kSendId, kReceivedAt) + Receipt(kLocal, 21, kSendId, kReceivedAt)), 0);
  const std::string once = other_ + TargetedRecord(kSendId, "REPORT.TXT", 2, {20, 21, 22}, 0b010) + later_;
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), once));
  ASSERT_EQ(Run(Receipt(kLocal, 21, kSendId, kReceivedAt)), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), once));
  EXPECT_EQ(Notices(), std::vector<std::string>{NoticeText(21)});

  // The other two destinations end the send, each with its notice.
  ASSERT_EQ(Run(Receipt(kLocal, 22, kSendId, kReceivedAt) + Receipt(kLocal, 20, kSendId, kReceivedAt)), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), other_ + later_));
  EXPECT_EQ(Notices(), (std::vector<std::string>{NoticeText(21), NoticeText(22), NoticeText(20)}));
}

TEST_F(BuiltReceipts, ReceiptsThatMustChangeNothingLeaveTheListByteForByte) {
  double blanks;
  std::memset(&blanks, ' ', sizeof blanks);  // the first 8 bytes of every FileNote
  const struct {
    const char* what;
    std::string receipt;
  } cases[] = {
      {"from a system that was no destination", Receipt(kLocal, 99, kSendId, kReceivedAt)},
      {"from a destination that has confirmed", Receipt(kLocal, 20, kSendId, kReceivedAt)},
      {"whose transferId is eight blanks", Receipt(kLocal, 20, blanks, kReceivedAt)},
      {"for no send of the list", Receipt(kLocal, 20, 34999.0, kReceivedAt)},
  };
  const std::string list = other_ + TargetedRecord(kSendId, "REPORT.TXT", 2, {20, 21, 22}, 0b001) + later_ +
                           SendRecord(34500.0, "OLD.TXT", 2, "ELSENET");
  for (const auto& c : cases) {
    WriteFile("NET/MELKATMP.SND", list);
    TakeWaiting("NET");
    struct stat before {};
    ::stat("NET/MELKATMP.SND", &before);
    ASSERT_EQ(Run(c.receipt), 0) << c.what;
    EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), list)) << c.what;
    struct stat after {};
    ::stat("NET/MELKATMP.SND", &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the list was written again";
    EXPECT_TRUE(Notices().empty()) << c.what;
  }
}

TEST_F(BuiltReceipts, RecordsOfOlderSendersCountEachSystemOnce) {
  // Blanks where the destinations would be: the record keeps which systems
  // have confirmed it. Two receipts of one system count once, in one packet
  // or in two runs; the receipt of a second system ends a send to two.
  WriteFile("NET/MELKATMP.SND", later_ + SendRecord(kSendId, "REPORT.TXT", 2, "TESTNET"));
  ASSERT_EQ(Run(Receipt(kLocal, 20, kSendId, kReceivedAt) + Receipt(kLocal, 20, kSendId, kReceivedAt)), 0);
  const std::string once = SendRecordSeen(SendRecord(kSendId, "REPORT.TXT", 1, "TESTNET"), {20});
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_ + once));
  ASSERT_EQ(Run(Receipt(kLocal, 20, kSendId, kReceivedAt)), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_ + once)) << "counted twice";
  ASSERT_EQ(Run(Receipt(kLocal, 21, kSendId, kReceivedAt)), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_));
  EXPECT_EQ(Notices(), (std::vector<std::string>{NoticeText(20), NoticeText(21)}));
}

TEST_F(BuiltReceipts, TwoSendsOfOneTransferIdAreConfirmedInListOrder) {
  // An older list may hold two records of one transferId: a receipt goes to
  // the first one still there, as when each receipt was handled alone.
  WriteFile("NET/MELKATMP.SND", SendRecord(kSendId, "FIRST.TXT", 1, "TESTNET") +
                                    SendRecord(kSendId, "SECOND.TXT", 2, "TESTNET"));
  ASSERT_EQ(Run(Receipt(kLocal, 20, kSendId, kReceivedAt) + Receipt(kLocal, 21, kSendId, kReceivedAt)), 0);
  EXPECT_TRUE(
      SameBytes(ReadFile("NET/MELKATMP.SND"), SendRecordSeen(SendRecord(kSendId, "SECOND.TXT", 1, "TESTNET"), {21})));
  EXPECT_EQ(Notices(), (std::vector<std::string>{NoticeText(20, "FIRST.TXT"), NoticeText(21, "SECOND.TXT")}));
}

// A kill, a full disk or an I/O error at the N-th call of a kind while the
// packet's receipts are applied: the list is whole (as it was, or with all of
// them counted), and a run of the packet again leaves it with every receipt
// counted once and every notice posted.
TEST_F(BuiltReceipts, AKillOrAnErrorAtAnyCallLosesNoReceiptOrNoticeAndCountsNoneTwice) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::string list, packet, expected;
  std::vector<std::string> notices;
  for (int i = 0; i < 12; ++i) {
    const double id = 34000.0 + i;
    const std::string name = "F" + std::to_string(i) + ".TXT";
    list += TargetedRecord(id, name, 2, {20, 21});
    packet += Receipt(kLocal, 20, id, kReceivedAt);
    if (i % 2 == 0) packet += Receipt(kLocal, 21, id, kReceivedAt);
    if (i % 2 == 1) expected += TargetedRecord(id, name, 1, {20, 21}, 0b01);
    notices.push_back(NoticeText(20, name));
    if (i % 2 == 0) notices.push_back(NoticeText(21, name));
  }
  const std::string strace = "/usr/bin/strace";
  for (const char* call : {"write", "rename", "fsync", "openat", "unlink", "close", "read"}) {
    // How many calls of the kind a whole run makes.
    WriteFile("NET/MELKATMP.SND", list);
    TakeWaiting("NET");
    ASSERT_EQ(Run(packet, {strace, "-f", "-qq", "-o", dir_ + "/CALLS.TXT", "-e", std::string("trace=") + call}), 0);
    const std::string trace = ReadFile("CALLS.TXT");
    const int calls = static_cast<int>(std::count(trace.begin(), trace.end(), '\n'));
    ASSERT_GT(calls, 0) << call;
    for (int n = 1; n <= calls; ++n) {
      for (const char* fault : {"signal=KILL", "error=ENOSPC", "error=EIO"}) {
        // An injected error skips the call, which a failing close never
        // does (the descriptor is freed either way): a lock would stay.
        if (std::string(call) == "close" && fault[0] == 'e') continue;
        const std::string where = std::string(call) + " " + fault + " at " + std::to_string(n);
        WriteFile("NET/MELKATMP.SND", list);
        TakeWaiting("NET");
        const std::string inject = std::string("inject=") + call + ":" + fault + ":when=" + std::to_string(n);
        Run(packet, {strace, "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e", inject});
        const std::string now = ReadFile("NET/MELKATMP.SND");
        EXPECT_TRUE(now == list || now == expected) << where << ": a list of " << now.size() << " bytes";
        ASSERT_EQ(Run(packet), 0) << where;
        EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), expected)) << where;
        // Every notice of a counted receipt went out, each once (also after
        // a kill between a notice and the count of those posted).
        std::map<std::string, int> posted;
        for (const std::string& text : Notices()) {
          if (text.find("' Received OK At ") != std::string::npos) ++posted[text];  // not the reports of the fault
        }
        int twice = 0;
        for (const std::string& text : notices) {
          EXPECT_GE(posted[text], 1) << where << ": lost " << text;
          twice += posted[text] - 1;
        }
        EXPECT_EQ(twice, 0) << where;
        EXPECT_EQ(posted.size(), notices.size()) << where;
        EXPECT_FALSE(Exists("NET/MELKATMP.SND$N")) << where;
      }
    }
  }
}

// More receipts than a run applies in one pass over the list: those beyond
// the first pass wait in a working file, each pass takes what the one before
// left, and a send confirmed by receipts of two passes ends once. A kill or a
// full disk at calls spread over the run leaves the list as it was or with
// every receipt counted, and no working file behind.
TEST_F(BuiltReceipts, ReceiptsOfManyPassesCountOnceEach) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  constexpr int kSends = 9000;  // receipts of the first pass end inside those from @20
  std::string list, packet, expected;
  packet += Receipt(kLocal, 20, 99999.0, kReceivedAt) + Receipt(kLocal, 99, 34000.0, kReceivedAt);
  for (int i = 0; i < kSends; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    list += TargetedRecord(34000.0 + i, name, 2, {20, 21});
    packet += Receipt(kLocal, 20, 34000.0 + i, kReceivedAt);
    if (i >= kSends / 2) expected += TargetedRecord(34000.0 + i, name, 1, {20, 21}, 0b01);
  }
  for (int i = 0; i < kSends / 2; ++i) packet += Receipt(kLocal, 21, 34000.0 + i, kReceivedAt);
  packet += Receipt(kLocal, 20, 34000.0 + kSends - 1, kReceivedAt);
  const auto received = [&] {
    size_t n = 0;
    std::map<std::string, int> posted;
    for (const std::string& text : Notices()) {
      if (text.find("' Received OK At ") != std::string::npos) ++posted[text];
    }
    int twice = 0;
    for (const auto& [text, times] : posted) twice += times - 1;
    n = posted.size();
    return std::pair<size_t, int>{n, twice};
  };
  // Names of rewrites and working files left in the packet directory.
  const auto leftovers = [&] {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/NET")) {
      const std::string name = e.path().filename();
      if (name.find('$') != std::string::npos) all += name + " ";
    }
    return all;
  };
  WriteFile("NET/MELKATMP.SND", list);
  const std::string strace = "/usr/bin/strace";
  // strace stops the program at the traced calls only (--seccomp-bpf): a
  // run of many receipts makes many other calls.
  ASSERT_EQ(Run(packet, {strace, "-f", "--seccomp-bpf", "-qq", "-o", dir_ + "/CALLS.TXT", "-e", "trace=write,openat"}), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), expected));
  EXPECT_EQ(received(), (std::pair<size_t, int>{kSends + kSends / 2, 0}));
  const std::string log = ReadFile("NET/MELKA.LOG");
  const auto lines = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines("Counted: none still due"), static_cast<size_t>(kSends / 2));
  EXPECT_EQ(lines("Counted: 1 destination still due (@21)"), static_cast<size_t>(kSends));
  EXPECT_EQ(lines("Receipt From System @ 20 Matches No Send In MELKATMP.SND"), 1u);
  EXPECT_EQ(lines("Receipt From System @ 99 For File 'F0.TXT' Not Counted: the system is not a destination"), 1u);
  EXPECT_EQ(lines("For File 'F" + std::to_string(kSends - 1) + ".TXT' Not Counted: the system has confirmed"), 1u);
  EXPECT_EQ(leftovers(), "");

  const std::string trace = ReadFile("CALLS.TXT");
  std::map<std::string, int> calls;
  for (size_t at = 0; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end - at);
    for (const char* call : {"write(", "openat("})
      if (line.find(call) != std::string::npos) ++calls[std::string(call, std::strlen(call) - 1)];
    at = end == std::string::npos ? trace.size() : end + 1;
  }
  for (const auto& [call, count] : calls) {
    for (int step = 1; step <= 3; ++step) {
      const int n = std::max(1, count * step / 4);
      for (const char* fault : {"signal=KILL", "error=ENOSPC"}) {
        const std::string where = call + " " + fault + " at " + std::to_string(n) + " of " + std::to_string(count);
        WriteFile("NET/MELKATMP.SND", list);
        TakeWaiting("NET");
        Run(packet, {strace, "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                     "inject=" + call + ":" + fault + ":when=" + std::to_string(n)});
        const std::string now = ReadFile("NET/MELKATMP.SND");
        EXPECT_TRUE(now == list || now == expected) << where << ": a list of " << now.size() << " bytes";
        ASSERT_EQ(Run(packet), 0) << where;
        EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), expected)) << where;
        const auto [posted, twice] = received();
        EXPECT_EQ(posted, static_cast<size_t>(kSends + kSends / 2)) << where;
        EXPECT_EQ(twice, 0) << where;
        EXPECT_EQ(leftovers(), "") << where;
      }
    }
  }
}

TEST_F(BuiltReceipts, NoticesOfARewriteThatNeverTookPlaceAreNotPosted) {
  // A journal whose list is not the one in place (the run stopped before
  // its rewrite replaced the list) and a sibling left by that run.
  WriteFile("NET/MELKATMP.SND", other_);
  std::string journal(24, '\0');
  PutText(journal, 0, 8, "NOTICES1");
  PutDouble(journal, 8, 1e-300);  // no inode of the list
  Put16(journal, 20, 1);
  const std::string text = NoticeText(20);
  std::string notice(6, '\0');
  Put16(notice, 0, kLocal);
  Put16(notice, 2, 20);
  Put16(notice, 4, static_cast<int>(text.size()));
  WriteFile("NET/MELKATMP.SND$N", journal + notice + text);
  WriteFile("NET/MELKATMP.SND$", "half a list");
  ASSERT_EQ(Run(PollReturn(kLocal, 20, 6, 0)), 0);
  EXPECT_FALSE(Exists("NET/MELKATMP.SND$N"));
  EXPECT_TRUE(Notices().size() == 1 && Notices()[0].find("Poll") != std::string::npos);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), other_));
  // The next rewrite replaces the sibling left over.
  ASSERT_EQ(Run(Receipt(kLocal, 40, 34300.0, kReceivedAt)), 0);
  EXPECT_EQ(ReadFile("NET/MELKATMP.SND"), "");
  EXPECT_FALSE(Exists("NET/MELKATMP.SND$"));
}

// A notice journal left by a run that stopped after its rewrite took the
// list's place: of the older layout, or sealed with its checksum, its
// notices are posted; one whose checksum does not hold is never trusted:
// removed with a log line, nothing posted from it.
TEST_F(BuiltReceipts, ALeftNoticeJournalIsPostedWhenSoundAndNeverTrustedWhenDamaged) {
  WriteFile("NET/MELKATMP.SND", other_);
  struct stat st {};
  ASSERT_EQ(::stat("NET/MELKATMP.SND", &st), 0);
  const std::vector<std::string> texts = {NoticeText(20), NoticeText(21, "SECOND.TXT")};
  std::string notices;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string notice(6, '\0');
    Put16(notice, 0, kLocal);
    Put16(notice, 2, 20 + static_cast<int>(i));
    Put16(notice, 4, static_cast<int>(texts[i].size()));
    notices += notice + texts[i];
  }
  const auto head = [&](const char* tag, size_t size) {
    std::string h(size, '\0');
    PutText(h, 0, 8, tag);
    for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<char>((static_cast<uint64_t>(st.st_ino) >> (8 * i)) & 0xFF);
    Put16(h, 20, static_cast<int>(texts.size()));
    if (size > 24) Put32(h, 24, -1);
    return h;
  };
  const std::string older = head("NOTICES1", 24) + notices;
  std::string sealed = head("NOTICES2", 64);
  FileHasher hasher;
  hasher.Add(notices.data(), notices.size());
  AddHeadToChecksum(hasher, reinterpret_cast<const uint8_t*>(sealed.data()));
  const uint64_t sum = hasher.Digest();
  for (int i = 0; i < 8; ++i) sealed[48 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
  sealed += notices;
  std::string damaged = sealed;
  damaged[64 + 6 + 7] ^= 1;  // a letter of the first notice's text
  struct Case {
    const char* what;
    const std::string& journal;
    bool posted;
  } cases[] = {{"older layout", older, true}, {"sealed", sealed, true}, {"checksum fails", damaged, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator("NET"))
      if (HandOverNumber(e.path().filename().string()) >= 0) std::filesystem::remove(e.path());
    std::filesystem::remove("NET/MELKA.LOG");
    WriteFile("NET/MELKATMP.SND$N", c.journal);
    ASSERT_EQ(Run(PollReturn(kLocal, 20, 6, 0)), 0);
    EXPECT_FALSE(Exists("NET/MELKATMP.SND$N"));
    std::vector<std::string> posted;
    for (const std::string& text : Notices())
      if (text.find("Poll") == std::string::npos) posted.push_back(text);
    EXPECT_EQ(posted, c.posted ? texts : std::vector<std::string>{});
    EXPECT_EQ(ReadFile("NET/MELKA.LOG").find("Removed The Damaged Journal") != std::string::npos, !c.posted);
  }
}

TEST_F(BuiltReceipts, ASendStoppedWhileTheWalkRanIsUndoneBeforeAnyRecordGoes) {
  // The receipt ends the first record's send. Meanwhile a send of this
  // system appends its record and blocks and is killed before its commit:
  // the test holds the send list's lock for it from before the run starts
  // until the send has "died", after the run's own start-up recovery.
  WriteFile("NET/MELKATMP.SND", other_ + later_);
  const std::string earlier = Receipt(40, kLocal, 34111.0, kReceivedAt);
  WriteFile("NET/P398.NET", earlier);
  WriteFile("NET/P1.PKT", Receipt(kLocal, 40, 34300.0, kReceivedAt));
  pid_t pid = -1;
  {
    const FileLock sendersLock("NET/MELKATMP.SND");
    pid = StartPastItsRecovery();
    ASSERT_GT(pid, 0);
    BeginDeadSend(earlier.size(), (other_ + later_).size());
    AppendFile("NET/MELKATMP.SND", SendRecord(34600.0, "HALF.TXT", 1, "TESTNET"));
  }
  ASSERT_EQ(WaitFor(pid), 0) << ReadFile("OUT.TXT");
  EXPECT_FALSE(Exists("NET/MELKATMP.JNL"));
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_)) << "the stopped send's record stayed";
  const std::string notices = WaitingBytes("NET");
  // The earlier version's file is cut back to what it held; the run's
  // notices went into a batch of their own.
  ASSERT_EQ(ReadFile("NET/P398.NET"), earlier);
  EXPECT_EQ(Notices(), std::vector<std::string>{"File 'OTHER.TXT' Received OK At TESTNET System: @ 40 On Sat-Jan-1-1994"});
  // A later start finds nothing left to undo, and cuts nothing.
  ASSERT_EQ(Run(""), 0);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_));
  EXPECT_EQ(WaitingBytes("NET"), notices);
}

TEST_F(BuiltReceipts, WhatARunPostsAfterASendThatDiedSurvivesTheUndoOfThatSend) {
  // The run completes a file while a send of this system, holding both
  // locks, appends blocks and is killed before its commit: the run's
  // receipt and letter go after the dead send's blocks are cut off, and the
  // later undo of the send cuts nothing of them.
  const std::string earlier = Receipt(40, kLocal, 34111.0, kReceivedAt);
  WriteFile("NET/P398.NET", earlier);
  WriteFile("NET/MELKATMP.SND", later_);
  WriteFile("NET/P1.PKT", Message(FileBlocks("ONE.TXT", "one block", 34500.5)[0]));
  pid_t pid = -1;
  {
    const FileLock sendersList("NET/MELKATMP.SND");
    const FileLock sendersPacket("NET/P398.NET");
    pid = StartPastItsRecovery();
    ASSERT_GT(pid, 0);
    BeginDeadSend(earlier.size(), later_.size());
  }
  ASSERT_EQ(WaitFor(pid), 0) << ReadFile("OUT.TXT");
  const auto kinds = [&] {
    std::vector<int> k;
    for (const auto& p : Posted()) k.push_back(p.msgKind);
    return k;
  };
  // The receipt and the letter in a batch of their own, which the host takes
  // by name before the earlier version's P398.NET with its earlier message.
  EXPECT_EQ(kinds(), (std::vector<int>{27, 2, 27})) << "the receipt, the letter, the earlier message";
  ASSERT_EQ(Run(""), 0);  // a later start undoes the rest of the send
  EXPECT_FALSE(Exists("NET/MELKATMP.JNL"));
  EXPECT_EQ(kinds(), (std::vector<int>{27, 2, 27}));
  EXPECT_EQ(ReadFile("NET/P398.NET"), earlier);
  EXPECT_TRUE(SameBytes(ReadFile("NET/MELKATMP.SND"), later_));
  EXPECT_EQ(ReadFile("DLOADS/SYSOP/ONE.TXT"), "one block");
}

// Eighty sends ended by one packet: their notices fill the journal past a
// page. Whatever a power cut at any point of the run keeps of it, a count
// put in never stands for notices that are not there, and once the list
// without the sends is in place every notice is posted or owed.
TEST_F(BuiltReceipts, TheNoticeJournalNeverCountsNoticesACutLost) {
  std::string list, packet;
  for (int i = 0; i < 80; ++i) {
    const double id = 34200.0 + i;
    list += TargetedRecord(id, "FILE" + std::to_string(i) + ".TXT", 1, {21});
    packet += Receipt(kLocal, 21, id, kReceivedAt);
  }
  WriteFile("NET/MELKATMP.SND", list);
  WriteFile("NET/P1.PKT", packet);
  // The notices in every batch that waits for the host, sealed or in place.
  const auto posted = [](const CutTree& tree) {
    int n = 0;
    for (const auto& [name, bytes] : tree.files) {
      const std::string base = name.substr(0, 4) == "NET/" ? name.substr(4) : "";
      if (HandOverNumber(base) < 0 && base != kHandOverReadyName) continue;
      for (const auto& m : testpkt::ReadPosted(std::string(bytes.begin(), bytes.end()))) n += m.msgKind == 15;
    }
    return n;
  };
  CutModel model;
  std::string error;
  ASSERT_TRUE(model.Scan(dir_, error)) << error;
  const std::string log = dir_ + ".cut.log";
  const int status = WaitFor(StartProgram("/usr/bin/env",
                                          {"MELKA_POWERCUT_LOG=" + log, "MELKA_POWERCUT_ROOT=" + dir_,
                                           std::string(MELKA_BIN_DIR) + "/MELKA-powercut", "NET\\P1.PKT"},
                                          dir_, dir_ + "/OUT.TXT"));
  ASSERT_EQ(status, 0);
  std::vector<CutOp> ops;
  ASSERT_TRUE(ReadCutLog(log, ops));
  std::filesystem::remove(log);
  model.SetOps(std::move(ops));
  std::mt19937 rng(27);
  int counted = 0;
  for (int cut = 1; cut <= static_cast<int>(model.OpCount()); ++cut) {
    for (const CutState& state : model.States(cut, 30, rng)) {
      const auto snd = state.tree.files.find("NET/MELKATMP.SND");
      const auto owed = state.tree.files.find("NET/MELKATMP.SND$N");
      if (snd != state.tree.files.end() && snd->second.size() < list.size()) {
        int32_t left = 0;
        if (owed != state.tree.files.end() && owed->second.size() >= NoticeJournal::kHeaderSize)
          left = GetI32(owed->second.data() + NoticeJournal::kCount) - GetI32(owed->second.data() + NoticeJournal::kPosted);
        EXPECT_GE(posted(state.tree) + left, 80) << "cut after " << model.Op(static_cast<size_t>(cut - 1)).Describe()
                                                 << "; " << state.kept;
      }
      const auto j = owed;
      if (j == state.tree.files.end() || j->second.size() < NoticeJournal::kHeaderSize) continue;
      const std::vector<uint8_t>& bytes = j->second;
      const int32_t count = GetI32(bytes.data() + NoticeJournal::kCount);
      if (count == 0) continue;
      ++counted;
      int32_t whole = 0;
      for (size_t at = NoticeJournal::kHeaderSize; at + NoticeJournal::kText <= bytes.size(); ++whole) {
        const size_t n = static_cast<size_t>(GetI16(bytes.data() + at + NoticeJournal::kLength));
        if (at + NoticeJournal::kText + n > bytes.size()) break;
        at += NoticeJournal::kText + n;
      }
      EXPECT_LE(count, whole) << "cut after " << model.Op(static_cast<size_t>(cut - 1)).Describe() << "; "
                              << state.kept;
    }
  }
  EXPECT_GT(counted, 0) << "no state holds a counted journal";
  EXPECT_EQ(Notices().size(), 80u);
}

TEST(CountReceipt, EffectsOnOneRecord) {
  const struct {
    const char* what;
    std::string record;
    int from;
    ReceiptEffect effect;
    int confirmsLeftAfter;
    unsigned confirmedAfter;
  } cases[] = {
      {"a destination", TargetedRecord(1, "A", 3, {5, 6, 7}), 6, ReceiptEffect::kCounted, 2, 0b010},
      {"the last destination", TargetedRecord(1, "A", 1, {5, 6, 7}, 0b011), 7, ReceiptEffect::kLast, 1, 0b111},
      {"a second receipt", TargetedRecord(1, "A", 2, {5, 6, 7}, 0b010), 6, ReceiptEffect::kAlreadyConfirmed, 2,
       0b010},
      {"no destination", TargetedRecord(1, "A", 3, {5, 6, 7}), 8, ReceiptEffect::kNotADestination, 3, 0},
      {"past the count", TargetedRecord(1, "A", 3, {5, 6, 7}).replace(196, 2, std::string("\x02\x00", 2)), 7,
       ReceiptEffect::kNotADestination, 3, 0},
      {"an older record", SendRecord(1, "A", 2, "N"), 8, ReceiptEffect::kCounted, 1, 0x2020},
      {"an older record, last", SendRecord(1, "A", 1, "N"), 8, ReceiptEffect::kLast, 1, 0x2020},
      {"an older record, a second receipt", SendRecordSeen(SendRecord(1, "A", 2, "N"), {8}), 8,
       ReceiptEffect::kAlreadyConfirmed, 2, 0x2020},
      {"an older record, another system", SendRecordSeen(SendRecord(1, "A", 2, "N"), {8}), 9,
       ReceiptEffect::kCounted, 1, 0x2020},
  };
  for (const auto& c : cases) {
    std::string r = c.record;
    EXPECT_EQ(CountReceipt(reinterpret_cast<uint8_t*>(r.data()), static_cast<int16_t>(c.from)), c.effect) << c.what;
    EXPECT_EQ(Get16(r, 34), c.confirmsLeftAfter) << c.what;
    EXPECT_EQ(static_cast<unsigned>(Get16(r, 192 + 26)) & 0xFFFF, c.confirmedAfter) << c.what;
    EXPECT_EQ(r.substr(0, 34) + r.substr(36, 192 - 36), c.record.substr(0, 34) + c.record.substr(36, 192 - 36))
        << c.what << ": only confirmsLeft and the confirmed bits change";
  }
}

}  // namespace
}  // namespace melka
