// The receipt notices that a rewrite of the send list owes, in the file
// "MELKATMP.SND$N" beside the list: written and flushed before the rewritten
// list takes the list's place, and removed once every notice is posted, so
// that a run stopped in between posts the rest at its next start.
//
//   offset width     field
//        0 8 chars   tag        "NOTICES1"
//        8 uint64    listInode  the inode of the rewritten list: the notices
//                               are owed only when the list is that file
//       16 int32     posted     notices already posted
//       20 int32     count      notices in the file
//       24           the notices, one after another:
//                      0 int16  toSystem    the receiving system
//                      2 int16  fromSystem  the system the receipt came from
//                      4 int16  length      of the text
//                      6 chars  text        length characters
#pragma once

#include <cstddef>

namespace melka {

constexpr const char* kNoticeJournalSuffix = "$N";
constexpr const char* kNoticeJournalTag = "NOTICES1";

struct NoticeJournal {
  static constexpr size_t kTag = 0, kTagWidth = 8, kListInode = 8, kPosted = 16, kCount = 20, kHeaderSize = 24;
  static constexpr size_t kToSystem = 0, kFromSystem = 2, kLength = 4, kText = 6;
};

}  // namespace melka
