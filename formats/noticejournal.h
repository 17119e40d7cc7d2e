// The receipt notices that a rewrite of the send list owes, in the file
// "MELKATMP.SND$N" beside the list: written and flushed before the rewritten
// list takes the list's place, and removed once every notice is posted, so
// that a run stopped in between posts the rest at its next start.
//
//   offset width     field
//        0 8 chars   tag          "NOTICES2" (the version; "NOTICES1" of before)
//        8 uint64    listInode    the inode of the rewritten list: the notices
//                                 are owed only when the list is that file
//       16 int32     posted       notices already posted
//       20 int32     count        notices in the file
//       24 int32     postingAt    the notices from `posted` up to this one are
//                                 in the batch being handed to the host, -1
//                                 none; with
//       28 int32     batchSize    that batch's size in bytes
//       32 uint64    packetDevice the device and inode of that batch's file
//       40 uint64    packetInode  (store/handover.h)
//       48 uint64    checksum     XXH3 64-bit of the notices, then of bytes
//                                 0-15 and 20-23 (posted and the posting
//                                 fields change as the notices go out)
//       56 8         -            0
//       64           the notices, one after another:
//                      0 int16  toSystem    the receiving system
//                      2 int16  fromSystem  the system the receipt came from
//                      4 int16  length      of the text
//                      6 chars  text        length characters
// A journal of a receipt run that changes the list's records where they
// stand (listInode is then the list's own) holds after its notices the
// records it changes, so that a run stopped before they are all on the disk
// writes them again before it posts the notices:
//   offset width     field
//        0 4 chars   tag          "RECS"
//        4 int32     count        records
//        8           the records, one after another:
//                      0 int32     position  byte offset in the list, a multiple of 256
//                      4 256 bytes record    the SendRecord as it is after the change
// The checksum covers them after the notices, before the header's bytes.
// A journal whose count and checksum are both 0 was never finished (the
// run stopped before its changes were decided) and owes nothing.
// A journal of the older layout ("NOTICES1") has the first 24 bytes as its
// header and the notices from 24 on, no checksum, and is read as before.
//
// The notices go to the host a batch at a time. Before a batch is sealed
// its posting fields are written and forced: a run stopped after the seal
// finds that batch waiting for the host (or "MELKAOUT.RDY") by its identity
// and size, and counts its notices posted without posting them again; one
// stopped before finds none and posts them again. Once the host has taken
// the batch that can no longer be told, and they go again. A journal whose
// checksum does not hold
// is damaged and never trusted: it is removed with a log line and the
// notices it owed are not posted (the receipts are counted in the list; the
// log lines of the run that counted them say what they were).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace melka {

class FileHasher;

constexpr const char* kNoticeJournalSuffix = "$N";
constexpr const char* kNoticeJournalTag = "NOTICES2";
constexpr const char* kNoticeJournalOlderTag = "NOTICES1";

constexpr const char* kNoticeJournalChangesTag = "RECS";
struct SendRecordChange {
  int32_t position = 0;
  std::array<uint8_t, 256> record{};
  static constexpr size_t kHeadSize = 8, kSize = 4 + 256;
};
struct NoticeJournal {
  static constexpr size_t kTag = 0, kTagWidth = 8, kListInode = 8, kPosted = 16, kCount = 20, kPostingAt = 24,
                          kPacketDevice = 32, kPacketInode = 40, kChecksum = 48, kHeaderSize = 64,
                          kOlderHeaderSize = 24;
  static constexpr size_t kToSystem = 0, kFromSystem = 2, kLength = 4, kText = 6;
};

// The journal's header as read from its first kHeaderSize bytes (as many as
// the file has): tagged is false for a file that is not a notice journal
// (its other fields are then not to be used); older for one of the older
// layout, which has no posting fields and no checksum.
struct NoticeJournalHead {
  bool tagged = false;
  bool older = false;
  uint64_t listInode = 0;
  int32_t posted = 0;
  int32_t count = 0;
  int32_t postingAt = -1;
  uint64_t packetDevice = 0, packetInode = 0;
  uint64_t checksum = 0;
  size_t Size() const { return older ? NoticeJournal::kOlderHeaderSize : NoticeJournal::kHeaderSize; }
};
// Fills kHeaderSize bytes: the tag and listInode, none posted, none being
// posted, a count and checksum of 0 (put in when the journal is whole).
void EncodeNoticeJournalHead(uint8_t* head, uint64_t listInode);
NoticeJournalHead DecodeNoticeJournalHead(const uint8_t* head);
// The part of the checksum that the header gives, after the notices: bytes
// 0-15 and 20-23 of head.
void AddHeadToChecksum(FileHasher& hasher, const uint8_t* head);

// One notice's fields before its text (kText bytes).
struct OwedNoticeHead {
  int16_t toSystem = 0;
  int16_t fromSystem = 0;
  int16_t length = 0;  // of the text that follows
};
void EncodeOwedNoticeHead(uint8_t* head, const OwedNoticeHead& notice);
OwedNoticeHead DecodeOwedNoticeHead(const uint8_t* head);

}  // namespace melka
