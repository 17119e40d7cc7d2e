#include "store/handover.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "formats/netformat.h"
#include "store/journalfile.h"
#include "store/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"
#include "toolkit/written.h"

namespace melka {

namespace {

constexpr const char* kHandOverLead = "P398-";
constexpr const char* kHandOverTail = ".NET";
constexpr int32_t kHighestNumber = 999999;

std::string UpperText(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A name that could not be looked up: nothing is written for the host.
FileStatus LookUpFailed(const std::string& name) { return FileStatus(FileStep::kLook, name, kWriteFault); }

FileStatus Gone(const std::string& name) {
  int16_t result = 0;
  ERASEF(name, result);
  if (result == 0 || !NameExists(name)) return FileStatus();
  return FileStatus(FileStep::kRemove, name, result, ErrnoBehind(result));
}

FileStatus DirectoryForced(const std::string& dir) {
  return SyncDirectory(dir) ? FileStatus() : FileStatus(FileStep::kSync, dir, kWriteFault);
}

// The number given last in each directory by this process: the next batch
// tries the one after it without listing the directory again (a run that
// hands over thousands of batches would list it once per batch).
std::map<std::string, int32_t>& LastNumbers() {
  static std::map<std::string, int32_t> last;
  return last;
}

int32_t After(int32_t number) { return number >= kHighestNumber ? 1 : number + 1; }

// The number to try first: one past the highest that waits (the host takes
// by name, so a later batch gets a later name), 1 when none waits; in a
// directory this process has handed a batch to, one past that batch's (a
// name taken meanwhile by another program is passed over by the rename).
int32_t FirstFreeNumber(const std::string& dir) {
  if (const auto known = LastNumbers().find(WholeHostPath(dir)); known != LastNumbers().end())
    return After(known->second);
  int32_t highest = 0;
  for (const std::string& name : DirectoryNames(dir)) highest = std::max(highest, HandOverNumber(name));
  return After(highest);
}

// Renames the sealed private file to a fresh name, never over one that
// exists: on a name taken, the next number.
FileStatus RenameIntoPlace(const std::string& dir) {
  const std::string ready = dir + kHandOverReadyName;
  // A rename by link and removal that stopped between the two has put the
  // file in place already: the second name only goes.
  struct stat st;
  const std::string host = HostPath(ready);
  if (CurrentFileSys().LinkStat(host.c_str(), &st) == 0 && st.st_nlink > 1) {
    if (FileStatus gone = Gone(ready); !gone.ok()) return gone;
    return SyncDirectory(dir) ? FileStatus() : FileStatus::Failed(FileStep::kSync, dir);
  }
  int32_t number = FirstFreeNumber(dir);
  for (int32_t tries = 0; tries < kHighestNumber; ++tries) {
    const std::string target = dir + HandOverName(number);
    int16_t result = 0;
    RENAMEF(ready, target, result);
    if (result == 0) {
      LastNumbers()[WholeHostPath(dir)] = number;
      return DirectoryForced(dir);
    }
    // Another batch has the name: the next one.
    if (result != kAccessDenied || !NameExists(target))
      return FileStatus(FileStep::kRename, ready, result, ErrnoBehind(result));
    number = After(number);
  }
  return FileStatus(FileStep::kRename, ready, kAccessDenied);
}

}  // namespace

std::string HandOverName(int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < static_cast<size_t>(kHandOverDigits)) digits.insert(0, kHandOverDigits - digits.size(), '0');
  return kHandOverLead + digits + kHandOverTail;
}

int32_t HandOverNumber(const std::string& name) {
  const std::string lead = kHandOverLead, tail = kHandOverTail;
  if (name.size() != lead.size() + kHandOverDigits + tail.size()) return -1;
  const std::string upper = UpperText(name);
  if (upper.compare(0, lead.size(), lead) != 0 || upper.compare(upper.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  int32_t number = 0;
  for (size_t i = lead.size(); i < lead.size() + kHandOverDigits; ++i) {
    if (upper[i] < '0' || upper[i] > '9') return -1;
    number = number * 10 + (upper[i] - '0');
  }
  return number;
}

std::vector<std::string> WaitingFiles(const std::string& dir, bool* readable) {
  std::vector<std::string> names;
  // One listing: a directory that could not be read is never taken for one
  // where nothing waits.
  FileSys& fs = CurrentFileSys();
  const std::string host = dir.empty() ? "." : HostPath(dir);
  DIR* d = fs.OpenDir(host.c_str());
  if (readable != nullptr) *readable = d != nullptr || errno == ENOENT;
  if (d == nullptr) return names;
  errno = 0;
  while (dirent* e = fs.ReadDir(d)) {
    const std::string name = e->d_name;
    if (HandOverNumber(name) >= 0 || UpperText(name) == kPacketFileName) names.push_back(name);
    errno = 0;
  }
  if (errno != 0 && readable != nullptr) *readable = false;
  fs.CloseDir(d);
  // The host's order: by name, byte for byte.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name.insert(0, dir);
  return names;
}

bool HandOverLeft(const std::string& dir) {
  return NameExists(dir + kHandOverReadyName) || NameExists(dir + kHandOverWritingName);
}

FileStatus SettleHandOverLocked(const std::string& dir) {
  const bool ready = NameExists(dir + kHandOverReadyName);
  if (LookUpError() != 0) return LookUpFailed(dir + kHandOverReadyName);
  if (ready) {
    // Whole and forced: sent. The journal of the send it commits goes
    // before the rename, so that a journal is never found without its
    // batch once the batch has gone to the host.
    if (JournalOwnsBatch(dir))
      if (FileStatus removed = RemoveJournal(dir + kSendJournalName); !removed.ok()) return removed;
    if (FileStatus renamed = RenameIntoPlace(dir); !renamed.ok()) return renamed;
  }
  const bool writing = NameExists(dir + kHandOverWritingName);
  if (LookUpError() != 0) return LookUpFailed(dir + kHandOverWritingName);
  if (writing)
    if (FileStatus gone = Gone(dir + kHandOverWritingName); !gone.ok()) return gone;
  // A journal whose batch is gone now takes back its records later; the
  // next batch is not its.
  return DisownBatchLocked(dir);
}

HandOver::HandOver(const std::string& dir) : dir_(dir) {
  failure_ = SettleHandOverLocked(dir);
  if (!failure_.ok()) return;
  handle_ = FCREATEX(dir + kHandOverWritingName);
  if (handle_ == 0) failure_ = FileStatus::Failed(FileStep::kCreate, dir + kHandOverWritingName);
}

HandOver::~HandOver() {
  if (handle_ != 0) {
    FCLOSE(handle_);
    handle_ = 0;
  }
  if (!sealed_) Gone(dir_ + kHandOverWritingName);
}

FileStatus HandOver::Seal() {
  const std::string writing = dir_ + kHandOverWritingName;
  if (handle_ == 0) return failure_.ok() ? FileStatus(FileStep::kSync, writing, kInvalidHandle) : failure_;
  if (FileStatus forced = ForceFile(handle_, writing); !forced.ok()) return forced;
  // What the batch answers for (a send's record, a run's lists and marks)
  // is on the disk before the batch is whole: from the seal on it is sent.
  if (!ForceWritten()) return FileStatus::FromErrno(FileStep::kSync, writing, errno);
  FCLOSE(handle_);
  handle_ = 0;
  int16_t result = 0;
  RENAMEF(writing, dir_ + kHandOverReadyName, result);
  if (result != 0) return FileStatus(FileStep::kRename, writing, result, ErrnoBehind(result));
  sealed_ = true;
  return FileStatus();
}

FileStatus HandOver::Pass() {
  if (!sealed_) return FileStatus(FileStep::kRename, dir_ + kHandOverReadyName, kFileNotFound);
  return RenameIntoPlace(dir_);
}

FileStatus HandOverBytes(const std::string& dir, const std::string& bytes, bool* passed,
                         const std::function<bool(const FileId&)>& beforeSeal) {
  if (passed != nullptr) *passed = false;
  HandOver batch(dir);
  if (batch.handle() == 0) return batch.Failure();
  const std::string writing = dir + kHandOverWritingName;
  for (size_t at = 0; at < bytes.size(); at += 60000) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(60000, bytes.size() - at));
    if (!WriteAt(batch.handle(), static_cast<int32_t>(at), bytes.data() + at, n))
      return FileStatus::Failed(FileStep::kWrite, writing);
  }
  if (beforeSeal) {
    FileId id;
    if (!FFILEID(batch.handle(), id)) return FileStatus::Failed(FileStep::kLook, writing);
    if (!beforeSeal(id)) return FileStatus::Failed(FileStep::kWrite, writing);
  }
  if (FileStatus sealed = batch.Seal(); !sealed.ok()) return sealed;
  const bool handed = batch.Pass().ok();
  if (passed != nullptr) *passed = handed;
  return FileStatus();
}

bool SealedBatchWaits(const std::string& dir, const FileId& id, int64_t size) {
  std::vector<std::string> names = WaitingFiles(dir);
  names.push_back(dir + kHandOverReadyName);
  for (const std::string& name : names) {
    FileId named;
    if (!NamedFileId(name, named) || !(named == id)) continue;
    int16_t handle;
    if (!OpenExistingFile(name, 0, handle).ok()) return false;
    const bool same = FSIZE(handle) == size;
    FCLOSE(handle);
    return same;
  }
  return false;
}

}  // namespace melka
