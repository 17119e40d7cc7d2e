#include "store/dropincoming.h"

#include "store/journalfile.h"

#include <sys/stat.h>

#include <vector>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

constexpr size_t kMostName = 255;

std::string JournalName(const std::string& packetDir) { return packetDir + kIncomingDropName; }

}  // namespace

bool BeginIncomingDrop(const std::string& packetDir, const IncomingDrop& j) {
  if (j.holdFile.size() > kMostName || j.arrivalsFile.size() > kMostName) return false;
  IncomingDropHead head;
  head.SetText(IncomingDropHead::kTag, IncomingDropHead::kTagWidth, kIncomingDropTag);
  head.SetI16(IncomingDropHead::kHoldNameLength, static_cast<int16_t>(j.holdFile.size()));
  head.SetI16(IncomingDropHead::kArrivalsNameLength, static_cast<int16_t>(j.arrivalsFile.size()));
  head.SetF64(IncomingDropHead::kTransferId, j.transferId);
  head.SetI16(IncomingDropHead::kFromSystem, j.fromSystem);
  std::vector<uint8_t> bytes(head.bytes.begin(), head.bytes.end());
  bytes.insert(bytes.end(), j.holdFile.begin(), j.holdFile.end());
  bytes.insert(bytes.end(), j.arrivalsFile.begin(), j.arrivalsFile.end());
  const int16_t handle = FCREATE(JournalName(packetDir));
  if (handle == 0) return false;
  FWRITE(handle, bytes.data(), static_cast<uint16_t>(bytes.size()));
  bool ok = ErrorWord == 0 && FSYNC(handle) == 0;
  FCLOSE(handle);
  // The journal's name must be on the disk too before the record goes.
  ok = ok && SyncDirectory(packetDir);
  if (!ok) DiscardJournal(JournalName(packetDir));
  return ok;
}

IncomingDropLoad ReadIncomingDrop(const std::string& packetDir, IncomingDrop& j) {
  j = IncomingDrop();
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(JournalName(packetDir), 0, handle); !opened.ok())
    return opened.missing() ? IncomingDropLoad::kNone : IncomingDropLoad::kFailed;
  const int32_t length = FLENGTH(handle);
  if (FERROR() > 0) {
    CloseKeepingError(handle);
    return IncomingDropLoad::kFailed;
  }
  IncomingDropHead head;
  bool whole = false, read = true;
  if (length >= static_cast<int32_t>(IncomingDropHead::kSize) &&
      length <= static_cast<int32_t>(IncomingDropHead::kSize + 2 * kMostName)) {
    read = ReadAt(handle, 0, head.data(), IncomingDropHead::kSize);
    const int16_t n1 = head.I16(IncomingDropHead::kHoldNameLength), n2 = head.I16(IncomingDropHead::kArrivalsNameLength);
    whole = read && head.Text(IncomingDropHead::kTag, IncomingDropHead::kTagWidth) == kIncomingDropTag && n1 >= 0 &&
            n2 >= 0 && length == static_cast<int32_t>(IncomingDropHead::kSize) + n1 + n2;
    if (whole && n1 + n2 > 0) {
      std::vector<uint8_t> names(static_cast<size_t>(n1 + n2));
      read = ReadExact(handle, names.data(), static_cast<uint16_t>(names.size()));
      j.holdFile.assign(names.begin(), names.begin() + n1);
      j.arrivalsFile.assign(names.begin() + n1, names.end());
    }
    j.transferId = head.F64(IncomingDropHead::kTransferId);
    j.fromSystem = head.I16(IncomingDropHead::kFromSystem);
  }
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  if (!read) {
    ErrorWord = error;
    j = IncomingDrop();
    return IncomingDropLoad::kFailed;
  }
  if (whole) return IncomingDropLoad::kLoaded;
  // Cut short while it was written: the drop had not begun.
  j = IncomingDrop();
  return EndIncomingDrop(packetDir) ? IncomingDropLoad::kNone : IncomingDropLoad::kFailed;
}

// What the drop did is on the disk before its journal goes (RemoveJournal).
bool EndIncomingDrop(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

}  // namespace melka
