// The buffered binary file layer that every file of the programs goes
// through: a table of 20 handles, one buffer per open file (a count, a
// position, 4096 data bytes; a wider read-ahead on request), read-ahead in
// every mode, gathered mode-1 writes, gathered writes of many pieces at one
// offset, and one program-wide ErrorWord.
//
// Handles are small integers from 1 to 255 naming files opened through this
// layer (never the system's descriptors); 0 is never valid, and a failed open
// yields 0, which every operation refuses with 6. No operation raises an
// error: each leaves its outcome in ErrorWord (0, -1 end of file, or a
// DOS-style error number, toolkit/doserror.h) as its contract below says.
// Names are DOS-style and mapped by HostPath (toolkit/dospath.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace melka {

// 0 no error, -1 end of file reached by a read, else a DOS error number.
extern int16_t ErrorWord;

constexpr int kHandleSlots = 20;
constexpr int kFileBufferSize = 4100;  // 2 count + 2 position + 4096 data
constexpr int kFileBufferData = 4096;

// Opens an existing file: mode 0 read, 1 write, 2 read and write.
int16_t FOPEN(const std::string& name, int16_t mode);
// Creates the file (emptied when it exists), opened in mode 1.
int16_t FCREATE(const std::string& name);
// Opens with mode 0-2, creating a missing file empty and opening it in
// that same mode (OPENFILE would give a created file in mode 1); an existing
// file is not emptied. Gives the file's length (0 when the open failed).
int16_t FOPENC(const std::string& name, int16_t mode, int32_t& length);
// FOPEN that never follows a symbolic link in the last part of the name (a
// link gives 5), for files in directories that another system writes into.
int16_t FOPENNL(const std::string& name, int16_t mode);
// Creates a new file exclusively, opened in mode 2: a name that exists
// already, a link included, gives 5 and touches nothing.
int16_t FCREATEX(const std::string& name);
// Writes out a mode-1 buffer and forces the file's data to the disk; 0 or
// the error number, also in ErrorWord.
int16_t FSYNC(int16_t handle);
// Flushes a mode-1 buffer (even an empty one, which cuts the file at the
// current position) and closes. Never sets ErrorWord.
void FCLOSE(int16_t handle);

// Reads through the buffer; a read that runs out of data delivers what there
// is, leaves the rest of dest unchanged and sets -1; a complete read leaves
// ErrorWord as it was.
void FREAD(int16_t handle, void* dest, uint16_t count);
void FREADINT(int16_t handle, int16_t& value);
// FREAD of any size: what the buffer holds first, the rest straight from
// the file in as few calls as it takes; gives how many bytes it delivered.
size_t FREADBIG(int16_t handle, void* dest, size_t count);
// Widens the read-ahead of a mode-0 handle to `bytes` (rounded up to a
// multiple of 4096, at most 2 MiB; a window is never narrowed), so that a
// file read in small pieces and 32000-byte blocks reaches the system once
// per window; bytes already read ahead are kept. The window is released at
// the close. Gives 0, 8 when the memory is not there (the old window stays),
// 5 for a mode-1 or mode-2 handle (their writes go where the read-ahead
// ends), 6 for a handle not in the table; also in ErrorWord.
int16_t FREADAHD(int16_t handle, uint32_t bytes);

// Mode 1: gathered in the buffer; mode 2: straight to the file at the system
// position (a 0-byte write sets the file's end there); mode 0: 5. A write the
// system completes only in part is reported as 39 (disk full).
void FWRITE(int16_t handle, const void* src, uint16_t count);

// One piece of a gathered write: size bytes at data.
struct FPiece {
  const void* data;
  uint32_t size;
};
// Writes the pieces one after another at offset, in as few system calls as
// the system takes (one writev for up to 64 pieces, and no seek when the
// file already stands at offset): exactly FSEEK(handle, offset, 0) followed
// by FWRITEs of the pieces in a mode-2 handle, with the same rules. A mode-1
// handle's gathered bytes are written out first; the pieces go to the file
// at once, not into the buffer. Afterwards the file stands at offset plus
// the bytes written. ErrorWord 0 when every byte is written; a write that
// stops short is 39 (disk full) or the system's number, and then any leading
// part of the pieces may be in the file (a caller counts none of them).
// Mode 0: 5; a handle not in the table: 6. Pieces of 0 bytes in all write
// nothing and never cut the file.
void FWRITEV(int16_t handle, int32_t offset, std::span<const FPiece> pieces);
void FWRITBYT(int16_t handle, uint8_t value);
void FWRITINT(int16_t handle, int16_t value);
void FWRITLNG(int16_t handle, int32_t value);
void FWRITDBL(int16_t handle, double value);
void FWRITEOL(int16_t handle);  // the two bytes 13, 10
void FWRITSTR(int16_t handle, const std::string& text);

// method 0 from the start, 1 from the current (delivered) position, 2 from
// the end; low byte used. A mode-0 handle moved forward to a byte it has
// read ahead already moves inside its buffer, without a system call.
void FSEEK(int16_t handle, int32_t position, int16_t method);
// The file's length on disk (unflushed mode-1 bytes are not counted).
int32_t FLENGTH(int16_t handle);
// The same, whole: also a length past what 32 bits hold (0 on failure,
// with ErrorWord set).
int64_t FSIZE(int16_t handle);
int16_t FERROR();

// Opens with mode 0-3 (3: mode 1 appending at the end; above 3: mode 2),
// rewriting the caller's mode; a missing file is created empty (then in mode
// 1). Gives the file's length (0 when the open failed).
int16_t OPENFILE(const std::string& name, int16_t& mode, int32_t& length);
// Closes one handle, or with -1 every handle this layer opened (and nothing
// else: never standard input, output, error or the terminal).
void CLOSEFIL(int16_t handle);

// Rewriting a file whole or not at all (the list files): the new content is
// written into a sibling file beside it, which then replaces it by a rename,
// so that the name always leads to either the old or the new file whole.
//
// FSIBLING: creates the sibling of the handle's file exclusively, empty, in
// mode 2, named as the file with "$" added (a name too long for a DOS name,
// so no received file can have it); one left by an interrupted rewrite is
// removed first. 0 when it could not be made (ErrorWord says why).
int16_t FSIBLING(int16_t handle);
// FREPLACE: forces the sibling's bytes to the disk, renames it over the
// handle's file and forces the directory to the disk (a failure of that
// last step is not reported: the new file has the name); handle then refers
// to the new file (positioned at its start) and the sibling's handle is freed.
// A lock (flock) that this process holds on the old file is taken on the new
// one before it gets the name, and is held while handle stays open, so that
// a program that locks the name waits as before (this process too: close
// handle before it locks the name again). 0, or the error number (also
// in ErrorWord): then nothing was replaced and the sibling is gone.
int16_t FREPLACE(int16_t handle, int16_t sibling);
// FDISCARD: closes the sibling and deletes its file; ErrorWord is kept.
void FDISCARD(int16_t sibling);
// FSCRATCH: a working file with no name (O_TMPFILE) in the directory of
// the DOS-style name dir ("" the current directory), empty, in mode 2; it
// is gone at its close or when the program ends in any way, so a run that
// stops leaves nothing of it. A file system without unnamed files gets a
// named file that is removed at once. 0 when it could not be made.
int16_t FSCRATCH(const std::string& dir);
// The mode (0, 1 or 2) an open handle works in; -1 for a handle not in the
// table. OPENFILE's caller learns from it whether a missing file was created
// (then in mode 1). ErrorWord is left alone.
int16_t FMODE(int16_t handle);

// A file's identity: the device and the inode it has there. Another
// program that renames or removes a file and makes a new one under its name
// gives the name another identity.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file an open handle refers to; false (ErrorWord set)
// when it cannot be had.
bool FFILEID(int16_t handle, FileId& id);
// The identity of the file a DOS-style name leads to now; false when the
// name leads to none.
bool NamedFileId(const std::string& name, FileId& id);
// When the file was made, in nanoseconds since 1970: a file made later that
// gets the same device and inode (one freed by a removal) has another. 0
// where the file system does not keep it. False (ErrorWord set for a
// handle) when it cannot be had.
bool FBORN(int16_t handle, int64_t& born);
bool NamedFileBorn(const std::string& name, int64_t& born);

// How many slots are in use (for tests and the end-of-run checks).
int OpenHandleCount();

}  // namespace melka
