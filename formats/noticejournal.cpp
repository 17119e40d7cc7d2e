/*
 * Converts the head of a notice journal, and the small head of each owed notice, between their
 * bytes and structs, and feeds the journal head to a checksum. The caller supplies buffers of full
 * size and does the reading, writing and comparing. Decoding does not stop at an unknown tag, so
 * tagged must be looked at before the other fields are used.
 */
#include "formats/noticejournal.h"

#include <algorithm>

#include "formats/filehash.h"
#include "toolkit/bytes.h"

namespace melka {

void EncodeNoticeJournalHead(uint8_t* head, uint64_t listInode) {
  std::fill(head, head + NoticeJournal::kHeaderSize, uint8_t{0});
  PutText(head + NoticeJournal::kTag, NoticeJournal::kTagWidth, kNoticeJournalTag);
  PutU64(head + NoticeJournal::kListInode, listInode);
  // Has to come after the fill: postingAt starts at -1, while posted and count start at the fill's
  // 0.
  PutI32(head + NoticeJournal::kPostingAt, -1);
}

NoticeJournalHead DecodeNoticeJournalHead(const uint8_t* head) {
  NoticeJournalHead h;
  const std::string tag = GetText(head + NoticeJournal::kTag, NoticeJournal::kTagWidth);
  h.tagged = tag == kNoticeJournalTag || tag == kNoticeJournalOlderTag;
  h.older = tag == kNoticeJournalOlderTag;
  h.listInode = GetU64(head + NoticeJournal::kListInode);
  h.posted = GetI32(head + NoticeJournal::kPosted);
  h.count = GetI32(head + NoticeJournal::kCount);
  // Under the older tag these four keep the values the struct starts with, whatever the bytes
  // there hold.
  if (!h.older) {
    h.postingAt = GetI32(head + NoticeJournal::kPostingAt);
    h.packetDevice = GetU64(head + NoticeJournal::kPacketDevice);
    h.packetInode = GetU64(head + NoticeJournal::kPacketInode);
    h.checksum = GetU64(head + NoticeJournal::kChecksum);
  }
  return h;
}

void AddHeadToChecksum(FileHasher& hasher, const uint8_t* head) {
  // Takes what lies before posted, then the count, and steps over posted itself, so posted can
  // advance without changing the sum.
  hasher.Add(head, NoticeJournal::kPosted);
  hasher.Add(head + NoticeJournal::kCount, 4);
}

void EncodeOwedNoticeHead(uint8_t* head, const OwedNoticeHead& notice) {
  PutI16(head + NoticeJournal::kToSystem, notice.toSystem);
  PutI16(head + NoticeJournal::kFromSystem, notice.fromSystem);
  PutI16(head + NoticeJournal::kLength, notice.length);
}

OwedNoticeHead DecodeOwedNoticeHead(const uint8_t* head) {
  return OwedNoticeHead{GetI16(head + NoticeJournal::kToSystem), GetI16(head + NoticeJournal::kFromSystem),
                        GetI16(head + NoticeJournal::kLength)};
}

}  // namespace melka
