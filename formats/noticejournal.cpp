/*
 * Converts the journal's header and the fields before each notice's text between structs and raw
 * bytes at fixed offsets. The caller supplies a buffer of at least 24 bytes for the header or 6
 * for a notice, and handles the text itself.
 */
#include "formats/noticejournal.h"

#include "toolkit/bytes.h"

namespace melka {

void EncodeNoticeJournalHead(uint8_t* head, uint64_t listInode) {
  PutText(head + NoticeJournal::kTag, NoticeJournal::kTagWidth, kNoticeJournalTag);
  PutU64(head + NoticeJournal::kListInode, listInode);
  PutI32(head + NoticeJournal::kPosted, 0);
  // Until the real count is put in, a journal cut short reads as holding no notices.
  PutI32(head + NoticeJournal::kCount, 0);
}

NoticeJournalHead DecodeNoticeJournalHead(const uint8_t* head) {
  NoticeJournalHead h;
  // A wrong tag does not stop the decoding, so tagged must be checked before the other fields are
  // used.
  h.tagged = GetText(head + NoticeJournal::kTag, NoticeJournal::kTagWidth) == kNoticeJournalTag;
  h.listInode = GetU64(head + NoticeJournal::kListInode);
  h.posted = GetI32(head + NoticeJournal::kPosted);
  h.count = GetI32(head + NoticeJournal::kCount);
  return h;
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
