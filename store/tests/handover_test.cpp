// What a stopped writer leaves of a batch for the host is settled at the
// next start: a batch sealed ("MELKAOUT.RDY") is renamed into place (the
// journal of the send it commits goes first), a partial one
// ("MELKAOUT.TMP") is removed and the journal beside it told that its batch
// is gone, a rename by link that stopped half-way is not made twice; names
// rise and are never taken over.
#include "store/handover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "formats/filehash.h"
#include "store/sendjournal.h"
#include "toolkit/fileio.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/waiting.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

TEST(HandOverNames, SixDigitsInAnyCase) {
  EXPECT_EQ(HandOverName(42), "P398-000042.NET");
  const struct {
    const char* name;
    int32_t number;
  } cases[] = {{"P398-000042.NET", 42}, {"p398-999999.net", 999999}, {"P398.NET", -1},
               {"P398-00042.NET", -1},  {"P398-0000a2.NET", -1},     {"P398-000042.NET.TMP", -1}};
  for (const auto& c : cases) EXPECT_EQ(HandOverNumber(c.name), c.number) << c.name;
}

TEST(SettleHandOver, ASealedBatchGoesIntoPlaceWithTheJournalOfItsSendGone) {
  TempDir dir("melka-handover");
  const std::string pdir = dir.path() + "/";
  WriteFile(pdir + "P398-000004.NET", "older");
  ASSERT_TRUE(BeginSendJournal(pdir, 0, 45000.5));
  WriteFile(pdir + kHandOverReadyName, "sealed");
  ASSERT_TRUE(SettleHandOverLocked(pdir));
  EXPECT_EQ(ReadFile(pdir + "P398-000005.NET"), "sealed") << "one past the highest that waits";
  EXPECT_FALSE(std::filesystem::exists(pdir + kHandOverReadyName));
  EXPECT_FALSE(std::filesystem::exists(pdir + kSendJournalName)) << "the send is committed";
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST(SettleHandOver, APartialBatchGoesAndItsJournalIsToldSo) {
  TempDir dir("melka-handover");
  const std::string pdir = dir.path() + "/";
  ASSERT_TRUE(BeginSendJournal(pdir, 0, 45000.5));
  WriteFile(pdir + kHandOverWritingName, "half");
  EXPECT_TRUE(JournalOwnsBatch(pdir));
  ASSERT_TRUE(SettleHandOverLocked(pdir));
  EXPECT_FALSE(std::filesystem::exists(pdir + kHandOverWritingName));
  EXPECT_FALSE(AnyWaiting(pdir));
  ASSERT_TRUE(std::filesystem::exists(pdir + kSendJournalName)) << "kept: it takes back the send's records";
  EXPECT_FALSE(JournalOwnsBatch(pdir));
  // A later batch sealed beside that journal is not taken for its send's.
  WriteFile(pdir + kHandOverReadyName, "a receipt");
  ASSERT_TRUE(SettleHandOverLocked(pdir));
  EXPECT_EQ(ReadFile(pdir + "P398-000001.NET"), "a receipt");
  EXPECT_TRUE(std::filesystem::exists(pdir + kSendJournalName));
}

TEST(SettleHandOver, ARenameByLinkStoppedHalfWayIsNotMadeTwice) {
  TempDir dir("melka-handover");
  const std::string pdir = dir.path() + "/";
  WriteFile(pdir + kHandOverReadyName, "sealed");
  ASSERT_EQ(::link((pdir + kHandOverReadyName).c_str(), (pdir + "P398-000003.NET").c_str()), 0);
  ASSERT_TRUE(SettleHandOverLocked(pdir));
  EXPECT_EQ(WaitingPaths(pdir), std::vector<std::string>{pdir + "P398-000003.NET"});
  EXPECT_FALSE(std::filesystem::exists(pdir + kHandOverReadyName));
}

TEST(HandOverBytesTest, ANameThatExistsIsNeverTakenOver) {
  TempDir dir("melka-handover");
  const std::string pdir = dir.path() + "/";
  WriteFile(pdir + "P398-999999.NET", "last");
  WriteFile(pdir + "P398-000001.NET", "first");
  bool passed = false;
  ASSERT_TRUE(HandOverBytes(pdir, "new", &passed));
  EXPECT_TRUE(passed);
  EXPECT_EQ(ReadFile(pdir + "P398-999999.NET"), "last");
  EXPECT_EQ(ReadFile(pdir + "P398-000001.NET"), "first");
  EXPECT_EQ(ReadFile(pdir + "P398-000002.NET"), "new") << "after the highest, round to the next free one";
}

// The identity noted before the seal finds the batch while it waits, sealed
// or in place, and only with its size and the hash of its bytes; a batch
// left sealed by a failure after the seal waits for the next start.
TEST(HandOverBytesTest, ABatchNotedBeforeItsSealIsFoundWhileItWaits) {
  TempDir dir("melka-handover");
  const std::string pdir = dir.path() + "/";
  const std::string bytes = "the receipt and the letter";
  FileHasher hasher;
  hasher.Add(bytes.data(), bytes.size());
  const uint64_t hash = hasher.Digest();
  FileId noted;
  bool sealedThen = true, passed = true;
  ASSERT_TRUE(HandOverBytes(
      pdir, bytes, &passed,
      [&](const SealedBatch& batch) {
        noted = batch.id;
        EXPECT_EQ(batch.size, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(batch.hash, hash);
        sealedThen = SealedBatchWaits(pdir, batch.id, batch.size, batch.hash);
        return true;
      },
      [&] {
        EXPECT_TRUE(SealedBatchWaits(pdir, noted, static_cast<int64_t>(bytes.size()), hash)) << "sealed";
        EXPECT_FALSE(AnyWaiting(pdir)) << "not yet in place";
        return false;
      }));
  EXPECT_FALSE(sealedThen) << "not sealed before the seal";
  EXPECT_FALSE(passed);
  EXPECT_TRUE(std::filesystem::exists(pdir + kHandOverReadyName));
  ASSERT_TRUE(SettleHandOverLocked(pdir));
  EXPECT_EQ(ReadFile(pdir + "P398-000001.NET"), bytes);
  EXPECT_TRUE(SealedBatchWaits(pdir, noted, static_cast<int64_t>(bytes.size()), hash)) << "in place";
  EXPECT_FALSE(SealedBatchWaits(pdir, noted, static_cast<int64_t>(bytes.size()), hash ^ 1)) << "other bytes";
  EXPECT_FALSE(SealedBatchWaits(pdir, noted, static_cast<int64_t>(bytes.size()) + 1, hash)) << "another size";
  TakeWaiting(pdir);
  EXPECT_FALSE(SealedBatchWaits(pdir, noted, static_cast<int64_t>(bytes.size()), hash)) << "taken by the host";
}

}  // namespace
}  // namespace melka
