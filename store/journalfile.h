// What the journals of a packet directory (the send journal, the drop
// journals, the notice journal, the custody record) share: a small record
// that begins with its tag, written and forced to the disk (its name too)
// before anything it guards is touched, read back whole or found cut short
// while it was written, and removed as the commit of what it guards.
//
// The seal: each journal written now ends in 16 bytes that mark its layout
// and vouch for the bytes before them:
//   offset width    field
//        0 4 chars  mark      "MKS2" (this layout; the journals of before
//                             have no seal)
//        4 int32    length    the bytes before the seal
//        8 uint64   checksum  XXH3 64-bit of the bytes before the seal
// A journal without the seal is of the older layout and read as it always
// was; one whose seal does not hold (a length or checksum that differs) is
// damaged and never trusted: what that leads to is each journal's own rule,
// written down with its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

constexpr size_t kSealSize = 16;
constexpr const char* kSealMark = "MKS2";

// The bytes with their seal after them.
std::vector<uint8_t> Sealed(const uint8_t* bytes, size_t size);

enum class SealCheck {
  kOlder,    // no seal: the layout of before
  kSound,    // sealed, and the seal holds
  kDamaged,  // sealed, and the seal does not hold
};
// Looks at the seal at the end of the bytes; for kSound, body is the
// length of the bytes before it (otherwise size).
SealCheck CheckSeal(const uint8_t* bytes, size_t size, size_t& body);

// Creates the journal directory + name with the bytes (and their seal, for
// kSealed) and forces it and the directory's entry to the disk. A failure
// says what failed; then no journal is left.
enum class JournalLayout { kSealed, kUnsealed };
FileStatus WriteJournal(const std::string& directory, const std::string& name, const uint8_t* bytes, size_t size,
                        JournalLayout layout);

enum class JournalState {
  kNone,        // there is none
  kCutShort,    // another length or tag: cut short while it was written
  kWhole,       // read whole into the bytes
  kUnreadable,  // there, but it could not be read
  kDamaged,     // sealed, and the seal does not hold: never trusted
};
// Reads the journal of size bytes (its seal not counted) whose first bytes
// hold the tag: sealed, or of the older layout without the seal. For
// kUnreadable, why (when given) says what failed.
JournalState ReadJournal(const std::string& path, uint8_t* bytes, size_t size, const std::string& tag,
                         FileStatus* why = nullptr);

// What the next start does with a journal that is not whole: none is
// nothing to do, and one cut short while it was written guarded nothing yet
// and is removed (success when it is gone); one that cannot be read is a
// failure (why, as ReadJournal gave it). A damaged one is removed as well,
// with a log line: the journal's own rule says why that loses nothing. For
// a whole one, whole is set and nothing is done (success).
FileStatus SettleJournal(JournalState state, const std::string& path, bool& whole, const FileStatus& why = {});

// A journal found damaged and removed, as its log line with its directory
// ("Removed The Damaged Journal ...").
struct DamagedJournalNote {
  std::string directory;
  std::string text;
};
// Each goes to the program's report the moment it is found, where the
// program has set one (its run log open: the log, and its standard error);
// without one it waits, and TakeDamagedJournalNotes gives those waiting
// since the last call. Setting a report gives it those waiting first; an
// empty one makes notes wait again.
void ReportDamagedJournals(std::function<void(const DamagedJournalNote& note)> report);
// The report set for the guard's lifetime (however the program's work
// ends); notes wait again after it.
class DamagedJournalReport {
 public:
  explicit DamagedJournalReport(std::function<void(const DamagedJournalNote& note)> report) {
    ReportDamagedJournals(std::move(report));
  }
  ~DamagedJournalReport() { ReportDamagedJournals({}); }
  DamagedJournalReport(const DamagedJournalReport&) = delete;
  DamagedJournalReport& operator=(const DamagedJournalReport&) = delete;
};
void NoteDamagedJournal(const std::string& path, const std::string& text);
std::vector<DamagedJournalNote> TakeDamagedJournalNotes();

// Removes the journal once its work is done: what it guards is forced to
// the disk first and its removal after (a removal that cannot be forced
// puts the journal back); success when it is gone for good.
FileStatus RemoveJournal(const std::string& path);
// Removes a journal that guards nothing yet (cut short, or one whose
// writing failed before any of its work began); success when it is gone.
FileStatus DiscardJournal(const std::string& path);

bool JournalThere(const std::string& path);

}  // namespace melka
