/*
 * Records on disk which transfer is being dropped, so that a drop that was interrupted can be
 * finished later. BeginDropJournal must succeed before anything of the transfer is removed, and
 * EndDropJournal comes last. In between, ReadDropJournal gives back the two file names, the
 * transfer id and the system. The file is a fixed head followed by both names without separators,
 * their lengths standing in the head.
 */
#include "formats/dropjournal.h"

#include <sys/stat.h>

#include <vector>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

// Both sides keep to this limit: a longer name is refused when writing, and a file too long for
// two such names is not accepted when reading.
constexpr size_t kMostName = 255;

std::string JournalName(const std::string& packetDir) { return packetDir + kDropJournalName; }

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool JournalThere(const std::string& packetDir) {
  struct stat st;
  return ::lstat(HostPath(JournalName(packetDir)).c_str(), &st) == 0;
}

}  // namespace

bool BeginDropJournal(const std::string& packetDir, const DropJournal& j) {
  if (j.holdFile.size() > kMostName || j.arrivalsFile.size() > kMostName) return false;
  DropJournalHead head;
  head.SetText(DropJournalHead::kTag, DropJournalHead::kTagWidth, kDropJournalTag);
  head.SetI16(DropJournalHead::kHoldNameLength, static_cast<int16_t>(j.holdFile.size()));
  head.SetI16(DropJournalHead::kArrivalsNameLength, static_cast<int16_t>(j.arrivalsFile.size()));
  head.SetF64(DropJournalHead::kTransferId, j.transferId);
  head.SetI16(DropJournalHead::kFromSystem, j.fromSystem);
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
  // A journal that may not be whole or durable is taken away again, since the caller will not
  // start the drop.
  if (!ok) EndDropJournal(packetDir);
  return ok;
}

// Tells three cases apart: a whole journal is loaded, a malformed one is erased and counts as
// none, and one that cannot be read stays on the disk and is reported as failed.
DropJournalLoad ReadDropJournal(const std::string& packetDir, DropJournal& j) {
  j = DropJournal();
  ErrorWord = 0;
  const int16_t handle = FOPENNL(JournalName(packetDir), 0);
  // Errors 2 and 3 count as no journal; any other must not pass for one, or an unfinished drop
  // would be overlooked.
  if (handle == 0) return ErrorWord == 2 || ErrorWord == 3 ? DropJournalLoad::kNone : DropJournalLoad::kFailed;
  const int32_t length = FLENGTH(handle);
  if (FERROR() > 0) {
    const int16_t error = ErrorWord;
    FCLOSE(handle);
    ErrorWord = error;
    return DropJournalLoad::kFailed;
  }
  DropJournalHead head;
  bool whole = false, read = true;
  // The length is checked before the head is trusted, and must then match exactly: names of 12 and
  // 8 bytes need the head size plus 20. The upper bound also keeps the size of the second read
  // within 16 bits.
  if (length >= static_cast<int32_t>(DropJournalHead::kSize) &&
      length <= static_cast<int32_t>(DropJournalHead::kSize + 2 * kMostName)) {
    read = ReadAt(handle, 0, head.data(), DropJournalHead::kSize);
    const int16_t n1 = head.I16(DropJournalHead::kHoldNameLength), n2 = head.I16(DropJournalHead::kArrivalsNameLength);
    whole = read && head.Text(DropJournalHead::kTag, DropJournalHead::kTagWidth) == kDropJournalTag && n1 >= 0 &&
            n2 >= 0 && length == static_cast<int32_t>(DropJournalHead::kSize) + n1 + n2;
    if (whole && n1 + n2 > 0) {
      std::vector<uint8_t> names(static_cast<size_t>(n1 + n2));
      read = ReadExact(handle, names.data(), static_cast<uint16_t>(names.size()));
      j.holdFile.assign(names.begin(), names.begin() + n1);
      j.arrivalsFile.assign(names.begin() + n1, names.end());
    }
    j.transferId = head.F64(DropJournalHead::kTransferId);
    j.fromSystem = head.I16(DropJournalHead::kFromSystem);
  }
  // Saved before the close, which may change ErrorWord.
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  if (!read) {
    ErrorWord = error;
    j = DropJournal();
    return DropJournalLoad::kFailed;
  }
  if (whole) return DropJournalLoad::kLoaded;
  // Cut short while it was written: the drop had not begun.
  j = DropJournal();
  return EndDropJournal(packetDir) ? DropJournalLoad::kNone : DropJournalLoad::kFailed;
}

// A journal that is already gone counts as success, so ending twice does no harm.
bool EndDropJournal(const std::string& packetDir) {
  int16_t result = 0;
  ERASEF(JournalName(packetDir), result);
  return result == 0 || !JournalThere(packetDir);
}

}  // namespace melka
