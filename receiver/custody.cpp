#include "receiver/custody.h"

#include <sys/stat.h>

#include <algorithm>

#include "store/custody.h"
#include "formats/framing.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/written.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"

namespace melka {

namespace {

// The length of a file; -1 when it is not there or not a regular file.
int64_t LengthOf(const std::string& name) {
  struct stat st;
  if (CurrentFileSys().LinkStat(HostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

int32_t WholeMessagesEnd(int16_t handle, int32_t from, int32_t length, FileStatus* failed) {
  int64_t at = from;
  PacketHeader h;
  while (at + static_cast<int64_t>(PacketHeader::kSize) <= length) {
    if (!ReadAt(handle, static_cast<int32_t>(at), h.data(), PacketHeader::kSize)) {
      if (const FileStatus read = FileStatus::Failed(FileStep::kRead, ""); failed != nullptr && !read.atEnd())
        *failed = read;
      return static_cast<int32_t>(at);
    }
    const Frame frame = FrameOf(h);
    if (!frame.Framed()) return length;  // for the walk to refuse
    const int64_t size = frame.Length();
    if (at + size > length) break;
    at += size;
  }
  return static_cast<int32_t>(at);
}

bool Custody::Waiting(const std::string& packetDir) {
  int32_t number = 1, walked = 0;
  const CustodyRead read = ReadCustodyRecord(packetDir, number, walked);
  if (read == CustodyRead::kFailed) return true;  // for a run to say why
  const std::vector<int32_t> there = CustodyNumbers(packetDir);
  if (read == CustodyRead::kSound) {
    const int64_t length = LengthOf(packetDir + CustodyFileName(number));
    // A file done but not yet removed is for a run to remove; a walked
    // offset past the end for a run to rebuild.
    if (length >= 0)
      return length != walked || std::any_of(there.begin(), there.end(), [&](int32_t n) { return n != number; });
  }
  return !there.empty();
}

void Custody::Rebuilt(const std::string& why) {
  rebuilt_ = true;
  LogLine("Rebuilt " + dir_ + kCustodyRecordName + " From The Custody Files (" + why + "): " + dir_ +
          CustodyFileName(number_) + " Is Walked From Its Start");
}

FileStatus Custody::Load() {
  FileStatus why;
  const CustodyRead read = ReadCustodyRecord(dir_, number_, walked_, &why);
  if (read == CustodyRead::kFailed) return why;
  const std::vector<int32_t> there = CustodyNumbers(dir_);
  numbers_.clear();
  rebuilt_ = false;
  if (read == CustodyRead::kSound && NameExists(dir_ + CustodyFileName(number_))) {
    // Files done by a run that stopped before it removed them.
    for (const int32_t n : there) {
      if (n >= number_) break;
      int16_t result = 0;
      ERASEF(dir_ + CustodyFileName(n), result);
    }
    // The files from the record's on: those numbered on without a gap, and
    // any the listing finds beyond one.
    for (int64_t n = number_; n <= INT32_MAX && NameExists(dir_ + CustodyFileName(static_cast<int32_t>(n))); ++n)
      numbers_.push_back(static_cast<int32_t>(n));
    for (const int32_t n : there)
      if (n > numbers_.back()) numbers_.push_back(n);
    return FileStatus();
  }
  if (there.empty()) {
    // Nothing in custody: the next file taken is the record's.
    walked_ = 0;
    rebuilt_ = read != CustodyRead::kSound && read != CustodyRead::kMissing;
    return FileStatus();
  }
  const std::string cause = read == CustodyRead::kMissing   ? "it is missing"
                          : read == CustodyRead::kDamaged ? "it is damaged"
                                                          : "it names " + CustodyFileName(number_) + ", not there";
  number_ = there.front();
  walked_ = 0;
  numbers_ = there;
  Rebuilt(cause);
  return FileStatus();
}

FileStatus Custody::Renumber() {
  for (size_t i = 0; i < numbers_.size(); ++i) {
    const int32_t to = static_cast<int32_t>(i + 1);
    if (numbers_[i] == to) continue;
    const std::string target = dir_ + CustodyFileName(to);
    // A file done and not removed: its number is taken.
    if (NameExists(target)) return FileStatus(FileStep::kRename, target, kAccessDenied);
    int16_t result = 0;
    RENAMEF(dir_ + CustodyFileName(numbers_[i]), target, result);
    if (result != 0)
      return FileStatus(FileStep::kRename, dir_ + CustodyFileName(numbers_[i]), result, ErrnoBehind(result));
  }
  const auto at = std::find(numbers_.begin(), numbers_.end(), number_);
  const int32_t number = at == numbers_.end() ? 1 : static_cast<int32_t>(at - numbers_.begin() + 1);
  if (!SyncDirectory(dir_)) return FileStatus(FileStep::kSync, dir_, kWriteFault);
  if (FileStatus recorded = WriteCustodyRecord(dir_, number, walked_); !recorded.ok()) return recorded;
  LogLine("Renumbered The" + NumText(static_cast<int32_t>(numbers_.size())) + " Custody File(s) Of " + dir_ +
          " From 1: The Numbers Ran Out");
  for (size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = static_cast<int32_t>(i + 1);
  number_ = number;
  rebuilt_ = false;
  return FileStatus();
}

FileStatus Custody::Take(const std::string& hostFile, int32_t& bytes, std::string& takenAs) {
  if (!numbers_.empty() && numbers_.back() == INT32_MAX) {
    if (FileStatus renumbered = Renumber(); !renumbered.ok()) {
      takenAs = dir_ + CustodyFileName(INT32_MAX);
      return renumbered;
    }
  }
  const int64_t length = LengthOf(hostFile);
  bytes = length < 0 ? 0 : static_cast<int32_t>(length);
  const int32_t next = numbers_.empty() ? number_ : numbers_.back() + 1;
  takenAs = dir_ + CustodyFileName(next);
  int16_t result = 0;
  RENAMEF(hostFile, takenAs, result);
  if (result != 0) return FileStatus(FileStep::kRename, hostFile, result, ErrnoBehind(result));
  numbers_.push_back(next);
  // The new name on the disk before anything walked from it is recorded;
  // the host's directory too when the file came from another one.
  const std::string hostDir = hostFile.substr(0, LastSeparator(hostFile, hostFile.size()));
  std::string hostKey, ownKey;
  const bool elsewhere = !DirectoryKey(hostDir, hostKey) || !DirectoryKey(dir_, ownKey) || hostKey != ownKey;
  if (!SyncDirectory(dir_) || (elsewhere && !SyncDirectory(hostDir))) {
    // Said as a flush that failed: not as what an earlier call left (a
    // name looked up and not found).
    return FileStatus(FileStep::kSync, dir_, kWriteFault);
  }
  return FileStatus();
}

FileStatus Custody::Measure(std::vector<CustodyFile>& files) {
  files.clear();
  for (const int32_t n : numbers_) {
    CustodyFile f;
    f.number = n;
    f.name = dir_ + CustodyFileName(n);
    f.from = n == number_ ? walked_ : 0;
    f.newest = n == numbers_.back();
    int16_t handle;
    if (FileStatus opened = OpenExistingNoLink(f.name, 0, handle); !opened.ok()) return opened;
    FileStatus failed = LengthOf(handle, f.name, f.length);
    if (failed.atEnd()) failed = FileStatus();
    // Where the walk of before ended must be the end of a message of the file.
    const int32_t boundary =
        failed.ok() && f.from > 0 && f.from <= f.length ? WholeMessagesEnd(handle, 0, f.from, &failed) : f.from;
    if (!failed.ok()) {
      FCLOSE(handle);
      return FileStatus(FileStep::kRead, f.name, failed.error(), failed.sysError());
    }
    if (f.from > 0 && (f.from > f.length || boundary != f.from)) {
      const std::string why = "it says byte" + NumText(f.from) + " of " + CustodyFileName(n) + ", " +
                              (f.from > f.length ? "past its end" : "inside a message");
      f.from = walked_ = 0;
      Rebuilt(why);
    }
    f.whole = WholeMessagesEnd(handle, f.from, f.length, &failed);
    FCLOSE(handle);
    if (!failed.ok()) return FileStatus(FileStep::kRead, f.name, failed.error(), failed.sysError());
    files.push_back(f);
  }
  return FileStatus();
}

FileStatus Custody::Commit(int32_t number, int32_t walked) {
  if (rebuilt_ || number != number_ || walked != walked_) {
    // What the walked messages left (hold files, arrivals, lists, receipts)
    // is on the disk before the record says they are walked.
    if (!ForceWritten()) return FileStatus(FileStep::kSync, dir_, kWriteFault);
    if (FileStatus recorded = WriteCustodyRecord(dir_, number, walked); !recorded.ok()) return recorded;
  }
  for (const int32_t n : numbers_) {
    if (n >= number) break;
    int16_t result = 0;
    ERASEF(dir_ + CustodyFileName(n), result);
  }
  number_ = number;
  walked_ = walked;
  rebuilt_ = false;
  return FileStatus();
}

}  // namespace melka
