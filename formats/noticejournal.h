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
#include <cstdint>

namespace melka {

constexpr const char* kNoticeJournalSuffix = "$N";
constexpr const char* kNoticeJournalTag = "NOTICES1";

struct NoticeJournal {
  static constexpr size_t kTag = 0, kTagWidth = 8, kListInode = 8, kPosted = 16, kCount = 20, kHeaderSize = 24;
  static constexpr size_t kToSystem = 0, kFromSystem = 2, kLength = 4, kText = 6;
};

// The journal's header as read: tagged is false for a file that is not a
// notice journal (its other fields are then not to be used).
struct NoticeJournalHead {
  bool tagged = false;
  uint64_t listInode = 0;
  int32_t posted = 0;
  int32_t count = 0;
};
// Fills kHeaderSize bytes: the tag and listInode, none posted, a count of 0
// (put in when the journal is whole).
void EncodeNoticeJournalHead(uint8_t* head, uint64_t listInode);
NoticeJournalHead DecodeNoticeJournalHead(const uint8_t* head);

// One notice's fields before its text (kText bytes).
struct OwedNoticeHead {
  int16_t toSystem = 0;
  int16_t fromSystem = 0;
  int16_t length = 0;  // of the text that follows
};
void EncodeOwedNoticeHead(uint8_t* head, const OwedNoticeHead& notice);
OwedNoticeHead DecodeOwedNoticeHead(const uint8_t* head);

}  // namespace melka
