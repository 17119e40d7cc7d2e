#include "receiver/receipts.h"

#include <string>

#include "formats/outbox.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"

namespace melka {

namespace {

std::string FileNameOf(const FileEntry& e) { return e.Text(FileEntry::kFileName, FileEntry::kFileNameWidth); }

}  // namespace

void HandleReceipt(ReceiverState& s) {
  FileLock lock(s.packetDir + kSendListName);  // the sender appends to it
  int32_t length = 0;
  const int16_t list = OpenReadWrite(s.packetDir + kSendListName, length);
  if (!FindTransfer(s, list)) {
    FCLOSE(list);
    return;
  }
  // The other system's clock: a value that is no date of years 100 to 9999
  // is written as day 0.
  double madeAt = s.buf.net.F64(NetFileHeader::kMadeAt);
  if (!(madeAt >= -657434.0 && madeAt < 2958466.0)) madeAt = 0;
  const std::string tail = NumText(s.remoteSystem) + " On " + DateText(madeAt);
  FSEEK(list, s.slotPos, 0);
  FREAD(list, s.buf.entry.data(), FileEntry::kSize);
  FREAD(list, s.buf.info.data(), SendInfo::kSize);
  const int16_t confirmsLeft = s.buf.entry.I16(FileEntry::kConfirmsLeft);
  if (confirmsLeft > 1) {
    s.buf.entry.SetI16(FileEntry::kConfirmsLeft, static_cast<int16_t>(confirmsLeft - 1));
    FSEEK(list, s.slotPos, 0);
    FWRITE(list, s.buf.entry.data(), FileEntry::kSize);
  } else {
    int32_t pos = s.slotPos;
    KILLREC(list, pos, static_cast<int16_t>(kSendRecordSize));
  }
  const std::string text = "File '" + FileNameOf(s.buf.entry) + "' Received OK At " +
                           s.buf.info.Text(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth) + " System: @" + tail;
  PostNotice(s.buf.header, kMsgKindOneLineNotice, s.localSystem, s.remoteSystem, text, s.packetDir);
  FCLOSE(list);
}

}  // namespace melka
