// Files that only grow by whole lines, written by several programs at once:
// the run log "MELKA.LOG" and the poll log "POLLDATA.MLK". Each line goes out
// in one write through a descriptor opened with O_APPEND, so that the lines
// of overlapping runs never mix and none is written over.
//
// Past a size (1 MiB unless SetTurnOverSize says otherwise, 4 MiB for the
// events of "MELKA.LOG") such a file is
// turned over: renamed to its older name ("MELKA.LO1", "POLLDATA.ML1"; the
// one older than that is dropped) and begun again by the next line. The
// rename is made under the file's lock (toolkit/filelock.h), with the size
// looked at again once the lock is held, so that two runs that both found
// the file large turn it over once: the second finds the new, short file
// under the name. A writer that still has the old file open finds the name
// leading to another file at its next line and appends to that one instead
// (toolkit/runlog.h does so); a line written before goes to the older file,
// whole. Every step is one rename or one append: a program stopped at any
// point leaves the lines it wrote, in one file or the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace melka {

constexpr int64_t kDefaultTurnOverSize = 1024 * 1024;

// The size past which TurnOverIfLarge renames; for tests.
void SetTurnOverSize(int64_t bytes);
int64_t TurnOverSize();

// Renames the file (DOS-style names) to olderName when it is a regular file
// of TurnOverSize() bytes or more. True when nothing had to be done or it
// was done; false with errno when the rename failed (the file then grows on).
bool TurnOverIfLarge(const std::string& dosName, const std::string& olderName);
// The same past a size of the file's own (the run logs, toolkit/runlog.h).
bool TurnOverIfLarge(const std::string& dosName, const std::string& olderName, int64_t size);

// The older name of such a file: the last character of its extension
// becomes "1" ("MELKA.LOG" -> "MELKA.LO1").
std::string OlderName(const std::string& dosName);

// Appends the bytes in one write, the file created when missing; false with
// errno when it could not be opened or written whole (ENOSPC for a write the
// system took only in part).
bool AppendWhole(const std::string& dosName, const std::string& bytes);

// Opens the file for appending (O_APPEND, created when missing; never
// blocking on a FIFO planted under the name); the descriptor, or -1 with
// errno.
int OpenForAppend(const std::string& hostPath);

// Hands each whole line of the file from byte from on to each, without its
// line end, with the offset just past it; a last line without its end (one
// being written now) is left out. Stops when each answers false. The file is
// read piece by piece, never whole, and never through a symbolic link.
// True for a missing file (no lines);
// false with err (errno) when it is there and cannot be read.
using EachLine = std::function<bool(std::string_view line, uint64_t end)>;
bool ReadLines(const std::string& dosName, uint64_t from, const EachLine& each, int& err);

}  // namespace melka
