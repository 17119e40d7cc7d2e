#include "store/arrivals.h"

#include <bit>
#include <cstdio>
#include <string>

#include "store/transferid.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"

namespace melka {

// Clears all marks but leaves fromSystem alone, so LoadArrivals sets that afterwards. The byte
// count rounds up: 9 blocks take (9 + 7) / 8 = 2 bytes. A count of 0 or less leaves no bytes, and
// the range checks in Has and Mark then refuse every block number.
void Arrivals::Start(double id, int16_t count, bool distinctName, int16_t key) {
  transferId = id;
  keySystem = key;
  blockCount = count;
  ownHoldName = distinctName;
  bits.assign(count > 0 ? (static_cast<size_t>(count) + 7) / 8 : 0, 0);
}

bool Arrivals::Has(int n) const {
  if (n < 1 || n > blockCount) return false;
  // Block 10 is bit 1 of byte 1, since 9 / 8 = 1 and 9 % 8 = 1.
  return (bits[static_cast<size_t>(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

void Arrivals::Mark(int n) {
  if (n >= 1 && n <= blockCount) bits[static_cast<size_t>(n - 1) / 8] |= static_cast<uint8_t>(1 << ((n - 1) % 8));
}

void Arrivals::Unmark(int n) {
  if (n >= 1 && n <= blockCount) bits[static_cast<size_t>(n - 1) / 8] &= static_cast<uint8_t>(~(1 << ((n - 1) % 8)));
}

int16_t Arrivals::Missing() const {
  int marked = 0;
  // Counts whole bytes, so the result relies on the spare bits after the last block being 0, as
  // Start and Mark leave them.
  for (const uint8_t b : bits) marked += std::popcount(b);
  return static_cast<int16_t>(blockCount - marked);
}

std::string TransferKey(double transferId) {
  uint8_t b[8];
  PutF64(b, transferId);
  char hex[17];
  // The size 3 leaves room for two digits and a terminator, which the next pair overwrites; the
  // last one lands in hex[16].
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
  return std::string(hex, 16);
}

std::string TransferKey(double transferId, int16_t fromSystem) {
  if (fromSystem == 0) return TransferKey(transferId);
  // The cast keeps a negative system number from adding a second minus: -1 becomes 65535.
  return TransferKey(transferId) + "-" + std::to_string(static_cast<uint16_t>(fromSystem));
}

std::string ArrivalsFileName(const std::string& holdDir, double transferId, int16_t keySystem) {
  return holdDir + TransferKey(transferId, keySystem) + ".ARV";
}

std::string DistinctHoldFileName(const std::string& holdDir, double transferId, int16_t keySystem) {
  return holdDir + TransferKey(transferId, keySystem) + ".HLD";
}

std::string HoldFileName(const std::string& holdDir, const std::string& fileName, const Arrivals& a) {
  return a.ownHoldName ? DistinctHoldFileName(holdDir, a.transferId, a.keySystem) : holdDir + fileName;
}

ArrivalsLoad LoadArrivals(const std::string& holdDir, double transferId, int16_t keySystem, Arrivals& a,
                          FileStatus* why) {
  const std::string name = ArrivalsFileName(holdDir, transferId, keySystem);
  int16_t h;
  if (const FileStatus opened = OpenExistingNoLink(name, 0, h); !opened.ok()) {
    if (why != nullptr) *why = opened;
    return opened.fileMissing() ? ArrivalsLoad::kMissing : ArrivalsLoad::kFailed;
  }
  int32_t length = 0;
  const FileStatus looked = LengthOf(h, name, length);
  uint8_t head[Arrivals::kBits] = {};
  ArrivalsLoad outcome = ArrivalsLoad::kDamaged;
  Arrivals read;
  if (length < static_cast<int32_t>(Arrivals::kBits)) {
    outcome = !looked.ok() && !looked.atEnd() ? ArrivalsLoad::kFailed : ArrivalsLoad::kDamaged;
  } else if (!ReadExact(h, head, sizeof head)) {
    outcome = ArrivalsLoad::kFailed;
  } else if (SameTransferId(GetF64(head + Arrivals::kTransferId), transferId) &&
             GetI16(head + Arrivals::kBlockCount) >= 1 &&
             (keySystem == 0 || GetI16(head + Arrivals::kFromSystem) == keySystem)) {
    read.Start(transferId, GetI16(head + Arrivals::kBlockCount), GetI16(head + Arrivals::kHoldName) == 1, keySystem);
    read.fromSystem = GetI16(head + Arrivals::kFromSystem);
    if (length == static_cast<int32_t>(Arrivals::kBits + read.bits.size())) {
      outcome = ReadExact(h, read.bits.data(), static_cast<uint16_t>(read.bits.size())) ? ArrivalsLoad::kLoaded
                                                                                          : ArrivalsLoad::kFailed;
    }
  }
  if (outcome == ArrivalsLoad::kFailed && why != nullptr)
    *why = looked.ok() || looked.atEnd() ? FileStatus::Failed(FileStep::kRead, name) : looked;
  FCLOSE(h);
  if (outcome == ArrivalsLoad::kLoaded) a = read;
  return outcome;
}

bool WriteArrivals(int16_t h, const Arrivals& a) {
  std::vector<uint8_t> bytes(Arrivals::kBits + a.bits.size(), 0);
  PutF64(bytes.data() + Arrivals::kTransferId, a.transferId);
  PutI16(bytes.data() + Arrivals::kBlockCount, a.blockCount);
  PutI16(bytes.data() + Arrivals::kHoldName, a.ownHoldName ? 1 : 0);
  PutI16(bytes.data() + Arrivals::kFromSystem, a.fromSystem);
  std::copy(a.bits.begin(), a.bits.end(), bytes.begin() + Arrivals::kBits);
  if (!WriteAt(h, 0, bytes.data(), static_cast<uint16_t>(bytes.size()))) return false;
  int32_t length = 0;
  if (const FileStatus looked = LengthOf(h, "", length); !looked.ok() && !looked.atEnd()) return false;
  // A longer record of an earlier start is cut to this one: a mode-2 write
  // of nothing sets the end of the file.
  return length <= static_cast<int32_t>(bytes.size()) ||
         WriteAt(h, static_cast<int32_t>(bytes.size()), bytes.data(), 0);
}

// The byte comes from a.bits, so Mark or Unmark has to run first. Block 10 is written at offset 16
// + 1 = 17, along with the marks of blocks 9 to 16.
bool WriteArrivalsBit(int16_t h, const Arrivals& a, int n) {
  if (h == 0 || n < 1 || n > a.blockCount) return false;
  const size_t index = static_cast<size_t>(n - 1) / 8;
  return WriteAt(h, static_cast<int32_t>(Arrivals::kBits + index), &a.bits[index], 1);
}

namespace {

int16_t OpenOrCreate(const std::string& name) {
  int16_t h;
  // Only a missing file leads on to creation; any other failure to open is returned as it is.
  if (const FileStatus opened = OpenExistingNoLink(name, 2, h); !opened.fileMissing()) return h;
  return FCREATEX(name);
}

}  // namespace

int16_t OpenArrivals(const std::string& holdDir, double transferId, int16_t keySystem) {
  return OpenOrCreate(ArrivalsFileName(holdDir, transferId, keySystem));
}

int16_t OpenHoldFile(const std::string& name) { return OpenOrCreate(name); }

bool SaveArrivals(const std::string& holdDir, const Arrivals& a) {
  const int16_t h = OpenArrivals(holdDir, a.transferId, a.keySystem);
  const bool ok = h != 0 && WriteArrivals(h, a);
  FCLOSE(h);
  return ok;
}

}  // namespace melka
