// The notes of damaged journals: one found with no report set waits for the
// next take; a report set gets those waiting first and each later one the
// moment it is found; after its guard, notes wait again. A damaged journal
// settled is removed with its note.
#include "store/journalfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

TEST(DamagedJournalNotes, WaitWithoutAReportAndGoToOneTheMomentItIsSet) {
  TakeDamagedJournalNotes();
  NoteDamagedJournal("NET\\A.JNL", "first");
  std::vector<std::string> told;
  {
    const DamagedJournalReport report([&told](const DamagedJournalNote& note) {
      told.push_back(note.directory + "|" + note.text);
    });
    EXPECT_EQ(told, std::vector<std::string>{"NET\\|first"}) << "the waiting note, as the report is set";
    NoteDamagedJournal("NET\\B.JNL", "second");
    EXPECT_EQ(told.size(), 2u) << "told as found";
    EXPECT_TRUE(TakeDamagedJournalNotes().empty());
  }
  NoteDamagedJournal("C.JNL", "third");
  EXPECT_EQ(told.size(), 2u) << "no report after its guard";
  const std::vector<DamagedJournalNote> waiting = TakeDamagedJournalNotes();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].directory, "");
  EXPECT_EQ(waiting[0].text, "third");
  EXPECT_TRUE(TakeDamagedJournalNotes().empty());
}

TEST(DamagedJournalNotes, ASettledDamagedJournalIsRemovedAndTold) {
  TempDir dir;
  const std::string path = dir / "T.JNL";
  const uint8_t body[8] = {'T', 'E', 'S', 'T', 1, 2, 3, 4};
  std::vector<uint8_t> bytes = Sealed(body, sizeof body);
  bytes[5] ^= 1;
  ASSERT_TRUE(WriteFile(path, bytes));
  uint8_t read[8] = {};
  const JournalState state = ReadJournal(path, read, sizeof read, "TEST");
  ASSERT_EQ(state, JournalState::kDamaged);
  std::vector<std::string> told;
  const DamagedJournalReport report([&told](const DamagedJournalNote& note) { told.push_back(note.text); });
  bool whole = true;
  EXPECT_TRUE(SettleJournal(state, path, whole));
  EXPECT_FALSE(whole);
  EXPECT_FALSE(JournalThere(path));
  EXPECT_EQ(told, std::vector<std::string>{"Removed The Damaged Journal " + path + ": its checksum does not hold"});
}

}  // namespace
}  // namespace melka
