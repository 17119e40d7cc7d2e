/*
 * Keeps on disk the two file names and the transfer's identity that a stopped drop needs in order
 * to be finished. BeginIncomingDrop packs a fixed head and both names into one buffer, which
 * WriteJournal seals; ReadIncomingDrop takes that apart again and hands out names only when tag,
 * lengths and any seal agree. A journal that fails those tests is removed by the reader itself
 * through EndIncomingDrop, so reading can change the directory. Nothing is held in memory between
 * calls: the file in packetDir is the only link.
 */
#include "store/dropincoming.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "store/journalfile.h"

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

// Writer and reader share this limit: a name the writer let through above it would make the reader
// discard the journal as cut short.
constexpr size_t kMostName = 255;

std::string JournalName(const std::string& packetDir) { return packetDir + kIncomingDropName; }

}  // namespace

FileStatus BeginIncomingDrop(const std::string& packetDir, const IncomingDrop& j) {
  // Checked before anything is written, so a refused drop leaves no journal; it also keeps both
  // lengths within the int16 fields.
  if (j.holdFile.size() > kMostName || j.arrivalsFile.size() > kMostName)
    return FileStatus(FileStep::kCreate, JournalName(packetDir), kPathNotFound);
  IncomingDropHead head;
  head.SetText(IncomingDropHead::kTag, IncomingDropHead::kTagWidth, kIncomingDropTag);
  head.SetI16(IncomingDropHead::kHoldNameLength, static_cast<int16_t>(j.holdFile.size()));
  head.SetI16(IncomingDropHead::kArrivalsNameLength, static_cast<int16_t>(j.arrivalsFile.size()));
  head.SetF64(IncomingDropHead::kTransferId, j.transferId);
  head.SetI16(IncomingDropHead::kFromSystem, j.fromSystem);
  std::vector<uint8_t> bytes(head.bytes.begin(), head.bytes.end());
  // The names follow each other without a terminator, so their order here must match the split by
  // n1 and n2 in ReadIncomingDrop.
  bytes.insert(bytes.end(), j.holdFile.begin(), j.holdFile.end());
  bytes.insert(bytes.end(), j.arrivalsFile.begin(), j.arrivalsFile.end());
  // Its name is on the disk too before the record goes.
  return WriteJournal(packetDir, kIncomingDropName, bytes.data(), bytes.size(), JournalLayout::kSealed);
}

IncomingDropLoad ReadIncomingDrop(const std::string& packetDir, IncomingDrop& j, FileStatus* why) {
  // Cleared first, so every result but kLoaded leaves the caller with empty names.
  j = IncomingDrop();
  const std::string name = JournalName(packetDir);
  FileStatus ignored;
  FileStatus& failure = why != nullptr ? *why : ignored;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(name, 0, handle); !opened.ok()) {
    if (opened.missing()) return IncomingDropLoad::kNone;
    failure = opened;
    return IncomingDropLoad::kFailed;
  }
  int32_t length = 0;
  if (const FileStatus looked = LengthOf(handle, name, length); !looked.ok() && !looked.atEnd()) {
    FCLOSE(handle);
    failure = looked;
    return IncomingDropLoad::kFailed;
  }
  constexpr int32_t kHead = static_cast<int32_t>(IncomingDropHead::kSize);
  std::vector<uint8_t> bytes;
  bool read = true;
  // At most 32 + 510 + 16 = 558 bytes are read. Any other length leaves bytes empty, which ends
  // below as a journal cut short.
  if (length >= kHead && length <= kHead + static_cast<int32_t>(2 * kMostName + kSealSize)) {
    bytes.resize(static_cast<size_t>(length));
    read = ReadAt(handle, 0, bytes.data(), static_cast<uint16_t>(bytes.size()));
    if (!read) failure = FileStatus::Failed(FileStep::kRead, name);
  }
  // Closed before either removal below.
  FCLOSE(handle);
  if (!read) return IncomingDropLoad::kFailed;
  size_t body = bytes.size();
  const SealCheck seal = bytes.empty() ? SealCheck::kOlder : CheckSeal(bytes.data(), bytes.size(), body);
  if (seal == SealCheck::kDamaged) {
    // Its names are not to be trusted with a removal: what it guarded is
    // still listed (its hold record stays), or left for the sysop to see.
    NoteDamagedJournal(JournalName(packetDir),
                       "Removed The Damaged Journal " + JournalName(packetDir) +
                           ": its checksum does not hold; a drop of an incoming transfer it guarded is not finished, "
                           "and may have left its hold file and arrivals record in the hold directory");
    failure = EndIncomingDrop(packetDir);
    // Once the damaged journal is gone the caller sees kNone, as if there had been none.
    return failure.ok() ? IncomingDropLoad::kNone : IncomingDropLoad::kFailed;
  }
  bool whole = false;
  if (body >= IncomingDropHead::kSize) {
    IncomingDropHead head;
    std::copy(bytes.begin(), bytes.begin() + IncomingDropHead::kSize, head.data());
    const int16_t n1 = head.I16(IncomingDropHead::kHoldNameLength);
    const int16_t n2 = head.I16(IncomingDropHead::kArrivalsNameLength);
    // The exact sum keeps the name copies inside the buffer: names of 12 and 10 characters need a
    // body of 54, the seal not counted.
    whole = head.Text(IncomingDropHead::kTag, IncomingDropHead::kTagWidth) == kIncomingDropTag && n1 >= 0 && n2 >= 0 &&
            n1 <= static_cast<int16_t>(kMostName) && n2 <= static_cast<int16_t>(kMostName) &&
            body == IncomingDropHead::kSize + static_cast<size_t>(n1 + n2);
    if (whole) {
      const auto names = bytes.begin() + IncomingDropHead::kSize;
      j.holdFile.assign(names, names + n1);
      j.arrivalsFile.assign(names + n1, names + n1 + n2);
      j.transferId = head.F64(IncomingDropHead::kTransferId);
      j.fromSystem = head.I16(IncomingDropHead::kFromSystem);
    }
  }
  if (whole) return IncomingDropLoad::kLoaded;
  // Cut short while it was written: the drop had not begun.
  j = IncomingDrop();
  failure = EndIncomingDrop(packetDir);
  return failure.ok() ? IncomingDropLoad::kNone : IncomingDropLoad::kFailed;
}

// What the drop did is on the disk before its journal goes (RemoveJournal).
FileStatus EndIncomingDrop(const std::string& packetDir) { return RemoveJournal(JournalName(packetDir)); }

}  // namespace melka
