#include "store/asksdue.h"

#include <xxhash.h>

#include <algorithm>
#include <vector>

#include "store/journalfile.h"
#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

constexpr const char* kAsksDueTag = "DUE1";

struct AsksDueRecord : Record<24> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kEntries = 4, kFrom = 8, kHoldDir = 16;
};

uint64_t HoldDirHash(const std::string& holdDir) { return XXH3_64bits(holdDir.data(), holdDir.size()); }

}  // namespace

bool ReadAsksDue(const std::string& packetDir, const std::string& holdDir, AsksDue& due) {
  due = AsksDue{};
  int16_t handle;
  if (!OpenExistingNoLink(packetDir + kAsksDueName, 0, handle).ok()) return false;
  constexpr int32_t kLength = AsksDueRecord::kSize + kSealSize;
  uint8_t bytes[kLength];
  const bool read = FLENGTH(handle) == kLength && ReadAt(handle, 0, bytes, kLength);
  FCLOSE(handle);
  size_t body = 0;
  if (!read || CheckSeal(bytes, kLength, body) != SealCheck::kSound || body != AsksDueRecord::kSize) return false;
  AsksDueRecord r;
  std::copy(bytes, bytes + AsksDueRecord::kSize, r.data());
  if (r.Text(AsksDueRecord::kTag, AsksDueRecord::kTagWidth) != kAsksDueTag ||
      GetU64(r.data() + AsksDueRecord::kHoldDir) != HoldDirHash(holdDir))
    return false;
  due.entries = r.I32(AsksDueRecord::kEntries);
  due.from = r.F64(AsksDueRecord::kFrom);
  return true;
}

bool WriteAsksDue(const std::string& packetDir, const std::string& holdDir, const AsksDue& due) {
  AsksDueRecord r;
  r.SetText(AsksDueRecord::kTag, AsksDueRecord::kTagWidth, kAsksDueTag);
  r.SetI32(AsksDueRecord::kEntries, due.entries);
  r.SetF64(AsksDueRecord::kFrom, due.from);
  PutU64(r.data() + AsksDueRecord::kHoldDir, HoldDirHash(holdDir));
  const std::vector<uint8_t> sealed = Sealed(r.data(), AsksDueRecord::kSize);
  const std::string name = packetDir + kAsksDueName;
  int16_t handle;
  if (OpenExistingNoLink(name, 2, handle).fileMissing()) handle = FCREATEX(name);
  if (handle == 0) return false;
  // One write of the whole record over the old one.
  const bool ok = WriteAt(handle, 0, sealed.data(), static_cast<uint16_t>(sealed.size()));
  CloseKeepingError(handle);
  return ok;
}

}  // namespace melka
