// The incoming list: held transfers, then the arrivals records of the
// transfers whose block 1 has not come, each transfer once.
#include "store/pending.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "store/arrivals.h"
#include "store/handover.h"
#include "store/holdlist.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

TEST(PendingTest, ArrivalsOfAHeldTransferAreNotListedAgain) {
  TempDir dir("melka-pending");
  const std::string packetDir = dir.path() + "/";
  const std::string holdDir = dir.path() + "/";
  struct Held {
    double id;
    int16_t from;  // 0: a record that names no system
  } held[] = {{1.5, 12}, {2.5, 0}};
  {
    HoldList list;
    ASSERT_TRUE(list.Open(packetDir + kHoldListName));
    for (const Held& h : held) {
      FileEntry e;
      e.SetF64(FileEntry::kTransferId, h.id);
      e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, "F.DAT");
      e.SetI32(FileEntry::kFileSize, 100000);
      e.SetI16(FileEntry::kBlocksLeft, 3);
      if (h.from != 0) SetHeldFrom(e, h.from);
      FileNote n;
      int32_t pos = 0;
      ASSERT_TRUE(list.Append(e, n, pos));
    }
  }
  struct Record {
    double id;
    int16_t from;
    bool listed;  // as a transfer waiting for its block 1
  } records[] = {
      {1.5, 12, false},  // the held transfer's own
      {2.5, 7, false},   // the id of a held record that names no system: that transfer's
      {1.5, 9, true},    // the same id from another system: a transfer of its own
      {3.5, 12, true},
  };
  for (const Record& r : records) {
    Arrivals a;
    a.Start(r.id, 4, false, r.from);
    a.fromSystem = r.from;
    a.Mark(2);  // block 1 not in
    ASSERT_TRUE(SaveArrivals(holdDir, a)) << r.id;
  }
  std::vector<IncomingTransfer> incoming;
  std::string error;
  ASSERT_TRUE(ReadIncoming(packetDir, holdDir, incoming, error)) << error;
  std::vector<std::pair<double, int16_t>> waiting;
  size_t heldCount = 0;
  for (const IncomingTransfer& t : incoming) {
    if (t.waitingForFirst) {
      waiting.push_back({t.transferId, t.keySystem});
    } else {
      ++heldCount;
    }
  }
  EXPECT_EQ(heldCount, 2u);
  std::vector<std::pair<double, int16_t>> want;
  for (const Record& r : records) {
    if (r.listed) want.push_back({r.id, r.from});
  }
  std::sort(waiting.begin(), waiting.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(waiting, want);
  CLOSEFIL(-1);
}

// The files that wait for the host are counted message by message by the
// one framing: a list of one entry is stepped over as the receiver steps.
TEST(PendingTest, WaitingFilesAreCountedByTheirFraming) {
  TempDir dir("melka-pending");
  const std::string packetDir = dir.path() + "/";
  using namespace testpkt;
  std::vector<uint8_t> bytes = BuildMessage(NetMessage(0, 1, std::vector<uint8_t>(64, 0), {2}));
  std::vector<uint8_t> deleted = BuildMessage(NetMessage(0, 1, std::vector<uint8_t>(70, 0), {2, 3, 4}));
  PutI16(deleted.data() + PacketHeader::kMsgKind, kMsgKindDeleted);
  Append(bytes, deleted);
  Append(bytes, BuildMessage(Notice(15, 1, 2, "Hello")));
  WriteFile(packetDir + HandOverName(1), bytes);
  std::vector<WaitingFile> files;
  std::string error;
  ASSERT_TRUE(ReadWaitingFiles(packetDir, files, error)) << error;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].messages, 3);
  EXPECT_EQ(files[0].deleted, 1);
  EXPECT_EQ(files[0].bytes, static_cast<int64_t>(bytes.size()));
}

}  // namespace
}  // namespace melka

namespace melka {
namespace {

// Several drops of one listing: each outcome as a drop of its own would
// give, in the order asked, and a transfer dropped once is not found again.
TEST(PendingTest, DropsOfOneListingEachGiveTheirOwnOutcome) {
  TempDir dir("melka-pending");
  const std::string packetDir = dir.path() + "/";
  const std::string holdDir = dir.path() + "/";
  for (const auto& [id, from] : std::vector<std::pair<double, int16_t>>{{1.5, 12}, {1.5, 9}, {3.5, 12}}) {
    Arrivals a;
    a.Start(id, 4, false, from);
    a.fromSystem = from;
    a.Mark(2);
    ASSERT_TRUE(SaveArrivals(holdDir, a));
  }
  std::vector<IncomingTransfer> incoming;
  std::string error;
  ASSERT_TRUE(ReadIncoming(packetDir, holdDir, incoming, error)) << error;
  ASSERT_EQ(incoming.size(), 3u);
  const std::vector<IncomingDropAsk> asks{{1.5, 0}, {3.5, 12}, {3.5, 12}, {1.5, 9}, {1.5, 0}, {7.5, 0}};
  std::vector<DropOutcome> outcomes;
  DropIncomingOfListing(packetDir, holdDir, incoming, asks,
                        [&](size_t i, DropOutcome d, const std::string&) {
                          EXPECT_EQ(i, outcomes.size());
                          outcomes.push_back(d);
                        });
  const std::vector<DropOutcome> want{DropOutcome::kAmbiguous, DropOutcome::kDropped, DropOutcome::kNotFound,
                                      DropOutcome::kDropped,   DropOutcome::kDropped, DropOutcome::kNotFound};
  EXPECT_EQ(outcomes, want);
  ASSERT_TRUE(ReadIncoming(packetDir, holdDir, incoming, error)) << error;
  EXPECT_TRUE(incoming.empty());
  CLOSEFIL(-1);
}

}  // namespace
}  // namespace melka
