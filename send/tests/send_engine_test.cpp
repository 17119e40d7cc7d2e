// The send engine's own records: a transferId of its own for every send,
// the SendOptions, the hash of a file larger than one gathered write, and
// the journal that undoes a send stopped half-way (at the next send; at the
// start of MELKAM in sender/tests/melkam_menu_test.cpp).
#include <cmath>
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/filehash.h"
#include "send/send.h"
#include "store/sendjournal.h"
#include "store/transferid.h"
#include "send/tests/sendfixture.h"
#include "toolkit/strings.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/waiting.h"

namespace melka::test {
namespace {

using SendEngine = SendTest;

Network Wildnet() { return {"WILDNET", "PKT\\", 1}; }

// Days as the whole part and the time of day as the fraction, so Second(0) ends in .5, noon. The
// tests compare these doubles with EXPECT_EQ, so an expected id must come out bit for bit the same
// as the engine's.
double Second(int s) { return DayNumber(1994, 1, 3) + TimeFraction(12, 0, s); }

std::vector<double> ListedIds(const std::string& list) {
  std::vector<double> ids;
  // A record is 256 bytes with its transferId in the first 8. The bound passes over a tail shorter
  // than a record, so callers that care about one check the list's size as well.
  for (size_t at = 0; at + 256 <= list.size(); at += 256) ids.push_back(GetF64(reinterpret_cast<const uint8_t*>(list.data()) + at));
  return ids;
}

TEST_F(SendEngine, SendsBegunInOneSecondGetTransferIdsOfTheirOwn) {
  WriteFile("DOCS/A.TXT", "hello");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SendFile(Wildnet(), {57}, "DOCS\\A.TXT", {}), SendOutcome::kOk);
  EXPECT_EQ(ListedIds(SendList()), (std::vector<double>{Second(0), Second(1), Second(2)}));
  // Every block carries the moved moment as madeAt and transferId.
  const testpkt::Walked w = testpkt::WalkPacket(Packet());
  ASSERT_EQ(w.messages.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.messages[i].transferId, Second(i)) << i;
  // With the send list emptied (all confirmed), the last one used still counts.
  std::filesystem::remove("PKT/MELKATMP.SND");
  // The clock now reads exactly the id of the third send. With the list gone, only the separately
  // stored last id can show that 12:00:02 is taken; without it the send would get Second(2) again
  // instead of Second(3).
  clock.t = {1994, 1, 3, 12, 0, 2, 0};
  ASSERT_EQ(SendFile(Wildnet(), {57}, "DOCS\\A.TXT", {}), SendOutcome::kOk);
  EXPECT_EQ(ListedIds(SendList()), (std::vector<double>{Second(3)}));
  double last = 0;
  ASSERT_TRUE(ReadLastTransferId("PKT\\", last));
  EXPECT_EQ(last, Second(3));
}

// The result is the present moment if that lies past every usable id, otherwise one second past
// the greatest of them. Order does not matter and gaps are not filled: with 7 and 3 used at second
// 0 the answer is 8, not 1. One second past 23:59:59 must equal the next whole day exactly.
TEST_F(SendEngine, NextTransferIdIsPastEveryOneUsed) {
  const double midnight = DayNumber(1994, 1, 4);
  const double beforeMidnight = DayNumber(1994, 1, 3) + TimeFraction(23, 59, 59);
  const double nan = std::nan("");
  const struct {
    double now;
    std::vector<double> used;
    double expected;
  } cases[] = {
      {Second(0), {}, Second(0)},
      {Second(0), {Second(1)}, Second(2)},  // the clock set back: never at or before the last one
      {Second(5), {Second(1)}, Second(5)},
      {Second(0), {Second(0)}, Second(1)},
      {Second(0), {Second(2), Second(0), Second(1)}, Second(3)},
      {Second(0), {Second(7), Second(3)}, Second(8)},
      {beforeMidnight, {beforeMidnight}, midnight},
      {Second(0), {nan, 1e300, -1e300}, Second(0)},  // no date-time: passed over
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextTransferId(c.now, c.used), c.expected) << c.now << " with " << c.used.size() << " used";
  }
}

TEST_F(SendEngine, OptionsGiveTheTargetDirAndTheMoment) {
  WriteFile("DOCS/A.TXT", "hello");
  const double moment = DayNumber(2001, 2, 3) + TimeFraction(4, 5, 6);
  ASSERT_EQ(SendFile(Wildnet(), {57}, "DOCS\\A.TXT", {.scramble = false, .targetDir = -3, .moment = moment}),
            SendOutcome::kOk);
  const std::string p = Packet();
  // With a single destination no list of systems follows the 24-byte message header, so the
  // 64-byte block header starts at 24 and the file entry at 24 + 64 = 88.
  const auto* b = reinterpret_cast<const uint8_t*>(p.data());
  EXPECT_EQ(GetI32(b + 14), kStepClockWritten) << "the moment of the write, not of the send's moment";
  EXPECT_EQ(GetF64(b + 24 + 12), moment);
  EXPECT_EQ(GetF64(b + 24 + 30), moment);
  EXPECT_EQ(GetI16(b + 88 + 38), -3);
  const std::string s = SendList();
  // The send list record begins with the same entry as block 1, so the target directory is again
  // at 38 and the transferId at 0.
  EXPECT_EQ(GetI16(reinterpret_cast<const uint8_t*>(s.data()) + 38), -3);
  EXPECT_EQ(GetF64(reinterpret_cast<const uint8_t*>(s.data())), moment);
}

TEST_F(SendEngine, AFileOfManyWritesCarriesItsHashInBlockOneScrambledOrNot) {
  const std::string content = Pattern(150 * 32000 + 1001);  // several gathered writes, an odd last block
  WriteFile("DOCS/BIG.BIN", content);
  FileHasher hash;
  hash.Add(content.data(), content.size());
  for (const bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    // Clears what the previous pass left waiting; otherwise the second pass would find the
    // messages of both sends instead of 151.
    TakeWaiting("PKT");
    ASSERT_EQ(SendFile(Wildnet(), {57, 40}, "DOCS\\BIG.BIN", {.scramble = scramble}), SendOutcome::kOk);
    const testpkt::Walked w = testpkt::WalkPacket(Packet());
    ASSERT_EQ(w.problem, "");
    ASSERT_EQ(w.messages.size(), 151u);
    std::string data;
    for (size_t i = 0; i < w.messages.size(); ++i) {
      // Only block 1 has 128 bytes in front of its data. Each block is unscrambled by itself
      // before joining, and the last one holds just 1001 bytes.
      std::string block = w.messages[i].afterHeader.substr(i == 0 ? 128 : 0);
      if (scramble) UNSCRAMB(block);
      data += block;
    }
    EXPECT_TRUE(data == content);
    FileEntry entry;
    std::copy_n(w.messages[0].afterHeader.begin(), 64, entry.bytes.begin());
    ASSERT_TRUE(HasFileHash(entry));
    // The digest is taken over the plain content, so the same value is expected in both passes.
    EXPECT_EQ(FileHashOf(entry), hash.Digest());
  }
}

// A whole journal cuts the files back to their earlier lengths, 7 and 256 bytes here. A file
// already below that, such as the 4 bytes of "earl", is not padded out. A journal that is short or
// empty gives no lengths to go by, so both files keep their tails, and the journal is still
// removed.
TEST_F(SendEngine, AJournalLeftBehindIsUndoneOnlyAsFarAsTheFilesGrew) {
  const struct {
    const char* what;
    std::string packet, list, journal;  // journal: empty for the whole one
    std::string packetAfter, listAfter;
  } cases[] = {
      {"files longer", "", "", "", "earlier", std::string(256, 'r')},
      {"files already shorter", "earl", "", "", "earl", std::string(256, 'r')},
      {"journal cut short while written", "", "", "SEND", "earlier" + std::string(5000, 'x'),
       std::string(256, 'r') + std::string(100, 'y')},
      {"journal empty", "", "", "-", "earlier" + std::string(5000, 'x'), std::string(256, 'r') + std::string(100, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LeaveUnfinishedSend("PKT");
    if (!c.packet.empty()) WriteFile("PKT/P398.NET", c.packet);
    // An empty field already means "keep the whole journal", so "-" stands for a journal file of
    // no bytes.
    if (!c.journal.empty()) WriteFile("PKT/MELKATMP.JNL", c.journal == "-" ? "" : c.journal);
    EXPECT_TRUE(RecoverUnfinishedSend("PKT\\"));
    EXPECT_EQ(Packet(), c.packetAfter);
    EXPECT_EQ(SendList(), c.listAfter);
    EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
  }
  // Nothing to do without a journal; a missing directory is no error.
  EXPECT_TRUE(RecoverUnfinishedSend("PKT\\"));
  EXPECT_TRUE(RecoverUnfinishedSend("NOWHERE\\"));
}

TEST_F(SendEngine, TheNextSendUndoesAnUnfinishedOneFirst) {
  LeaveUnfinishedSend("PKT");
  WriteFile("DOCS/A.TXT", "hello");
  ASSERT_EQ(SendFile(Wildnet(), {57}, "DOCS\\A.TXT", {}), SendOutcome::kOk);
  EXPECT_EQ(ReadFile("PKT/P398.NET"), "earlier") << "an earlier version's file, cut back, is never written to";
  EXPECT_EQ(testpkt::WalkPacket(NewWaitingBytes("PKT")).problem, "");
  // The 256 bytes listed before plus one new record. Had the unfinished send's 100 bytes stayed,
  // the size would be 612 and the new record out of step.
  EXPECT_EQ(SendList().size(), 512u);
  EXPECT_FALSE(Exists("PKT/MELKATMP.JNL"));
}

// The journal has to be in place before either file grows, since a send stopped later could not be
// cut back without it. A directory of that name makes opening it for writing fail.
TEST_F(SendEngine, AJournalThatCannotBeWrittenStopsTheSendBeforeItsFirstByte) {
  WriteFile("DOCS/A.TXT", "hello");
  WriteFile("PKT/P398.NET", "earlier");
  mkdir("PKT/MELKATMP.JNL", 0755);  // in the way of the journal
  EXPECT_EQ(SendFile(Wildnet(), {57}, "DOCS\\A.TXT", {}), SendOutcome::kWriteFailed);
  EXPECT_EQ(Packet(), "earlier");
  EXPECT_EQ(SendList(), "");
}

}  // namespace
}  // namespace melka::test
