// The request and poll messages, their moments, and the memory of answered
// requests; the keys and dates of the pending listing.
#include "formats/requests.h"
#include "store/answeredrequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/arrivals.h"
#include "store/pending.h"
#include "store/transferid.h"
#include "toolkit/clock.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/testfs.h"

namespace melka {
namespace {

TEST(Requests, AFileRequestIsAReceiptShapedMessageWithTheNameInBytes44To55) {
  PacketHeader h;
  NetFileHeader n;
  const double moment = DayNumber(2026, 12, 24) + TimeFraction(15, 30, 0);
  MakeFileRequest(h, n, 1, 2, "GAMES.ZIP", moment);
  EXPECT_EQ(h.I16(PacketHeader::kToSystem), 2);
  EXPECT_EQ(h.I16(PacketHeader::kFromSystem), 1);
  EXPECT_EQ(h.I16(PacketHeader::kMsgKind), kMsgKindNetFile);
  EXPECT_EQ(h.I16(PacketHeader::kAppNumber), kAppNumber);
  EXPECT_EQ(h.I16(PacketHeader::kDestCount), 0);
  EXPECT_EQ(h.I32(PacketHeader::kBodyLength), 64);
  EXPECT_EQ(n.I16(NetFileHeader::kNetType), kNetType);
  EXPECT_EQ(n.I16(NetFileHeader::kNetCase), kCaseRequest);
  EXPECT_EQ(n.I16(NetFileHeader::kToSystem), 2);
  EXPECT_EQ(n.I16(NetFileHeader::kFromSystem), 1);
  // The one moment goes into both fields, so it dates the request and is also its identity. That
  // is why NewRequestMoment must never hand out the same moment twice.
  EXPECT_EQ(n.F64(NetFileHeader::kMadeAt), moment);
  EXPECT_EQ(n.F64(NetFileHeader::kTransferId), moment);
  EXPECT_EQ(n.I32(NetFileHeader::kBlockLength), 0);
  // The nine characters of the name are padded with spaces to fill 12 bytes, and RequestedName
  // below has to drop that padding again.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data() + 44), 12), "GAMES.ZIP   ");
  for (size_t i = 56; i < 64; ++i) EXPECT_EQ(n.bytes[i], 0) << i;
  EXPECT_EQ(RequestedName(n), "GAMES.ZIP");

  // The same two headers are filled again on purpose: the file request left its moment in
  // kTransferId, and a poll must set it back to 0.
  MakePollRequest(h, n, 1, 3, moment);
  EXPECT_EQ(n.I16(NetFileHeader::kNetCase), kCasePollRequest);
  EXPECT_EQ(h.I16(PacketHeader::kToSystem), 3);
  EXPECT_EQ(n.F64(NetFileHeader::kTransferId), 0);
}

TEST(Requests, NamesThatCannotTravel) {
  EXPECT_EQ(RequestNameProblem("A.TXT"), "");
  // Eight characters, the dot and three more make 12, exactly the width of the name field. The
  // name refused below has 13.
  EXPECT_EQ(RequestNameProblem("ABCDEFGH.TXT"), "");
  EXPECT_NE(RequestNameProblem(""), "");
  EXPECT_NE(RequestNameProblem("ABCDEFGHI.TXT"), "");
  // Unsafe names travel: the asked system refuses them with a notice.
  EXPECT_EQ(RequestNameProblem("..\\A.TXT"), "");
}

TEST(Requests, MomentsOfOneSecondAreToldApart) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  const double now = DayNumber(2026, 12, 24) + TimeFraction(15, 30, 0);
  // All three calls are given the same clock time. The first gets it unchanged, and each later one
  // gets the last moment handed out plus one second: 15:30:00, 15:30:01, 15:30:02.
  const double first = NewRequestMoment(pkt, now);
  const double second = NewRequestMoment(pkt, now);
  const double third = NewRequestMoment(pkt, now);
  EXPECT_EQ(first, now);
  // EXPECT_EQ compares doubles bit for bit in effect, so the stepped moment must be the very value
  // that DayNumber and TimeFraction give for that second, not merely one close to it.
  EXPECT_EQ(second, DayNumber(2026, 12, 24) + TimeFraction(15, 30, 1));
  EXPECT_EQ(third, DayNumber(2026, 12, 24) + TimeFraction(15, 30, 2));
  double last = 0;
  // The last moment is kept on disk under the packet directory, which is how the next call knows
  // what has been used.
  ASSERT_TRUE(ReadLastTransferId(pkt, last));
  EXPECT_EQ(last, third);
  // Moments count in days, so this is the same time on the next day, well past the last one handed
  // out.
  EXPECT_EQ(NewRequestMoment(pkt, now + 1.0), now + 1.0) << "a later moment is taken as it is";
}

// The state of a request as the list gives it.
RequestState StateOf(const std::string& pkt, int16_t from, double id, double* takenAt = nullptr) {
  RequestLook look;
  // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot stand in a
  // function that returns one. The current time is passed as 0 since the day's counts are not
  // looked at here.
  EXPECT_TRUE(LookUpRequest(pkt, from, id, 0, look));
  if (takenAt != nullptr) *takenAt = look.takenAt;
  return look.state;
}

TEST(Requests, AnAnsweredRequestIsRememberedByItsSystemAndIdentity) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  double at = 0;
  EXPECT_EQ(StateOf(pkt, 1, 100.5), RequestState::kNew);
  EXPECT_FALSE(dir.Exists(kAnsweredListName)) << "looking creates nothing";
  // Three systems use the same id, 100.5, so a lookup that went by the id alone would mix up their
  // states.
  ASSERT_TRUE(NoteRequest(pkt, 1, 100.5, 200.25, RequestState::kBeingAnswered));
  ASSERT_TRUE(NoteRequest(pkt, 2, 100.5, 201.0, RequestState::kAnswered));
  ASSERT_TRUE(NoteRequest(pkt, 3, 100.5, 201.0, RequestState::kPassedOver));
  EXPECT_EQ(StateOf(pkt, 1, 100.5, &at), RequestState::kBeingAnswered);
  EXPECT_EQ(at, 200.25);
  EXPECT_EQ(StateOf(pkt, 2, 100.5), RequestState::kAnswered);
  EXPECT_EQ(StateOf(pkt, 3, 100.5), RequestState::kPassedOver);
  EXPECT_EQ(StateOf(pkt, 1, 100.75), RequestState::kNew);
  // The takenAt of 0 given here must not replace the stored 200.25; for a known request only the
  // state changes.
  ASSERT_TRUE(NoteRequest(pkt, 1, 100.5, 0, RequestState::kAnswered));
  EXPECT_EQ(StateOf(pkt, 1, 100.5, &at), RequestState::kAnswered);
  EXPECT_EQ(at, 200.25) << "a change of state keeps the record";
  // Four notes make three records, as the fourth changed the first one where it stands.
  EXPECT_EQ(dir.Read(kAnsweredListName).size(), 3 * kAnsweredRecordSize);
}

// The requests of a day that count are those being answered or answered,
// of the day of their takenAt; passed-over ones and other days' do not.
TEST(Requests, TheAnswersOfADayAreCounted) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  const double day = DayNumber(2026, 12, 24);
  struct Note {
    int16_t from;
    double id, takenAt;
    RequestState state;
  } notes[] = {
      {1, 1, day + 0.1, RequestState::kAnswered},     {1, 2, day + 0.2, RequestState::kBeingAnswered},
      {1, 3, day + 0.3, RequestState::kPassedOver},   {1, 4, day - 0.5, RequestState::kAnswered},
      {2, 5, day + 0.9, RequestState::kAnswered},     {2, 6, day + 1.1, RequestState::kAnswered},
  };
  for (const Note& n : notes) ASSERT_TRUE(NoteRequest(pkt, n.from, n.id, n.takenAt, n.state));
  // Worked through for system 1 at day + 0.5: ids 1 and 2 count, id 3 was passed over and id 4
  // belongs to the day before, which gives 2. System 2 adds id 5, so all systems together have 3.
  // At day - 0.1 only id 4 counts.
  struct Case {
    int16_t from;
    double now;
    int ofSystem, all;
  } cases[] = {{1, day + 0.5, 2, 3}, {2, day + 0.5, 1, 3}, {3, day + 0.5, 0, 3}, {1, day - 0.1, 1, 1},
               {2, day + 1.5, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " at " + std::to_string(c.now));
    RequestLook look;
    // Id 99 was never noted, so the state is kNew, yet the counts must be filled in all the same.
    ASSERT_TRUE(LookUpRequest(pkt, c.from, 99, c.now, look));
    EXPECT_EQ(look.state, RequestState::kNew);
    EXPECT_EQ(look.ofSystemToday, c.ofSystem);
    EXPECT_EQ(look.allToday, c.all);
  }
}

TEST(Requests, TheMemoryStaysBounded) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  // The loop makes 2 * kAnsweredKept + 1 notes. The last one takes the list past twice
  // kAnsweredKept, and the cut leaves the newest kAnsweredKept. With takenAt 0 none of them is an
  // answer of today, which a cut would spare.
  for (size_t i = 0; i <= 2 * kAnsweredKept; ++i)
    ASSERT_TRUE(NoteRequest(pkt, 1, static_cast<double>(i), 0, RequestState::kAnswered));
  EXPECT_EQ(dir.Read(kAnsweredListName).size(), kAnsweredKept * kAnsweredRecordSize);
  EXPECT_EQ(StateOf(pkt, 1, 2.0 * kAnsweredKept), RequestState::kAnswered);
  EXPECT_EQ(StateOf(pkt, 1, 0.0), RequestState::kNew) << "the oldest went";
}

// The cut of the memory is a whole-file rewrite: the new list takes the name
// and the directory holding the name is forced to the disk after it, so that
// a crash after the cut cannot bring the old list back over later records.
TEST(Requests, TheCutForcesTheDirectoryAfterTheRename) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  // This fills the list to the brim without a cut, so that the single note made under the
  // recording file system sets it off.
  for (size_t i = 0; i < 2 * kAnsweredKept; ++i)
    ASSERT_TRUE(NoteRequest(pkt, 1, static_cast<double>(i), 0, RequestState::kAnswered));
  SyncRecordingFileSys fs;
  {
    ScopedFileSys installed(&fs);
    ASSERT_TRUE(NoteRequest(pkt, 1, 2.0 * kAnsweredKept, 0, RequestState::kAnswered));
  }
  EXPECT_EQ(dir.Read(kAnsweredListName).size(), kAnsweredKept * kAnsweredRecordSize);
  // The new file is synced before the rename, so the name never points at contents that are not
  // yet on the disk. The events are compared whole, so the note's own write must not force
  // anything either.
  const std::vector<std::string> expected = {"sync file", "rename " + dir / kAnsweredListName, "sync " + dir.path()};
  EXPECT_EQ(fs.events, expected);
}

// A cut that fails at any step leaves the list as it was, whole, and no
// sibling beside it; the next note cuts it.
TEST(Requests, ACutThatFailsLeavesTheListWhole) {
  enum Step { kSiblingOpen, kSiblingWrite, kSync, kRename };
  struct Case {
    const char* name;
    Step step;
  };
  const Case cases[] = {
      {"the sibling's open", kSiblingOpen},
      {"the sibling's write", kSiblingWrite},
      {"the sync", kSync},
      {"the rename", kRename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("requests");
    const std::string pkt = dir.path() + "/";
    for (size_t i = 0; i < 2 * kAnsweredKept; ++i)
      ASSERT_TRUE(NoteRequest(pkt, 1, static_cast<double>(i), 0, RequestState::kAnswered));
    // The note's own calls write no sync and no rename: the first of each is the cut's.
    TestFileSys calls;
    calls.failCall = c.step == kSync ? TestFileSys::kSyncCall : TestFileSys::kRenameCall;
    calls.failAt = c.step == kSync || c.step == kRename ? 1 : 0;
    calls.failErrno = EIO;
    // Faults in opening and writing are aimed at the sibling's path, because the note itself also
    // opens and writes the list and a plain count of calls could hit that instead.
    PathFaultFileSys sibling(dir / kAnsweredListName + "$");
    sibling.openErrno = c.step == kSiblingOpen ? EMFILE : 0;
    sibling.writeErrno = c.step == kSiblingWrite ? ENOSPC : 0;
    {
      // Only one of the two file systems is installed in each case. The cast gives both branches
      // of the conditional a common pointer type.
      ScopedFileSys installed(c.step == kSync || c.step == kRename ? static_cast<FileSys*>(&calls) : &sibling);
      // The note still succeeds: its record is already in the list when the cut fails, so the
      // caller has lost nothing.
      ASSERT_TRUE(NoteRequest(pkt, 1, 2.0 * kAnsweredKept, 0, RequestState::kAnswered));
    }
    // This makes sure that the cut really reached the failing step; otherwise the checks below
    // could pass without any fault.
    if (c.step == kSync || c.step == kRename) EXPECT_TRUE(calls.failed);
    EXPECT_EQ(dir.Read(kAnsweredListName).size(), (2 * kAnsweredKept + 1) * kAnsweredRecordSize);
    EXPECT_FALSE(dir.Exists(std::string(kAnsweredListName) + "$"));
    EXPECT_EQ(StateOf(pkt, 1, 0.0), RequestState::kAnswered) << "nothing went";
    ASSERT_TRUE(NoteRequest(pkt, 1, 2.0 * kAnsweredKept + 1, 0, RequestState::kAnswered));
    EXPECT_EQ(dir.Read(kAnsweredListName).size(), kAnsweredKept * kAnsweredRecordSize);
  }
}

// A flood of passed-over requests never pushes out the answers that count
// today: the day's limits hold however many come.
TEST(Requests, TodaysAnswersOutliveAFloodOfPassedOverRequests) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  // The real clock is used because NoteRequest has no parameter for the current time.
  const double now = NowDateTime();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(NoteRequest(pkt, 7, 1000.0 + i, now, RequestState::kAnswered));
  // Two days old, this answer no longer counts towards today's limits, so the cut may drop it.
  ASSERT_TRUE(NoteRequest(pkt, 7, 2000.0, now - 2, RequestState::kAnswered));
  for (size_t i = 0; i <= 2 * kAnsweredKept; ++i)
    ASSERT_TRUE(NoteRequest(pkt, 8, static_cast<double>(i), now, RequestState::kPassedOver));
  // The cut comes when the list first passes twice kAnsweredKept, and four more notes follow it.
  // Even with today's three answers held on top, that is kAnsweredKept + 7 records at most.
  EXPECT_LT(dir.Read(kAnsweredListName).size(), (kAnsweredKept + 10) * kAnsweredRecordSize) << "it was cut";
  RequestLook look;
  ASSERT_TRUE(LookUpRequest(pkt, 7, 1.5, now, look));
  EXPECT_EQ(look.ofSystemToday, 3);
  EXPECT_EQ(StateOf(pkt, 7, 2000.0), RequestState::kNew) << "an older day's answer went";
}

TEST(Pending, KeysDatesAndAges) {
  const double id = DayNumber(2026, 12, 24) + TimeFraction(15, 44, 11);
  double back = 0;
  // Starting from -1 shows that the parser really writes 0 for a key without a system.
  int16_t from = -1;
  ASSERT_TRUE(ParseTransferKey(TransferKey(id), back, from));
  EXPECT_EQ(back, id);
  EXPECT_EQ(from, 0) << "a key of before names no system";
  ASSERT_TRUE(ParseTransferKey(TransferKey(id, 12), back, from));
  EXPECT_EQ(back, id);
  EXPECT_EQ(from, 12);
  EXPECT_EQ(TransferKey(id, 12), TransferKey(id) + "-12");
  ASSERT_TRUE(ParseTransferKey(TransferKey(id, -1), back, from));
  EXPECT_EQ(from, -1) << "every 16-bit system number has a key";
  // Refused are wrong lengths, digits that are not hexadecimal, an empty or zero system, leading
  // zeros, trailing text, a wrong separator, and 65536, which is one past 16 bits. System 0 is
  // written by leaving the suffix off.
  for (const char* bad : {"", "123", "XYZ0000000000000", "0000000000000000A", "99A45AFB94A5E640-", "99A45AFB94A5E640-0",
                          "99A45AFB94A5E640-012", "99A45AFB94A5E640-65536", "99A45AFB94A5E640-1x", "99A45AFB94A5E640+1"})
    EXPECT_FALSE(ParseTransferKey(bad, back, from)) << bad;
  EXPECT_TRUE(ParseTransferKey("99a45afb94a5e640", back, from)) << "either case";
  struct Case {
    double dateTime;
    const char* text;
  };
  // Seconds are cut off and not rounded, so 23:59:59 stays 23:59 and does not move into the next
  // day. A date of 0 means none and gives a dash.
  for (const Case c : {Case{id, "2026-12-24 15:44"}, Case{DayNumber(1994, 1, 3) + 0.0, "1994-01-03 00:00"},
                       Case{DayNumber(1994, 1, 3) + TimeFraction(23, 59, 59), "1994-01-03 23:59"}, Case{0, "-"}})
    EXPECT_EQ(ShortDateTime(c.dateTime), c.text) << c.text;
  // Only whole days count, so a tenth of a day is still age 0.
  EXPECT_EQ(AgeInDays(id, id + 0.1), 0);
  EXPECT_EQ(AgeInDays(id, id + 30.0), 30);
  EXPECT_EQ(AgeInDays(id + 1, id), 0) << "a moment in the future is no age";
}

}  // namespace
}  // namespace melka
