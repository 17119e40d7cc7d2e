#include "store/journalfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/written.h"

namespace melka {

bool WriteJournal(const std::string& directory, const std::string& name, const uint8_t* bytes, size_t size) {
  ErrorWord = 0;
  const int16_t handle = FCREATE(directory + name);
  if (handle == 0) return false;
  FWRITE(handle, bytes, static_cast<uint16_t>(size));
  bool ok = ErrorWord == 0 && FSYNC(handle) == 0;
  FCLOSE(handle);
  // The journal's name must be on the disk too before anything it guards.
  ok = ok && SyncDirectory(directory);
  if (!ok) {
    const int16_t error = ErrorWord;
    DiscardJournal(directory + name);
    ErrorWord = error;
  }
  return ok;
}

JournalState ReadJournal(const std::string& path, uint8_t* bytes, size_t size, const std::string& tag) {
  int16_t handle;
  if (const FileStatus opened = OpenExistingFile(path, 0, handle); !opened.ok())
    return opened.missing() ? JournalState::kNone : JournalState::kUnreadable;
  const int32_t length = FLENGTH(handle);
  const bool read = length == static_cast<int32_t>(size) && ReadExact(handle, bytes, static_cast<uint16_t>(size));
  FCLOSE(handle);
  if (length != static_cast<int32_t>(size)) return JournalState::kCutShort;
  if (!read) return JournalState::kUnreadable;
  return std::string(reinterpret_cast<const char*>(bytes), tag.size()) == tag ? JournalState::kWhole
                                                                               : JournalState::kCutShort;
}

bool SettleJournal(JournalState state, const std::string& path, bool& whole) {
  whole = state == JournalState::kWhole;
  switch (state) {
    case JournalState::kNone:
    case JournalState::kWhole:
      return true;
    case JournalState::kCutShort:
      return DiscardJournal(path);
    case JournalState::kUnreadable:
      return false;
  }
  return false;
}

bool DiscardJournal(const std::string& path) {
  int16_t result = 0;
  ERASEF(path, result);
  return result == 0 || !JournalThere(path);
}

bool RemoveJournal(const std::string& path) {
  // What the journal guards is on the disk before it goes, and its removal
  // is before anything says the work is done.
  if (!ForceWritten()) {
    ErrorWord = DosErrorFromErrno(errno);
    return false;
  }
  // Kept to be put back when the removal cannot be forced: a journal whose
  // removal may yet be lost must not be taken for done.
  std::vector<uint8_t> kept;
  int16_t handle;
  if (OpenExistingFile(path, 0, handle).ok()) {
    const int32_t length = FLENGTH(handle);
    kept.resize(length > 0 && length <= 65535 ? static_cast<size_t>(length) : 0);
    if (!kept.empty() && !ReadExact(handle, kept.data(), static_cast<uint16_t>(kept.size()))) kept.clear();
    FCLOSE(handle);
  }
  // The directory is opened before the removal, so that its flush after it
  // needs no open that could fail.
  const size_t cut = LastSeparator(path, path.size());
  const std::string directory = path.substr(0, cut);
  FileSys& fs = CurrentFileSys();
  const int dir = fs.Open(directory.empty() ? "." : HostPath(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) {
    ErrorWord = DosErrorFromErrno(errno);
    return false;
  }
  int16_t result = 0;
  ERASEF(path, result);
  if (result != 0 && JournalThere(path)) {
    fs.Close(dir);
    return false;
  }
  int rc;
  do {
    rc = fs.Sync(dir);
  } while (rc < 0 && errno == EINTR);
  const int flushError = errno;
  fs.Close(dir);
  if (rc != 0 || !ForceWritten()) {
    const int16_t error = DosErrorFromErrno(rc != 0 ? flushError : errno);
    // Put back as well as it goes: a journal not forced is still better
    // than none for a start that follows without a cut.
    const int16_t back = kept.empty() ? 0 : FCREATE(path);
    if (back != 0) {
      FWRITE(back, kept.data(), static_cast<uint16_t>(kept.size()));
      FSYNC(back);
      FCLOSE(back);
      SyncDirectory(directory);
    }
    ErrorWord = error;
    return false;
  }
  return true;
}

bool JournalThere(const std::string& path) { return NameExists(path); }

}  // namespace melka
