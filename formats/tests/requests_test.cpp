// The request and poll messages, their moments, and the memory of answered
// requests; the keys and dates of the pending listing.
#include "formats/requests.h"

#include <gtest/gtest.h>

#include "formats/arrivals.h"
#include "formats/pending.h"
#include "formats/transferid.h"
#include "toolkit/clock.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

TEST(Requests, AFileRequestIsAReceiptShapedMessageWithTheNameInBytes44To55) {
  PacketHeader h;
  NetFileHeader n;
  const double moment = DayNumber(2026, 12, 24) + TimeFraction(15, 30, 0);
  // The sender, 1, comes before the addressee, 2, in the arguments.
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
  EXPECT_EQ(n.F64(NetFileHeader::kMadeAt), moment);
  // The moment doubles as the request's identity, which is why two requests of one system need
  // different moments.
  EXPECT_EQ(n.F64(NetFileHeader::kTransferId), moment);
  EXPECT_EQ(n.I32(NetFileHeader::kBlockLength), 0);
  // The nine characters of the name are padded with blanks to twelve, and RequestedName must strip
  // them again.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.data() + 44), 12), "GAMES.ZIP   ");
  for (size_t i = 56; i < 64; ++i) EXPECT_EQ(n.bytes[i], 0) << i;
  EXPECT_EQ(RequestedName(n), "GAMES.ZIP");

  // h and n still hold the file request, so a transferId of 0 afterwards shows that the poll
  // overwrites the old one.
  MakePollRequest(h, n, 1, 3, moment);
  EXPECT_EQ(n.I16(NetFileHeader::kNetCase), kCasePollRequest);
  EXPECT_EQ(h.I16(PacketHeader::kToSystem), 3);
  EXPECT_EQ(n.F64(NetFileHeader::kTransferId), 0);
}

TEST(Requests, NamesThatCannotTravel) {
  // An empty answer means the name can travel, and any other text is the problem found.
  EXPECT_EQ(RequestNameProblem("A.TXT"), "");
  EXPECT_EQ(RequestNameProblem("ABCDEFGH.TXT"), "");
  EXPECT_NE(RequestNameProblem(""), "");
  // Nine characters before the dot, one more than the eight that just passed.
  EXPECT_NE(RequestNameProblem("ABCDEFGHI.TXT"), "");
  // Unsafe names travel: the asked system refuses them with a notice.
  EXPECT_EQ(RequestNameProblem("..\\A.TXT"), "");
}

TEST(Requests, MomentsOfOneSecondAreToldApart) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  const double now = DayNumber(2026, 12, 24) + TimeFraction(15, 30, 0);
  // Each call records the moment it hands out, so the order of the three calls matters: they give
  // 15:30:00, 15:30:01 and 15:30:02 for the same clock time.
  const double first = NewRequestMoment(pkt, now);
  const double second = NewRequestMoment(pkt, now);
  const double third = NewRequestMoment(pkt, now);
  EXPECT_EQ(first, now);
  EXPECT_EQ(second, FreeTransferId(first, {first}));
  EXPECT_EQ(third, FreeTransferId(second, {second}));
  double last = 0;
  ASSERT_TRUE(ReadLastTransferId(pkt, last));
  EXPECT_EQ(last, third);
  // Times count in days, so this is the next day, well past the last moment used.
  EXPECT_EQ(NewRequestMoment(pkt, now + 1.0), now + 1.0) << "a later moment is taken as it is";
}

TEST(Requests, AnAnsweredRequestIsRememberedByItsSystemAndIdentity) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  double at = 0;
  bool ok = false;
  EXPECT_EQ(LookUpRequest(pkt, 1, 100.5, at, ok), RequestState::kNew);
  // ok started as false, so the lookup must set it itself, even when there is no list yet.
  EXPECT_TRUE(ok);
  EXPECT_FALSE(dir.Exists(kAnsweredListName)) << "looking creates nothing";
  ASSERT_TRUE(NoteRequest(pkt, 1, 100.5, 200.25, RequestState::kBeingAnswered));
  // The same identity from another system is a request of its own and gets a second record.
  ASSERT_TRUE(NoteRequest(pkt, 2, 100.5, 201.0, RequestState::kAnswered));
  EXPECT_EQ(LookUpRequest(pkt, 1, 100.5, at, ok), RequestState::kBeingAnswered);
  EXPECT_EQ(at, 200.25);
  EXPECT_EQ(LookUpRequest(pkt, 2, 100.5, at, ok), RequestState::kAnswered);
  EXPECT_EQ(LookUpRequest(pkt, 1, 100.75, at, ok), RequestState::kNew);
  // The time passed here is 0, yet the lookup must still give 200.25: an existing record changes
  // only its state, and the list stays at two records.
  ASSERT_TRUE(NoteRequest(pkt, 1, 100.5, 0, RequestState::kAnswered));
  EXPECT_EQ(LookUpRequest(pkt, 1, 100.5, at, ok), RequestState::kAnswered);
  EXPECT_EQ(at, 200.25) << "a change of state keeps the record";
  EXPECT_EQ(dir.Read(kAnsweredListName).size(), 2 * kAnsweredRecordSize);
}

TEST(Requests, TheMemoryStaysBounded) {
  TempDir dir("requests");
  const std::string pkt = dir.path() + "/";
  // One note more than twice kAnsweredKept. Were that 4, ids 0 to 8 would be noted and four
  // records left, with 8 among them and 0 gone.
  for (size_t i = 0; i <= 2 * kAnsweredKept; ++i)
    ASSERT_TRUE(NoteRequest(pkt, 1, static_cast<double>(i), 0, RequestState::kAnswered));
  EXPECT_EQ(dir.Read(kAnsweredListName).size(), kAnsweredKept * kAnsweredRecordSize);
  double at = 0;
  bool ok = false;
  EXPECT_EQ(LookUpRequest(pkt, 1, 2.0 * kAnsweredKept, at, ok), RequestState::kAnswered);
  EXPECT_EQ(LookUpRequest(pkt, 1, 0.0, at, ok), RequestState::kNew) << "the oldest went";
}

TEST(Pending, KeysDatesAndAges) {
  const double id = DayNumber(2026, 12, 24) + TimeFraction(15, 44, 11);
  double back = 0;
  int16_t from = -1;
  ASSERT_TRUE(ParseTransferKey(TransferKey(id), back, from));
  // Exact equality holds because the key carries all eight bytes of the double, not a rounded
  // decimal.
  EXPECT_EQ(back, id);
  EXPECT_EQ(from, 0) << "a key of before names no system";
  ASSERT_TRUE(ParseTransferKey(TransferKey(id, 12), back, from));
  EXPECT_EQ(back, id);
  EXPECT_EQ(from, 12);
  EXPECT_EQ(TransferKey(id, 12), TransferKey(id) + "-12");
  ASSERT_TRUE(ParseTransferKey(TransferKey(id, -1), back, from));
  EXPECT_EQ(from, -1) << "every 16-bit system number has a key";
  // Refused are wrong lengths, a non-hex digit, a wrong separator and a suffix that is empty,
  // zero, zero-padded, above 65535 or followed by a letter. Refusing the padded form keeps one
  // spelling per system.
  for (const char* bad : {"", "123", "XYZ0000000000000", "0000000000000000A", "99A45AFB94A5E640-", "99A45AFB94A5E640-0",
                          "99A45AFB94A5E640-012", "99A45AFB94A5E640-65536", "99A45AFB94A5E640-1x", "99A45AFB94A5E640+1"})
    EXPECT_FALSE(ParseTransferKey(bad, back, from)) << bad;
  EXPECT_TRUE(ParseTransferKey("99a45afb94a5e640", back, from)) << "either case";
  struct Case {
    double dateTime;
    const char* text;
  };
  // Seconds are dropped, not rounded: 15:44:11 shows as 15:44 and 23:59:59 stays 23:59 of the same
  // day. Zero means no date.
  for (const Case c : {Case{id, "2026-12-24 15:44"}, Case{DayNumber(1994, 1, 3) + 0.0, "1994-01-03 00:00"},
                       Case{DayNumber(1994, 1, 3) + TimeFraction(23, 59, 59), "1994-01-03 23:59"}, Case{0, "-"}})
    EXPECT_EQ(ShortDateTime(c.dateTime), c.text) << c.text;
  // Only full days count, so a tenth of a day is still age 0.
  EXPECT_EQ(AgeInDays(id, id + 0.1), 0);
  EXPECT_EQ(AgeInDays(id, id + 30.0), 30);
  EXPECT_EQ(AgeInDays(id + 1, id), 0) << "a moment in the future is no age";
}

}  // namespace
}  // namespace melka
