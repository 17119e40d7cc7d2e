#include "toolkit/filemaint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"

namespace melka {

void DELFILE(const std::string& name) {
  int16_t result;
  ERASEF(name, result);  // the outcome is not reported
}

// The first characters are compared exactly: for absolute names they are
// the drive letters. A copy never replaces anything and never goes through
// a link: it is written to a new file beside the destination (created
// exclusively), forced to the disk with the source's date and time, and
// then renamed to the destination, which the rename never replaces. A
// failed copy leaves nothing behind; the source is left in place.
void MOVEFILE(const std::string& source, const std::string& destination) {
  if (!source.empty() && !destination.empty() && source[0] == destination[0]) {
    int16_t result;
    RENAMEF(source, destination, result);
    if (result == 0) {
      ErrorWord = 0;
      return;
    }
  }
  const std::string copy = destination + ".MELKA-COPY";
  int16_t result = 0;
  ERASEF(copy, result);  // left by a copy that was stopped
  const int16_t in = FOPENNL(source, 0);
  if (in == 0) return;
  const int32_t length = FLENGTH(in);
  const int16_t out = FCREATEX(copy);
  if (out == 0) {
    const int16_t error = ErrorWord;
    FCLOSE(in);
    ErrorWord = error;
    return;
  }
  constexpr int32_t kPiece = 32768;
  static uint8_t buffer[kPiece];
  bool ok = length >= 0;
  for (int32_t done = 0; ok && done < length; done += kPiece) {
    const uint16_t piece = static_cast<uint16_t>(length - done < kPiece ? length - done : kPiece);
    ok = ReadExact(in, buffer, piece);
    if (ok) {
      FWRITE(out, buffer, piece);
      ok = ErrorWord == 0;
    }
  }
  ok = ok && FSYNC(out) == 0;
  int16_t outcome = ok ? 0 : (ErrorWord != 0 ? ErrorWord : int16_t{5});
  FCLOSE(out);
  FCLOSE(in);
  if (ok) {
    struct stat st;
    if (::stat(HostPath(source).c_str(), &st) == 0) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, HostPath(copy).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    RENAMEF(copy, destination, outcome);
  }
  if (outcome != 0) ERASEF(copy, result);
  ErrorWord = outcome;
}

void SETFILEN(int16_t handle, int32_t length) {
  static const uint8_t kNothing = 0;
  FSEEK(handle, length, 0);
  FWRITE(handle, &kNothing, 0);
}

// Moves the bytes behind the record down by one record length, chunk by
// chunk; each chunk is read whole before it is written, and the write ends a
// record length before the next read begins.
void KILLREC(int16_t handle, int32_t& position, int16_t recordLength) {
  constexpr int32_t kChunk = 16384;
  static uint8_t buffer[kChunk];
  const int32_t length = FLENGTH(handle);
  int32_t readPosition = position + recordLength;
  int32_t remaining = length - readPosition;
  while (remaining > 0) {
    const int32_t chunk = remaining > kChunk ? kChunk : remaining;
    remaining -= chunk;
    FSEEK(handle, readPosition, 0);
    FREAD(handle, buffer, static_cast<uint16_t>(chunk));
    readPosition += chunk;
    FSEEK(handle, position, 0);
    FWRITE(handle, buffer, static_cast<uint16_t>(chunk));
    position += chunk;
  }
  SETFILEN(handle, position);
}

}  // namespace melka
