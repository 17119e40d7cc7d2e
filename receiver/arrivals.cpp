/*
 * Keeps one bit per block of a transfer and moves that record between memory and its file in the
 * hold directory. Marking changes memory only, so a caller must then write the whole record or the
 * one byte concerned. Loading accepts a file only when its id, block count and length agree.
 */
#include "receiver/arrivals.h"

#include <cstdio>

#include "receiver/filenames.h"
#include "toolkit/bytes.h"
#include "toolkit/fileio.h"

namespace melka {

// Rounds up to full bytes: 9 blocks need (9 + 7) / 8 = 2. All blocks start as missing, and
// fromSystem is left for the caller to set.
void Arrivals::Start(double id, int16_t count, bool distinctName) {
  transferId = id;
  blockCount = count;
  ownHoldName = distinctName;
  bits.assign(count > 0 ? (static_cast<size_t>(count) + 7) / 8 : 0, 0);
}

// Block 10 is bit 1 of byte 1. The range check comes first, as other numbers would index outside
// bits.
bool Arrivals::Has(int n) const {
  if (n < 1 || n > blockCount) return false;
  return (bits[static_cast<size_t>(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

void Arrivals::Mark(int n) {
  if (n >= 1 && n <= blockCount) bits[static_cast<size_t>(n - 1) / 8] |= static_cast<uint8_t>(1 << ((n - 1) % 8));
}

void Arrivals::Unmark(int n) {
  if (n >= 1 && n <= blockCount) bits[static_cast<size_t>(n - 1) / 8] &= static_cast<uint8_t>(~(1 << ((n - 1) % 8)));
}

std::string TransferKey(double transferId) {
  uint8_t b[8];
  PutF64(b, transferId);
  char hex[17];
  // Each call writes two digits and a terminator, which the next pair overwrites. The last one
  // lands in hex[16].
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
  return std::string(hex, 16);
}

std::string ArrivalsFileName(const std::string& holdDir, double transferId) {
  return holdDir + TransferKey(transferId) + ".ARV";
}

std::string DistinctHoldFileName(const std::string& holdDir, double transferId) {
  return holdDir + TransferKey(transferId) + ".HLD";
}

bool LoadArrivals(const std::string& holdDir, double transferId, Arrivals& a) {
  const std::string name = ArrivalsFileName(holdDir, transferId);
  if (!NameExists(name)) return false;  // OPENFILE would create it
  int16_t mode = 0;
  int32_t length = 0;
  const int16_t h = OPENFILE(name, mode, length);
  if (h == 0) return false;
  uint8_t head[Arrivals::kBits] = {};
  ErrorWord = 0;
  FREAD(h, head, sizeof head);
  bool ok = FERROR() == 0 && GetF64(head + Arrivals::kTransferId) == transferId;
  const int16_t count = GetI16(head + Arrivals::kBlockCount);
  // Filled apart from a, which is replaced only once everything has been read.
  Arrivals read;
  if (ok && count >= 1) {
    read.Start(transferId, count, GetI16(head + Arrivals::kHoldName) == 1);
    read.fromSystem = GetI16(head + Arrivals::kFromSystem);
    // For 9 blocks the file must have exactly 16 + 2 = 18 bytes.
    ok = length == static_cast<int32_t>(Arrivals::kBits + read.bits.size());
    if (ok) {
      FREAD(h, read.bits.data(), static_cast<uint16_t>(read.bits.size()));
      ok = FERROR() == 0;
    }
  } else {
    ok = false;
  }
  FCLOSE(h);
  if (ok) a = read;
  return ok;
}

bool WriteArrivals(int16_t h, const Arrivals& a) {
  std::vector<uint8_t> bytes(Arrivals::kBits + a.bits.size(), 0);
  PutF64(bytes.data() + Arrivals::kTransferId, a.transferId);
  PutI16(bytes.data() + Arrivals::kBlockCount, a.blockCount);
  PutI16(bytes.data() + Arrivals::kHoldName, a.ownHoldName ? 1 : 0);
  PutI16(bytes.data() + Arrivals::kFromSystem, a.fromSystem);
  std::copy(a.bits.begin(), a.bits.end(), bytes.begin() + Arrivals::kBits);
  if (h == 0) return false;
  FSEEK(h, 0, 0);
  bool ok = FERROR() == 0;
  if (ok) {
    // Even 32767 blocks make only 4112 bytes, so the 16-bit length holds.
    FWRITE(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
    ok = FERROR() == 0;
  }
  // A longer old file must be cut, because LoadArrivals refuses a wrong length.
  if (ok && FLENGTH(h) > static_cast<int32_t>(bytes.size())) {
    FSEEK(h, static_cast<int32_t>(bytes.size()), 0);
    FWRITE(h, bytes.data(), 0);  // a mode-2 write of nothing cuts the file here
    ok = FERROR() == 0;
  }
  return ok;
}

// Call Mark first: the byte is copied from memory, neighbouring blocks included. Block 10 goes to
// offset 17.
bool WriteArrivalsBit(int16_t h, const Arrivals& a, int n) {
  if (h == 0 || n < 1 || n > a.blockCount) return false;
  const size_t index = static_cast<size_t>(n - 1) / 8;
  FSEEK(h, static_cast<int32_t>(Arrivals::kBits + index), 0);
  if (FERROR() != 0) return false;
  FWRITE(h, &a.bits[index], 1);
  return FERROR() == 0;
}

bool SaveArrivals(const std::string& holdDir, const Arrivals& a) {
  int16_t mode = 2;
  int32_t length = 0;
  const std::string name = ArrivalsFileName(holdDir, a.transferId);
  if (!NameExists(name)) FCLOSE(OPENFILE(name, mode, length));  // created in mode 1
  // Set again, since the creating open may have changed mode.
  mode = 2;
  const int16_t h = OPENFILE(name, mode, length);
  const bool ok = WriteArrivals(h, a);
  FCLOSE(h);
  return ok;
}

}  // namespace melka
