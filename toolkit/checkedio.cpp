/*
 * Turns the file layer's habit of reporting through the global ErrorWord into a direct answer, a
 * bool or a FileStatus. The steps that judge by ErrorWord set it to 0 first, so a number left by
 * an earlier call is not taken for their own failure. RewriteWhole builds on the same convention,
 * while SyncDirectory works below the layer, on the FileSys itself, and judges by return codes.
 */
#include "toolkit/checkedio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"
#include "toolkit/fsys.h"

namespace melka {

namespace {

// Judges an open by its handle, with 0 meaning failure; both opening functions end here.
FileStatus Opened(const std::string& name, int16_t handle) {
  if (handle != 0) return FileStatus();
  if (ErrorWord == 0) ErrorWord = kGeneralFailure;  // a failed open always says why
  return FileStatus::Of(FileStep::kOpen, name);
}

}  // namespace

FileStatus OpenExistingFile(const std::string& name, int16_t mode, int16_t& handle) {
  ErrorWord = 0;
  handle = FOPEN(name, mode);
  return Opened(name, handle);
}

FileStatus OpenExistingNoLink(const std::string& name, int16_t mode, int16_t& handle) {
  ErrorWord = 0;
  handle = FOPENNL(name, mode);
  return Opened(name, handle);
}

// Saves the number before FCLOSE and puts it back afterwards, so a failure of the close itself
// goes unreported.
void CloseKeepingError(int16_t handle) {
  const int16_t error = ErrorWord;
  FCLOSE(handle);
  ErrorWord = error;
}

int16_t OpenReadWrite(const std::string& name, int32_t& length) { return FOPENC(name, 2, length); }

FileStatus WriteHere(int16_t handle, const std::string& name, const void* src, uint16_t count) {
  ErrorWord = 0;
  // Writes at the current position, so the caller must have placed the file first.
  FWRITE(handle, src, count);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
}

FileStatus WritePiecesAt(int16_t handle, const std::string& name, int32_t offset, std::span<const FPiece> pieces) {
  ErrorWord = 0;
  FWRITEV(handle, offset, pieces);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
}

size_t ReadBig(int16_t handle, const std::string& name, void* dest, size_t count, FileStatus& status) {
  ErrorWord = 0;
  const size_t got = FREADBIG(handle, dest, count);
  // Must follow the read directly, as the status is taken from the ErrorWord it left; callers
  // compare the returned count to notice a short read.
  status = FileStatus::Of(FileStep::kRead, name);
  return got;
}

FileStatus ForceFile(int16_t handle, const std::string& name) {
  ErrorWord = 0;
  // Success is judged by the return value here, not by ErrorWord.
  return FSYNC(handle) == 0 ? FileStatus() : FileStatus::Failed(FileStep::kSync, name);
}

FileStatus LengthOf(int16_t handle, const std::string& name, int32_t& length) {
  ErrorWord = 0;
  length = FLENGTH(handle);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kLook, name);
}

FileStatus SetLength(int16_t handle, const std::string& name, int32_t length) {
  ErrorWord = 0;
  SETFILEN(handle, length);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
}

FileStatus MoveFileTo(const std::string& source, const std::string& destination) {
  ErrorWord = 0;
  MOVEFILE(source, destination);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kRename, destination);
}

FileStatus SeekIn(int16_t handle, const std::string& name, int32_t position, int16_t method) {
  ErrorWord = 0;
  FSEEK(handle, position, method);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kRead, name);
}

FileStatus CutRecord(int16_t handle, const std::string& name, int32_t& position, int16_t recordLength) {
  ErrorWord = 0;
  KILLREC(handle, position, recordLength);
  return ErrorWord == 0 ? FileStatus() : FileStatus::Failed(FileStep::kWrite, name);
}

bool WriteAt(int16_t handle, int32_t offset, const void* src, uint16_t count) {
  ErrorWord = 0;
  FSEEK(handle, offset, 0);
  // Stops before the write, which would otherwise put the bytes at the wrong place.
  if (ErrorWord != 0) return false;
  FWRITE(handle, src, count);
  return ErrorWord == 0;
}

bool ReadExact(int16_t handle, void* dest, uint16_t count) {
  ErrorWord = 0;
  FREAD(handle, dest, count);
  return ErrorWord == 0;
}

bool ReadAt(int16_t handle, int32_t offset, void* dest, uint16_t count) {
  ErrorWord = 0;
  FSEEK(handle, offset, 0);
  // Has to be tested here, because ReadExact sets ErrorWord to 0 again and the failed seek would
  // be forgotten.
  if (ErrorWord != 0) return false;
  return ReadExact(handle, dest, count);
}

bool RewriteWhole(int16_t handle, const std::function<bool(int16_t sibling)>& write) {
  const int16_t sibling = FSIBLING(handle);
  if (sibling == 0) return false;
  // The old file stays untouched while the writer runs; only FREPLACE below changes what the name
  // holds.
  if (!write(sibling)) {
    if (ErrorWord == -1 || ErrorWord == 0) ErrorWord = kGeneralFailure;  // the old file ended before its length
    FDISCARD(sibling);
    return false;
  }
  return FREPLACE(handle, sibling) == 0;
}

bool SyncDirectory(const std::string& directory) {
  // An empty name is handled apart and opens "." directly.
  const std::string path = directory.empty() ? "." : HostPath(directory);
  FileSys& fs = CurrentFileSys();
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  do {
    // A sync broken off by a signal is repeated; any other error ends the loop.
    rc = fs.Sync(fd);
  } while (rc < 0 && errno == EINTR);
  // The descriptor is closed on success and failure alike, and the answer stays that of the sync.
  fs.Close(fd);
  return rc == 0;
}

}  // namespace melka
