#include "receiver/custody.h"

#include <sys/stat.h>

#include "store/custody.h"
#include "formats/netformat.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/written.h"

namespace melka {

namespace {

// The length of a file; -1 when it is not there or not a regular file.
int64_t LengthOf(const std::string& name) {
  struct stat st;
  if (CurrentFileSys().LinkStat(HostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

int32_t WholeMessagesEnd(int16_t handle, int32_t from, int32_t length) {
  int64_t at = from;
  PacketHeader h;
  while (at + static_cast<int64_t>(PacketHeader::kSize) <= length) {
    if (!ReadAt(handle, static_cast<int32_t>(at), h.data(), PacketHeader::kSize)) return static_cast<int32_t>(at);
    const int16_t destCount = h.I16(PacketHeader::kDestCount);
    const int32_t body = h.I32(PacketHeader::kBodyLength);
    if (body < 0 || destCount < 0) return length;  // not framed: for the walk to refuse
    const int64_t size = static_cast<int64_t>(PacketHeader::kSize) + (destCount >= 1 ? 2 * int64_t{destCount} : 0) + body;
    if (at + size > length) break;
    at += size;
  }
  return static_cast<int32_t>(at);
}

bool Custody::Waiting(const std::string& packetDir) {
  int32_t number = 1, walked = 0;
  if (!ReadCustodyRecord(packetDir, number, walked)) return true;  // for a run to say why
  const int64_t length = LengthOf(packetDir + CustodyFileName(number));
  // A file done but not yet removed is for a run to remove.
  return length > walked || NameExists(packetDir + CustodyFileName(number + 1)) ||
         (number > 1 && NameExists(packetDir + CustodyFileName(number - 1)));
}

bool Custody::Load() {
  if (!ReadCustodyRecord(dir_, number_, walked_)) return false;
  // Files done by a run that stopped before it removed them.
  for (int32_t n = number_ - 1; n >= 1 && NameExists(dir_ + CustodyFileName(n)); --n) {
    int16_t result = 0;
    ERASEF(dir_ + CustodyFileName(n), result);
  }
  if (!NameExists(dir_ + CustodyFileName(number_))) walked_ = 0;
  last_ = number_ - 1;
  while (NameExists(dir_ + CustodyFileName(last_ + 1))) ++last_;
  return true;
}

bool Custody::Take(const std::string& hostFile, int32_t& bytes, std::string& takenAs) {
  const int64_t length = LengthOf(hostFile);
  bytes = length < 0 ? 0 : static_cast<int32_t>(length);
  takenAs = dir_ + CustodyFileName(last_ + 1);
  int16_t result = 0;
  RENAMEF(hostFile, takenAs, result);
  if (result != 0) {
    ErrorWord = result;
    return false;
  }
  ++last_;
  // The new name on the disk before anything walked from it is recorded;
  // the host's directory too when the file came from another one.
  const std::string hostDir = hostFile.substr(0, LastSeparator(hostFile, hostFile.size()));
  std::string hostKey, ownKey;
  const bool elsewhere = !DirectoryKey(hostDir, hostKey) || !DirectoryKey(dir_, ownKey) || hostKey != ownKey;
  if (!SyncDirectory(dir_) || (elsewhere && !SyncDirectory(hostDir))) {
    // The flush sets no error word: one left by an earlier call (a name
    // looked up and not found) must not pass for its reason.
    ErrorWord = kWriteFault;
    return false;
  }
  return true;
}

bool Custody::Measure(std::vector<CustodyFile>& files) {
  files.clear();
  for (int32_t n = number_; n <= last_; ++n) {
    CustodyFile f;
    f.number = n;
    f.name = dir_ + CustodyFileName(n);
    f.from = n == number_ ? walked_ : 0;
    f.newest = n == last_;
    ErrorWord = 0;
    const int16_t handle = FOPENNL(f.name, 0);
    if (handle == 0) return false;
    f.length = FLENGTH(handle);
    if (f.from > f.length) f.from = f.length;
    f.whole = WholeMessagesEnd(handle, f.from, f.length);
    const int16_t error = ErrorWord > 0 ? ErrorWord : 0;
    FCLOSE(handle);
    if (error != 0) {
      ErrorWord = error;
      return false;
    }
    files.push_back(f);
  }
  return true;
}

bool Custody::Commit(int32_t number, int32_t walked) {
  if (number != number_ || walked != walked_) {
    // What the walked messages left (hold files, arrivals, lists, receipts)
    // is on the disk before the record says they are walked.
    if (!ForceWritten()) {
      ErrorWord = kWriteFault;
      return false;
    }
    if (!WriteCustodyRecord(dir_, number, walked)) return false;
  }
  for (int32_t n = number_; n < number; ++n) {
    int16_t result = 0;
    ERASEF(dir_ + CustodyFileName(n), result);
  }
  number_ = number;
  walked_ = walked;
  return true;
}

}  // namespace melka
