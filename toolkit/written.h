// What this run has changed on the disk and not yet forced there: the files
// written (by descriptor while open, by name once closed) and the
// directories whose entries changed (a create, rename, unlink, link or
// mkdir in them). Every call of the file-system seam passes through it
// (CurrentFileSys() gives the tracker, which forwards each call to the
// installed seam), so no change is missed. ForceWritten() forces them all,
// the files first and then the directories, one flush each however often
// it changed: a point that vouches for what came before it (a record that
// says "walked" or "done", a file put in place, a journal removed, status
// 0) calls it first.
#pragma once

#include "toolkit/fsys.h"

namespace melka {

// Forces every file and directory changed since the last call; true when
// every flush succeeded (errno set by the one that failed otherwise). What
// failed to flush is tried again by the next call.
bool ForceWritten();

// Forgets what is pending without forcing it (a test's fresh start).
void ForgetWritten();

// The tracker over inner (the seam as installed); used by CurrentFileSys().
FileSys& WrittenTracker(FileSys& inner);

}  // namespace melka
