/*
 * Keeps per-transfer notes in flat lists of fixed-size records and works out which blocks to ask
 * for again. Look-ups read a whole list into memory and scan it; the writers hold the list's lock
 * while they choose a position and write there. AskForBlocks ties the parts together: it loads the
 * arrivals, turns the gaps into ranges, posts the messages and only then notes the ask. The lists
 * differ on duplicates: for asks the first matching record counts, for sources the last.
 */
#include "store/repairlists.h"

#include <algorithm>
#include <bit>

#include "store/outbox.h"
#include "store/recordfile.h"
#include "toolkit/checkedio.h"
#include "toolkit/filelock.h"
#include "toolkit/filemaint.h"
#include "toolkit/fileio.h"

namespace melka {

// Walks the blocks from 1 and stretches the last range while the gaps are adjacent. With 6 blocks
// of which 1 and 4 are here, the result is 2-3 and 5-6.
std::vector<BlockRange> MissingRanges(const Arrivals& a) {
  std::vector<BlockRange> ranges;
  for (int b = 1; b <= a.blockCount; ++b) {
    if (a.Has(b)) continue;
    if (!ranges.empty() && ranges.back().second == b - 1) {
      ranges.back().second = static_cast<int16_t>(b);
    } else {
      ranges.emplace_back(static_cast<int16_t>(b), static_cast<int16_t>(b));
    }
  }
  return ranges;
}

namespace {

// The position of the record whose int16 at 0 and double at 8 match; -1
// when there is none.
int32_t FindKeyed(const std::vector<uint8_t>& bytes, size_t size, int16_t system, double transferId) {
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    if (GetI16(bytes.data() + at) == system && GetF64(bytes.data() + at + 8) == transferId)
      return static_cast<int32_t>(at);
  }
  return -1;
}

}  // namespace

bool LastAsk(const std::string& packetDir, int16_t toSystem, double transferId, double& askedAt, int16_t& blocks) {
  std::vector<uint8_t> bytes;
  // A missing list reads as success with no bytes, so it ends in the search below finding nothing.
  // The outputs are left alone whenever the result is false.
  if (!ReadWholeRecords(packetDir + kAskListName, AskRecord::kSize, bytes)) return false;
  const int32_t at = FindKeyed(bytes, AskRecord::kSize, toSystem, transferId);
  if (at < 0) return false;
  askedAt = GetF64(bytes.data() + at + AskRecord::kAskedAt);
  blocks = GetI16(bytes.data() + at + AskRecord::kBlocks);
  return true;
}

// The cast keeps a negative system number from being sign-extended into the upper bits of the sum.
size_t AskTimes::KeyHash::operator()(const Key& k) const {
  return std::hash<uint64_t>()(k.id) * 31 + static_cast<uint16_t>(k.system);
}

bool AskTimes::Load(const std::string& packetDir) {
  // Emptied before the read, so a failed reload leaves no answers from an earlier one.
  asked_.clear();
  std::vector<uint8_t> bytes;
  if (!ReadWholeRecords(packetDir + kAskListName, AskRecord::kSize, bytes)) return false;
  for (size_t at = 0; at + AskRecord::kSize <= bytes.size(); at += AskRecord::kSize) {
    const uint8_t* r = bytes.data() + at;
    const double id = GetF64(r + AskRecord::kTransferId);
    if (id != id) continue;  // never equal to any transferId, as FindKeyed compares
    // The first record of a key counts, as FindKeyed finds it; 0 and -0 are one.
    asked_.emplace(Key{GetI16(r + AskRecord::kToSystem), id == 0 ? 0 : std::bit_cast<uint64_t>(id)},
                   Asked{GetF64(r + AskRecord::kAskedAt), GetI16(r + AskRecord::kBlocks)});
  }
  return true;
}

bool AskTimes::Find(int16_t toSystem, double transferId, double& askedAt, int16_t& blocks) const {
  if (transferId != transferId) return false;
  // The key compares bits, not doubles, so zero must be folded here just as in Load; otherwise -0
  // would miss a record stored under 0.
  const auto it = asked_.find(Key{toSystem, transferId == 0 ? 0 : std::bit_cast<uint64_t>(transferId)});
  if (it == asked_.end()) return false;
  askedAt = it->second.at;
  blocks = it->second.blocks;
  return true;
}

bool NoteAsk(const std::string& packetDir, int16_t toSystem, double transferId, double askedAt, int32_t blocks) {
  const std::string name = packetDir + kAskListName;
  // Held from the read to the write, so that the offset found in bytes still fits the file when
  // the record is written.
  const FileLock lock(name);  // the command line asks too
  std::vector<uint8_t> bytes;
  if (!ReadWholeRecords(name, AskRecord::kSize, bytes)) return false;
  AskRecord r;
  r.SetI16(AskRecord::kToSystem, toSystem);
  // The field is an int16, so a count of 40000 is stored as 32767 instead of wrapping to a
  // negative number.
  r.SetI16(AskRecord::kBlocks, static_cast<int16_t>(blocks > 32767 ? 32767 : blocks));
  r.SetF64(AskRecord::kTransferId, transferId);
  r.SetF64(AskRecord::kAskedAt, askedAt);
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return false;
  const int32_t found = FindKeyed(bytes, AskRecord::kSize, toSystem, transferId);
  // A partial record left by a failed write is written over.
  const int32_t at = found >= 0 ? found : static_cast<int32_t>(bytes.size());
  const bool ok = WriteAt(h, at, r.data(), AskRecord::kSize);
  // Only a failed append is cut off. Cutting at a rewritten record would also drop the records
  // after it.
  if (!ok && found < 0) SETFILEN(h, at);
  FCLOSE(h);
  return ok;
}

AskOutcome AskForBlocks(const std::string& packetDir, const std::string& holdDir, int16_t ownSystem, double transferId,
                        int16_t keySystem, double now, int16_t& toSystem, int32_t& blocks, FileStatus* why) {
  FileStatus ignored;
  // Gives the calls below a status to fill even when the caller passed no why.
  FileStatus& failure = why != nullptr ? *why : ignored;
  Arrivals a;
  switch (LoadArrivals(holdDir, transferId, keySystem, a, &failure)) {
    case ArrivalsLoad::kLoaded:
      break;
    case ArrivalsLoad::kFailed:
      return AskOutcome::kFailed;
    default:
      return AskOutcome::kUnknown;
  }
  // Without a sending system there is nobody to address the ask to.
  if (a.fromSystem == 0) return AskOutcome::kUnknown;
  const std::vector<BlockRange> ranges = MissingRanges(a);
  if (ranges.empty()) return AskOutcome::kNothingMissing;
  // Set before posting, so the caller has both values even when the outcome is kFailed because the
  // post failed. The ask is noted under this system, not keySystem, so later look-ups must use it.
  toSystem = a.fromSystem;
  blocks = BlocksIn(ranges);
  failure =
      PostMessages(packetDir, MissingBlocksMessages(ownSystem, a.fromSystem, transferId, a.blockCount, ranges, now));
  if (!failure.ok()) return AskOutcome::kFailed;
  // The ask is out; a record that fails only lets the next check ask again.
  NoteAsk(packetDir, a.fromSystem, transferId, now, blocks);
  return AskOutcome::kAsked;
}

bool FindSource(const std::string& packetDir, double transferId, SourceRecord& record, FileStatus& read) {
  std::vector<uint8_t> bytes;
  read = ReadWholeRecords(packetDir + kSourceListName, SourceRecord::kSize, bytes);
  if (!read.ok()) return false;
  bool found = false;
  for (size_t at = 0; at + SourceRecord::kSize <= bytes.size(); at += SourceRecord::kSize) {
    const uint8_t* p = bytes.data() + at;
    if (GetText(p + SourceRecord::kTag, SourceRecord::kTagWidth) != kSourceTag ||
        GetF64(p + SourceRecord::kTransferId) != transferId)
      continue;
    // Each later match overwrites the earlier one, so the scan must run to the end of the list.
    std::copy(p, p + SourceRecord::kSize, record.bytes.begin());
    found = true;  // the newest counts
  }
  // The path length of the newest match must lie between 1 and kPathWidth. If it does not, the
  // result is false although read is a success and record has been filled; an older match is not
  // tried instead.
  const int16_t length = found ? record.I16(SourceRecord::kPathLength) : 0;
  return found && length >= 1 && length <= static_cast<int16_t>(SourceRecord::kPathWidth);
}

FileStatus NoteDropped(const std::string& packetDir, int16_t fromSystem, double transferId, double droppedAt) {
  const std::string name = packetDir + kDroppedListName;
  const FileLock lock(name);
  DroppedRecord r;
  r.SetI16(DroppedRecord::kFromSystem, fromSystem);
  r.SetF64(DroppedRecord::kTransferId, transferId);
  r.SetF64(DroppedRecord::kDroppedAt, droppedAt);
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h == 0) return FileStatus::Failed(FileStep::kOpen, name);
  // Each drop is appended without a search for an earlier one; WasDropped needs just one match, so
  // duplicates do no harm.
  const int32_t at = length - length % static_cast<int32_t>(DroppedRecord::kSize);  // a rest cut short is written over
  FileStatus status;
  if (!WriteAt(h, at, r.data(), DroppedRecord::kSize)) {
    status = FileStatus::Failed(FileStep::kWrite, name);
    // Takes away whatever part of the record was written, leaving the list at its earlier whole
    // records.
    SETFILEN(h, at);
  }
  FCLOSE(h);
  return status;
}

bool WasDropped(const std::string& packetDir, int16_t fromSystem, double transferId) {
  std::vector<uint8_t> bytes;
  return ReadWholeRecords(packetDir + kDroppedListName, DroppedRecord::kSize, bytes) &&
         FindKeyed(bytes, DroppedRecord::kSize, fromSystem, transferId) >= 0;
}

FileStatus ReadAnswers(const std::string& packetDir, std::vector<AnswerRecord>& answers) {
  std::vector<uint8_t> bytes;
  // Cleared before the read, so a failure leaves no old answers. On success the records keep the
  // order of the file, duplicates included.
  answers.clear();
  if (FileStatus read = ReadWholeRecords(packetDir + kAnswerListName, AnswerRecord::kSize, bytes); !read.ok())
    return read;
  for (size_t at = 0; at + AnswerRecord::kSize <= bytes.size(); at += AnswerRecord::kSize) {
    AnswerRecord a;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + AnswerRecord::kSize), a.bytes.begin());
    answers.push_back(a);
  }
  return FileStatus();
}

}  // namespace melka
