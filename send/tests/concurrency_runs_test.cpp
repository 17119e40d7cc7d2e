// Concurrent runs on one packet directory: many runs of the built MELKA,
// each on a packet of its own, all started at once, while two child
// processes send files through SendFile into the same "P398.NET" and
// "MELKATMP.SND". Afterwards nothing may be lost or mixed: every file arrived
// once and intact, every receipt was counted once, the hold list holds every
// transfer in progress as a whole record, the send list every send and every
// record still waiting, and "P398.NET" is whole messages only, with every
// receipt, notice and block message that the runs and sends made, the blocks
// of each send one after another.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "send/send.h"
#include "toolkit/clock.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/holdbytes.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

constexpr int kPackets = 32;      // MELKA runs, all at once
constexpr int kFilesPerPacket = 3;
constexpr int kSenders = 3;       // child processes sending
constexpr int kSendsEach = 20;
constexpr int kWaiting = 30;      // send list records before the runs
constexpr int kConfirmed = 24;    // of them, those that get all their receipts



// Exact doubles, distinct per file, per transfer in progress and per record.
double FileId(int packet, int k) { return 35000.0 + (packet * 10 + k) / 1024.0; }
double HeldId(int packet) { return 36000.0 + packet / 1024.0; }
double WaitingId(int j) { return 30000.0 + j / 1024.0; }
std::string FileName(int packet, int k) { return "F" + std::to_string(packet) + "_" + std::to_string(k) + ".BIN"; }
std::string HeldName(int packet) { return "H" + std::to_string(packet) + ".BIN"; }
std::string WaitingName(int j) { return "R" + std::to_string(j) + ".BIN"; }
size_t FileSize(int packet, int k) { return k == 1 ? 33000 + packet : 300 + 1500 * k + 37 * packet; }
int Confirms(int j) { return 1 + j % 3; }
int ReceiptsFor(int j) { return j < kConfirmed ? Confirms(j) : Confirms(j) - 1; }

std::string SentName(int sender, int i) { return "S" + std::to_string(sender) + "_" + std::to_string(i) + ".BIN"; }
size_t SentSize(int sender, int i) { return i % 4 == 3 ? 40000 + 11 * i + sender : 100 + 700 * i + sender; }

// A clock for one sending child: every reading a second later, each child in
// an hour of its own, so that every send has a transferId of its own.
class SendClock : public Clock {
 public:
  explicit SendClock(int hour) { t.hour = hour; }
  LocalTime Now() override {
    const LocalTime now = t;
    if (++t.second == 60) {
      t.second = 0;
      ++t.minute;
    }
    return now;
  }
  LocalTime t{1994, 1, 3, 0, 0, 0, 0};
};

class ConcurrentRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    for (const char* d : {"HOLD", "UP", "SH", "NET", "DOCS", "OUT"}) fs::create_directories(dir_ + "/" + d);
    WriteFile(dir_ + "/MELKA.CFG", ConfigBytes({"DATA\\", "HOLD\\", "UP\\", "SH\\"}));
  }

  // Packet p: receipts for waiting records (round robin over the packets),
  // kFilesPerPacket complete files and the first block of a file of two.
  void WritePackets() {
    std::vector<std::string> packets(kPackets);
    int next = 0;
    for (int j = 0; j < kWaiting; ++j) {
      for (int r = 0; r < ReceiptsFor(j); ++r) {
        packets[next % kPackets] += testpkt::Receipt(1, 50 + r, WaitingId(j), 34337.5);
        ++next;
      }
    }
    for (int p = 0; p < kPackets; ++p) {
      for (int k = 0; k < kFilesPerPacket; ++k) {
        for (const auto& b : testpkt::FileBlocks(FileName(p, k), Pattern(FileSize(p, k), p * 10 + k), FileId(p, k))) {
          packets[p] += testpkt::Message(b);
        }
      }
      const auto held = testpkt::FileBlocks(HeldName(p), Pattern(32010, 999), HeldId(p));
      packets[p] += testpkt::Message(held[0]);
      WriteFile(dir_ + "/NET/P" + std::to_string(p) + ".PKT", packets[p]);
    }
    std::string list;
    for (int j = 0; j < kWaiting; ++j) {
      list += testpkt::SendRecord(WaitingId(j), WaitingName(j), Confirms(j), "TESTNET");
    }
    WriteFile(dir_ + "/NET/MELKATMP.SND", list);
    for (int c = 0; c < kSenders; ++c) {
      for (int i = 0; i < kSendsEach; ++i) {
        WriteFile(dir_ + "/DOCS/" + SentName(c, i), Pattern(SentSize(c, i), 500 + c * 50 + i));
      }
    }
  }

  // A child that sends its files one after another; its exit status is the
  // number of sends that failed.
  pid_t StartSender(int c) {
    const std::string root = dir_;
    return StartFunction([root, c] {
      static SendClock clock(10 + c);
      InstallClock(&clock);
      const Network net{"TESTNET", root + "/NET/", 1};
      int failed = 0;
      for (int i = 0; i < kSendsEach; ++i) {
        const std::vector<int16_t> to = i % 2 == 0 ? std::vector<int16_t>{57} : std::vector<int16_t>{57, 40};
        if (SendFile(net, to, root + "/DOCS/" + SentName(c, i), {}) != SendOutcome::kOk) ++failed;
      }
      return failed;
    });
  }

  TempDir tmp_{"melka-concurrent"};
  std::string dir_;
};

TEST_F(ConcurrentRuns, NothingIsLostOrMixed) {
  WritePackets();
  const std::string melka = std::string(MELKA_BIN_DIR) + "/MELKA";
  ASSERT_TRUE(fs::exists(melka)) << "build MELKA first";
  std::vector<pid_t> senders, runs;
  for (int c = 0; c < kSenders; ++c) senders.push_back(StartSender(c));
  for (int p = 0; p < kPackets; ++p) {
    const std::string n = std::to_string(p);
    runs.push_back(StartProgram(melka, {"NET\\P" + n + ".PKT"}, dir_, dir_ + "/OUT/" + n + ".TXT"));
  }
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(WaitFor(runs[i]), 0) << "run " << i;
  for (size_t c = 0; c < senders.size(); ++c) {
    EXPECT_EQ(WaitFor(senders[c]), 0) << "sends that failed in sender " << c;
  }

  // Every file arrived once and intact.
  std::set<std::string> arrived;
  for (const auto& e : fs::directory_iterator(dir_ + "/UP")) arrived.insert(e.path().filename().string());
  std::set<std::string> expected;
  for (int p = 0; p < kPackets; ++p) {
    for (int k = 0; k < kFilesPerPacket; ++k) {
      expected.insert(FileName(p, k));
      EXPECT_TRUE(ReadFile(dir_ + "/UP/" + FileName(p, k)) == Pattern(FileSize(p, k), p * 10 + k)) << FileName(p, k);
    }
  }
  EXPECT_EQ(arrived, expected);
  for (const auto& e : fs::directory_iterator(dir_ + "/HOLD")) {
    EXPECT_NE(e.path().filename().string()[0], 'F') << "left in the hold directory: " << e.path().filename();
  }

  // The hold list: one whole record per transfer in progress.
  const std::string holdList = ReadFile(dir_ + "/NET/MELKATMP.REC");
  ASSERT_EQ(holdList.size() % 128, 0u);
  EXPECT_LE(holdList.size(), 2 * 128u * kPackets) << "free slots are at most half of the list";
  const std::string held = testpkt::LiveHoldRecords(holdList);
  ASSERT_EQ(held.size(), 128u * kPackets);
  std::set<double> heldIds;
  for (size_t at = 0; at < held.size(); at += 128) {
    const double id = testpkt::GetDouble(held, at);
    const int p = static_cast<int>((id - 36000.0) * 1024.0 + 0.5);
    ASSERT_TRUE(p >= 0 && p < kPackets && HeldId(p) == id) << "record at " << at;
    EXPECT_TRUE(heldIds.insert(id).second) << "record twice: " << HeldName(p);
    EXPECT_EQ(held.substr(at + 8, 12), HeldName(p) + std::string(12 - HeldName(p).size(), ' '));
    EXPECT_EQ(testpkt::Get16(held, at + 36), 1) << HeldName(p);
    EXPECT_EQ(held.substr(at + 64, 59), std::string(59, ' ')) << HeldName(p);
  }

  // "P398.NET": whole messages only.
  const testpkt::Walked w = testpkt::WalkPacket(WaitingBytes(dir_ + "/NET"));
  ASSERT_EQ(w.problem, "");
  std::map<double, int> receipts;
  std::map<std::string, int> receiptNotices;
  int letters = 0;
  std::map<double, std::vector<size_t>> sends;  // transferId -> indexes of its block messages
  for (size_t i = 0; i < w.messages.size(); ++i) {
    const testpkt::WalkedMessage& m = w.messages[i];
    if (m.msgKind == 27 && m.netCase == 4) {
      ++receipts[m.transferId];
      EXPECT_EQ(m.toSystem, 12);
      EXPECT_EQ(m.fromSystem, 3);
    } else if (m.msgKind == 27 && (m.netCase == 1 || m.netCase == 2)) {
      sends[m.transferId].push_back(i);
    } else if (m.msgKind == 2) {
      ++letters;
    } else if (m.msgKind == 15) {
      const size_t end = m.text.find("' Received OK At TESTNET System: @");
      ASSERT_TRUE(m.text.rfind("File '", 0) == 0 && end != std::string::npos) << "notice: " << m.text;
      ++receiptNotices[m.text.substr(6, end - 6)];
    } else {
      ADD_FAILURE() << "message " << i << ": kind " << m.msgKind << " case " << m.netCase;
    }
  }
  EXPECT_EQ(letters, kPackets * kFilesPerPacket);
  EXPECT_EQ(receipts.size(), static_cast<size_t>(kPackets * kFilesPerPacket));
  for (int p = 0; p < kPackets; ++p) {
    for (int k = 0; k < kFilesPerPacket; ++k) EXPECT_EQ(receipts[FileId(p, k)], 1) << FileName(p, k);
  }
  for (int j = 0; j < kWaiting; ++j) EXPECT_EQ(receiptNotices[WaitingName(j)], ReceiptsFor(j)) << WaitingName(j);

  // Every send whole, its blocks one after another, its data as the file's.
  ASSERT_EQ(sends.size(), static_cast<size_t>(kSenders * kSendsEach));
  std::set<std::string> sentNames;
  for (const auto& [id, indexes] : sends) {
    const testpkt::WalkedMessage& first = w.messages[indexes[0]];
    ASSERT_EQ(first.netCase, 1);
    const std::string name = first.afterHeader.substr(8, 12).substr(0, first.afterHeader.substr(8, 12).find(' '));
    sentNames.insert(name);
    SCOPED_TRACE(name);
    ASSERT_EQ(indexes.size(), static_cast<size_t>(first.blockCount));
    std::string data;
    for (size_t b = 0; b < indexes.size(); ++b) {
      EXPECT_EQ(indexes[b], indexes[0] + b) << "blocks of the send not one after another";
      EXPECT_EQ(w.messages[indexes[b]].blockNumber, static_cast<int>(b + 1));
      data += w.messages[indexes[b]].afterHeader.substr(b == 0 ? 128 : 0);
    }
    const int c = name[1] - '0';
    const int i = std::stoi(name.substr(3));
    EXPECT_TRUE(data == Pattern(SentSize(c, i), 500 + c * 50 + i)) << "data of the send";
  }
  EXPECT_EQ(sentNames.size(), static_cast<size_t>(kSenders * kSendsEach));

  // The send list: the records still waiting, each confirmed once less, and
  // one record per send.
  const std::string list = ReadFile(dir_ + "/NET/MELKATMP.SND");
  ASSERT_EQ(list.size(), 256u * (kWaiting - kConfirmed + kSenders * kSendsEach));
  std::set<double> waitingLeft, sendsListed;
  for (size_t at = 0; at < list.size(); at += 256) {
    const double id = testpkt::GetDouble(list, at);
    if (id < 34000) {
      const int j = static_cast<int>((id - 30000.0) * 1024.0 + 0.5);
      ASSERT_TRUE(j >= kConfirmed && j < kWaiting && WaitingId(j) == id) << "record at " << at;
      EXPECT_TRUE(waitingLeft.insert(id).second);
      // The systems whose receipts counted are kept in the order the runs
      // took them, which the runs' order decides.
      std::vector<int> seen;
      for (int r = 0; r < ReceiptsFor(j); ++r) seen.push_back(50 + r);
      std::string record = list.substr(at, 256);
      if (!seen.empty()) {
        std::vector<int> kept;
        for (size_t i = 0; i < seen.size(); ++i) kept.push_back(testpkt::Get16(record, 198 + 2 * i));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, seen) << WaitingName(j);
        record = testpkt::SendRecordSeen(record, seen);
      }
      std::string original = testpkt::SendRecord(WaitingId(j), WaitingName(j), 1, "TESTNET");
      if (!seen.empty()) original = testpkt::SendRecordSeen(original, seen);
      EXPECT_TRUE(record == original) << WaitingName(j);
    } else {
      EXPECT_TRUE(sends.count(id) == 1) << "record at " << at << " of no send";
      EXPECT_TRUE(sendsListed.insert(id).second) << "record at " << at << " twice";
      EXPECT_EQ(list.substr(at + 192, 4), "DEST");  // the send's SendTargets
    }
  }
  EXPECT_EQ(waitingLeft.size(), static_cast<size_t>(kWaiting - kConfirmed));
  EXPECT_EQ(sendsListed.size(), static_cast<size_t>(kSenders * kSendsEach));
}

}  // namespace
}  // namespace melka
