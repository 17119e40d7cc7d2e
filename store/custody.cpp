/*
 * Builds the names of the numbered custody files and keeps the small record of where the walk of
 * them stands. Reading starts from number 1 and walked 0 and replaces both only with a record that
 * passes every check, so the caller holds a usable pair whatever is returned. Writing overlays the
 * record in place and returns true only once it is forced to the disk.
 */
#include "store/custody.h"

#include <cstdio>

#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"

namespace melka {

std::string CustodyFileName(int32_t number) {
  char name[24];
  // The width is a minimum: 7 gives MELKAIN.007, 1000 gives MELKAIN.1000. The longest int32 prints
  // as 11 characters, so 8 + 11 and the closing null fit in 24.
  std::snprintf(name, sizeof name, "MELKAIN.%03d", static_cast<int>(number));
  return name;
}

bool ReadCustodyRecord(const std::string& packetDir, int32_t& number, int32_t& walked) {
  number = 1;
  walked = 0;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(packetDir + kCustodyRecordName, 0, handle); !opened.ok())
    return opened.missing();
  CustodyRecord r;
  const int32_t length = FLENGTH(handle);
  const bool read = length == static_cast<int32_t>(CustodyRecord::kSize) && ReadAt(handle, 0, r.data(), CustodyRecord::kSize);
  // Kept aside so that the close cannot replace the error of the read.
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  if (length != static_cast<int32_t>(CustodyRecord::kSize)) return true;  // cut short while it was first made
  if (!read) {
    ErrorWord = error;
    return false;
  }
  if (r.Text(CustodyRecord::kTag, CustodyRecord::kTagWidth) != kCustodyRecordTag || r.I32(CustodyRecord::kNumber) < 1 ||
      r.I32(CustodyRecord::kWalked) < 0)
    return true;
  number = r.I32(CustodyRecord::kNumber);
  walked = r.I32(CustodyRecord::kWalked);
  return true;
}

bool WriteCustodyRecord(const std::string& packetDir, int32_t number, int32_t walked) {
  CustodyRecord r;
  r.SetText(CustodyRecord::kTag, CustodyRecord::kTagWidth, kCustodyRecordTag);
  r.SetI32(CustodyRecord::kNumber, number);
  r.SetI32(CustodyRecord::kWalked, walked);
  const std::string name = packetDir + kCustodyRecordName;
  int16_t handle;
  bool made = false;
  if (OpenExistingNoLink(name, 2, handle).fileMissing()) {
    handle = FCREATEX(name);
    made = true;
  }
  if (handle == 0) return false;
  // One write of the whole record: a stop can leave the old record or the
  // new one, and a record made new that is cut short reads as none.
  bool ok = WriteAt(handle, 0, r.data(), CustodyRecord::kSize) && FSYNC(handle) == 0;
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  // Only a file made new adds a name to the directory, so only then must the directory be forced
  // out too.
  if (ok && made) ok = SyncDirectory(packetDir);
  if (!ok && ErrorWord == 0) ErrorWord = error;
  return ok;
}

}  // namespace melka
