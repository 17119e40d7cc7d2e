// What the journals of a packet directory (the send journal, the drop
// journal) share: a small record that begins with its tag, written and
// forced to the disk (its name too) before anything it guards is touched,
// read back whole or found cut short while it was written, and removed as
// the commit of what it guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace melka {

// Creates the journal directory + name with the bytes and forces it and the
// directory's entry to the disk. False when that failed; then no journal is
// left (ErrorWord says why).
bool WriteJournal(const std::string& directory, const std::string& name, const uint8_t* bytes, size_t size);

enum class JournalState {
  kNone,        // there is none
  kCutShort,    // another length or tag: cut short while it was written
  kWhole,       // read whole into the bytes
  kUnreadable,  // there, but it could not be read
};
// Reads the journal of size bytes whose first bytes hold the tag.
JournalState ReadJournal(const std::string& path, uint8_t* bytes, size_t size, const std::string& tag);

// What the next start does with a journal that is not whole: none is
// nothing to do, and one cut short while it was written guarded nothing yet
// and is removed (true when it is gone); one that cannot be read is a
// failure (false). For a whole one, whole is set and nothing is done (true).
bool SettleJournal(JournalState state, const std::string& path, bool& whole);

// Removes the journal once its work is done: what it guards is forced to
// the disk first and its removal after (a removal that cannot be forced
// puts the journal back); true when it is gone for good.
bool RemoveJournal(const std::string& path);
// Removes a journal that guards nothing yet (cut short, or one whose
// writing failed before any of its work began); true when it is gone.
bool DiscardJournal(const std::string& path);

bool JournalThere(const std::string& path);

}  // namespace melka
