// Checked operations over the buffered file layer (toolkit/fileio.h): the
// few whole-or-nothing steps the programs need, each answering whether it
// succeeded (the opens with a FileStatus), so that no caller tests ErrorWord
// its own way; and the one way a list is rewritten whole. They keep the
// layer's rules: ErrorWord still holds the DOS error number of a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "toolkit/fileio.h"
#include "toolkit/filestatus.h"

namespace melka {

// FOPEN with its outcome as a status: handle is the file's, or 0 when it
// could not be opened (the status says why, ErrorWord too); ErrorWord is 0
// after an open that succeeded.
FileStatus OpenExistingFile(const std::string& name, int16_t mode, int16_t& handle);
// The same with FOPENNL: a symbolic link in the last part of the name is
// refused (5).
FileStatus OpenExistingNoLink(const std::string& name, int16_t mode, int16_t& handle);

// Opens a file for reading and writing (mode 2), creating it empty when it
// is missing (OPENFILE alone would give a created file in mode 1, whose
// reads fail). 0 when it could not be opened; length is then 0.
int16_t OpenReadWrite(const std::string& name, int32_t& length);

// FCLOSE that leaves ErrorWord as it was, so that the failure a caller is
// about to report is not replaced by what the close did.
void CloseKeepingError(int16_t handle);

// FWRITE at where the file stands, its outcome as a status on name.
FileStatus WriteHere(int16_t handle, const std::string& name, const void* src, uint16_t count);
// FWRITEV of the pieces at offset, as a status on name.
FileStatus WritePiecesAt(int16_t handle, const std::string& name, int32_t offset, std::span<const FPiece> pieces);
// FREADBIG of count bytes from where the file stands; gives how many came,
// with status the layer's outcome on name (success also for a read that
// came short without a number).
size_t ReadBig(int16_t handle, const std::string& name, void* dest, size_t count, FileStatus& status);
// FSYNC (a mode-1 buffer written out, the data forced to the disk) as a
// status on name.
FileStatus ForceFile(int16_t handle, const std::string& name);

// SETFILEN (toolkit/filemaint.h) as a status on name.
FileStatus SetLength(int16_t handle, const std::string& name, int32_t length);
// MOVEFILE (toolkit/filemaint.h) as a status on the destination.
FileStatus MoveFileTo(const std::string& source, const std::string& destination);
// FSEEK as a status on name.
FileStatus SeekIn(int16_t handle, const std::string& name, int32_t position, int16_t method);
// FLENGTH as a status on name: length is the file's (0 when it failed).
FileStatus LengthOf(int16_t handle, const std::string& name, int32_t& length);
// KILLREC (toolkit/filemaint.h) as a status on name.
FileStatus CutRecord(int16_t handle, const std::string& name, int32_t& position, int16_t recordLength);

// Seeks to offset and writes count bytes there; true only when every byte
// was written. A handle of 0 fails with 6.
bool WriteAt(int16_t handle, int32_t offset, const void* src, uint16_t count);

// Seeks to offset and reads exactly count bytes into dest; true only when
// all of them came (a short read, the end of the file or an error is false,
// with ErrorWord saying which: -1 for the end of the file).
bool ReadAt(int16_t handle, int32_t offset, void* dest, uint16_t count);

// Reads exactly count bytes from where the file stands.
bool ReadExact(int16_t handle, void* dest, uint16_t count);

// Rewrites the file open under handle whole or not at all, the one way every
// list is rewritten: write puts the new content into a sibling file (FSIBLING;
// a mode-2 handle standing at its start) and answers whether it succeeded;
// the sibling then replaces the file (FREPLACE: its bytes forced to the disk,
// renamed over the name, the directory forced), and handle refers to the new
// file, at its start. False when a step failed (ErrorWord says why; a read
// that ran out of the old file gives 31): the file is then as it was and the
// sibling gone.
bool RewriteWhole(int16_t handle, const std::function<bool(int16_t sibling)>& write);

// Forces a directory's entries (files created, renamed or removed in it) to
// the disk; an empty name is the current directory. True when it succeeded.
bool SyncDirectory(const std::string& directory);

}  // namespace melka
