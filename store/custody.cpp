#include "store/custody.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "store/journalfile.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/fileio.h"

namespace melka {

std::string CustodyFileName(int32_t number) {
  char name[24];
  // The width is a minimum: 7 gives MELKAIN.007, 1000 gives MELKAIN.1000. The longest int32 prints
  // as 11 characters, so 8 + 11 and the closing null fit in 24.
  std::snprintf(name, sizeof name, "MELKAIN.%03d", static_cast<int>(number));
  return name;
}

std::vector<int32_t> CustodyNumbers(const std::string& packetDir) {
  std::vector<int32_t> numbers;
  // The names one at a time: a packet directory of many files is not kept.
  ForEachDirectoryName(packetDir, [&](const std::string& found) {
    if (found.size() < 11 || found.size() > 18) return;
    std::string name = found;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.compare(0, 8, "MELKAIN.") != 0) return;
    int64_t n = 0;
    bool digits = true;
    for (size_t i = 8; i < name.size(); ++i) {
      digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
      if (digits) n = n * 10 + (name[i] - '0');
    }
    // Only a name this program gives: no sign, no other leading zeros.
    if (digits && n >= 1 && n <= INT32_MAX && CustodyFileName(static_cast<int32_t>(n)) == name)
      numbers.push_back(static_cast<int32_t>(n));
  });
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

CustodyRead ReadCustodyRecord(const std::string& packetDir, int32_t& number, int32_t& walked, FileStatus* why) {
  number = 1;
  walked = 0;
  const std::string name = packetDir + kCustodyRecordName;
  int16_t handle;
  if (const FileStatus opened = OpenExistingNoLink(name, 0, handle); !opened.ok()) {
    if (opened.missing()) return CustodyRead::kMissing;
    if (why != nullptr) *why = opened;
    return CustodyRead::kFailed;
  }
  constexpr int32_t kOlder = CustodyRecord::kSize, kSealed = CustodyRecord::kSize + kSealSize;
  uint8_t bytes[kSealed];
  const int32_t length = FLENGTH(handle);
  const bool sized = length == kOlder || length == kSealed;
  const bool read = sized && ReadAt(handle, 0, bytes, static_cast<size_t>(length));
  const FileStatus failed = read ? FileStatus() : FileStatus::Failed(FileStep::kRead, name);
  FCLOSE(handle);
  if (!sized) return CustodyRead::kDamaged;  // cut short while it was first made, or not a record
  if (!read) {
    if (why != nullptr) *why = failed;
    return CustodyRead::kFailed;
  }
  size_t body = 0;
  const SealCheck seal = CheckSeal(bytes, static_cast<size_t>(length), body);
  if (seal == SealCheck::kDamaged || (length == kSealed) != (seal == SealCheck::kSound)) return CustodyRead::kDamaged;
  CustodyRecord r;
  std::copy(bytes, bytes + CustodyRecord::kSize, r.data());
  if (r.Text(CustodyRecord::kTag, CustodyRecord::kTagWidth) != kCustodyRecordTag || r.I32(CustodyRecord::kNumber) < 1 ||
      r.I32(CustodyRecord::kWalked) < 0)
    return CustodyRead::kDamaged;
  number = r.I32(CustodyRecord::kNumber);
  walked = r.I32(CustodyRecord::kWalked);
  return CustodyRead::kSound;
}

FileStatus WriteCustodyRecord(const std::string& packetDir, int32_t number, int32_t walked) {
  CustodyRecord r;
  r.SetText(CustodyRecord::kTag, CustodyRecord::kTagWidth, kCustodyRecordTag);
  r.SetI32(CustodyRecord::kNumber, number);
  r.SetI32(CustodyRecord::kWalked, walked);
  const std::vector<uint8_t> sealed = Sealed(r.data(), CustodyRecord::kSize);
  const std::string name = packetDir + kCustodyRecordName;
  int16_t handle;
  bool made = false;
  if (OpenExistingNoLink(name, 2, handle).fileMissing()) {
    handle = FCREATEX(name);
    made = true;
  }
  if (handle == 0) return FileStatus::Failed(made ? FileStep::kCreate : FileStep::kOpen, name);
  // One write of the whole record: a stop can leave the old record or the
  // new one, and a record made new that is cut short reads as damaged. A
  // record of the older layout grows to the sealed one in the same write.
  FileStatus status = WriteAt(handle, 0, sealed.data(), sealed.size()) ? ForceFile(handle, name)
                                                                       : FileStatus::Failed(FileStep::kWrite, name);
  FCLOSE(handle);
  if (status.ok() && made && !SyncDirectory(packetDir))
    status = FileStatus::FromErrno(FileStep::kSync, packetDir, errno);
  return status;
}

}  // namespace melka
