/*
 * Writes, reads, judges and removes small journal files that guard work in progress. WriteJournal
 * returns success only when both the file and its name are forced to the disk. ReadJournal grades
 * a file by its length, seal and tag, and SettleJournal turns that grade into success, a removal
 * or a failure. DiscardJournal merely erases, while RemoveJournal first forces the guarded work
 * and then the removal itself. Notes on damaged journals go to one list shared by the whole
 * program until a report function is set.
 */
#include "store/journalfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cstring>
#include <utility>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/written.h"

namespace melka {

namespace {

// The notes waiting for a report, and the program's report.
struct DamagedJournalNotes {
  // Filled only while report is empty; once report is set, notes go straight to it.
  std::vector<DamagedJournalNote> waiting;
  std::function<void(const DamagedJournalNote&)> report;
};

DamagedJournalNotes& DamagedNotes() {
  static DamagedJournalNotes notes;
  return notes;
}

// The directory part of a DOS-style path, with its separator.
std::string DirectoryOf(const std::string& path) {
  // Takes either separator: "C:\P\J.REC" gives "C:\P\", and a bare name gives an empty string.
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

void ReportDamagedJournals(std::function<void(const DamagedJournalNote& note)> report) {
  // Set before the waiting notes are handed over, in the order they came. An empty function turns
  // reporting off and leaves them waiting.
  DamagedNotes().report = std::move(report);
  if (!DamagedNotes().report) return;
  for (const DamagedJournalNote& note : TakeDamagedJournalNotes()) DamagedNotes().report(note);
}

void NoteDamagedJournal(const std::string& path, const std::string& text) {
  DamagedJournalNote note{DirectoryOf(path), text};
  if (DamagedNotes().report) {
    DamagedNotes().report(note);
  } else {
    DamagedNotes().waiting.push_back(std::move(note));
  }
}

std::vector<DamagedJournalNote> TakeDamagedJournalNotes() {
  std::vector<DamagedJournalNote> notes;
  notes.swap(DamagedNotes().waiting);
  return notes;
}

// The seal follows the body: mark, length, then hash. For a body of 100 bytes the mark is at 100,
// the length at 104 and the hash at 108.
std::vector<uint8_t> Sealed(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> out(bytes, bytes + size);
  out.resize(size + kSealSize);
  std::memcpy(out.data() + size, kSealMark, 4);
  PutI32(out.data() + size + 4, static_cast<int32_t>(size));
  PutU64(out.data() + size + 8, XXH3_64bits(bytes, size));
  return out;
}

SealCheck CheckSeal(const uint8_t* bytes, size_t size, size_t& body) {
  // Only a sound seal makes body smaller than size. Bytes without the mark count as the older
  // layout, so telling a cut seal from a plain journal needs the length check in ReadJournal.
  body = size;
  if (size < kSealSize || std::memcmp(bytes + size - kSealSize, kSealMark, 4) != 0) return SealCheck::kOlder;
  const size_t before = size - kSealSize;
  const uint8_t* seal = bytes + before;
  // The hash covers the body alone, so the stored length is compared separately.
  if (GetI32(seal + 4) != static_cast<int32_t>(before) || GetU64(seal + 8) != XXH3_64bits(bytes, before))
    return SealCheck::kDamaged;
  body = before;
  return SealCheck::kSound;
}

FileStatus WriteJournal(const std::string& directory, const std::string& name, const uint8_t* bytes, size_t size,
                        JournalLayout layout) {
  const std::string path = directory + name;
  const std::vector<uint8_t> sealed =
      layout == JournalLayout::kSealed ? Sealed(bytes, size) : std::vector<uint8_t>(bytes, bytes + size);
  const int16_t handle = FCREATE(path);
  if (handle == 0) return FileStatus::Failed(FileStep::kCreate, path);
  // The count is 16 bits wide, so body and seal together must stay within 65535 bytes.
  FileStatus status = WriteHere(handle, path, sealed.data(), static_cast<uint16_t>(sealed.size()));
  if (status.ok()) status = ForceFile(handle, path);
  FCLOSE(handle);
  // The journal's name must be on the disk too before anything it guards.
  if (status.ok() && !SyncDirectory(directory)) status = FileStatus::FromErrno(FileStep::kSync, directory, errno);
  // Nothing is guarded yet, so a plain erase will do. Its result is dropped and status keeps the
  // first cause.
  if (!status.ok()) DiscardJournal(path);
  return status;
}

JournalState ReadJournal(const std::string& path, uint8_t* bytes, size_t size, const std::string& tag,
                         FileStatus* why) {
  int16_t handle;
  if (const FileStatus opened = OpenExistingFile(path, 0, handle); !opened.ok()) {
    if (opened.missing()) return JournalState::kNone;
    if (why != nullptr) *why = opened;
    return JournalState::kUnreadable;
  }
  const int32_t length = FLENGTH(handle);
  // Only two lengths can be right: the bare body, or the body with its seal. Another length is
  // graded kCutShort without being read.
  const bool older = length == static_cast<int32_t>(size), sealed = length == static_cast<int32_t>(size + kSealSize);
  std::vector<uint8_t> all(sealed ? size + kSealSize : size);
  const bool read = (older || sealed) && ReadExact(handle, all.data(), static_cast<uint16_t>(all.size()));
  // Taken before FCLOSE, which could change the error it is made from.
  const FileStatus failed = read ? FileStatus() : FileStatus::Failed(FileStep::kRead, path);
  FCLOSE(handle);
  if (!older && !sealed) return JournalState::kCutShort;
  if (!read) {
    if (why != nullptr) *why = failed;
    return JournalState::kUnreadable;
  }
  size_t body = 0;
  const SealCheck seal = CheckSeal(all.data(), all.size(), body);
  if (seal == SealCheck::kDamaged) return JournalState::kDamaged;
  // The length and the seal must agree. A file of size bytes that ends in a sound seal is a
  // shorter sealed journal, not an older one of this kind.
  if (sealed != (seal == SealCheck::kSound)) return JournalState::kCutShort;  // a length of neither layout
  std::memcpy(bytes, all.data(), size);
  // bytes is already filled when the tag is compared, so use it only on kWhole. The tag must not
  // be longer than size.
  return std::string(reinterpret_cast<const char*>(bytes), tag.size()) == tag ? JournalState::kWhole
                                                                               : JournalState::kCutShort;
}

FileStatus SettleJournal(JournalState state, const std::string& path, bool& whole, const FileStatus& why) {
  // Success alone does not mean there is a journal to act on: kNone also succeeds, with whole
  // false.
  whole = state == JournalState::kWhole;
  switch (state) {
    case JournalState::kNone:
    case JournalState::kWhole:
      return FileStatus();
    case JournalState::kCutShort:
      // A journal cut short never gave its writer a success, so work that waits for one has not
      // begun. The erase needs no flush: if the file comes back, it is judged the same way again.
      return DiscardJournal(path);
    case JournalState::kDamaged:
      // Noted before the removal, so the note stands even if that fails.
      NoteDamagedJournal(path, "Removed The Damaged Journal " + path + ": its checksum does not hold");
      return RemoveJournal(path);
    case JournalState::kUnreadable:
      // Without a reason from the caller it becomes a general failure, so an unreadable journal is
      // not taken for settled.
      return why.ok() ? FileStatus(FileStep::kRead, path, kGeneralFailure) : why;
  }
  return FileStatus(FileStep::kRead, path, kGeneralFailure);
}

FileStatus DiscardJournal(const std::string& path) {
  int16_t result = 0;
  ERASEF(path, result);
  // An erase that failed counts as done when the name is gone, so discarding a missing journal
  // succeeds.
  if (result == 0 || !JournalThere(path)) return FileStatus();
  return FileStatus(FileStep::kRemove, path, result, ErrnoBehind(result));
}

FileStatus RemoveJournal(const std::string& path) {
  // What the journal guards is on the disk before it goes, and its removal
  // is before anything says the work is done.
  if (!ForceWritten()) return FileStatus::FromErrno(FileStep::kSync, path, errno);
  // Kept to be put back when the removal cannot be forced: a journal whose
  // removal may yet be lost must not be taken for done.
  std::vector<uint8_t> kept;
  int16_t handle;
  if (OpenExistingFile(path, 0, handle).ok()) {
    const int32_t length = FLENGTH(handle);
    // Reads and writes take 16-bit counts, so an empty file or one over 65535 bytes is not kept. A
    // failed read clears kept too, and then nothing is put back.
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
  if (dir < 0) return FileStatus::FromErrno(FileStep::kOpen, directory, errno);
  int16_t result = 0;
  ERASEF(path, result);
  // The journal is still in place here, so there is nothing to put back.
  if (result != 0 && JournalThere(path)) {
    fs.Close(dir);
    return FileStatus(FileStep::kRemove, path, result, ErrnoBehind(result));
  }
  int rc;
  do {
    rc = fs.Sync(dir);
  } while (rc < 0 && errno == EINTR);
  // Saved because Close may change errno before the failure is built.
  const int flushError = errno;
  fs.Close(dir);
  if (rc != 0 || !ForceWritten()) {
    const FileStatus failed = FileStatus::FromErrno(FileStep::kSync, directory, rc != 0 ? flushError : errno);
    // Put back as well as it goes: a journal not forced is still better
    // than none for a start that follows without a cut.
    const int16_t back = kept.empty() ? 0 : FCREATE(path);
    if (back != 0) {
      // These results are not looked at, since the failure is returned either way and the caller
      // must not count the work as done.
      FWRITE(back, kept.data(), static_cast<uint16_t>(kept.size()));
      FSYNC(back);
      FCLOSE(back);
      SyncDirectory(directory);
    }
    return failed;
  }
  return FileStatus();
}

bool JournalThere(const std::string& path) { return NameExists(path); }

}  // namespace melka
