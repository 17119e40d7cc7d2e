#include "toolkit/filemaint.h"

#include "toolkit/dirs.h"
#include "toolkit/fileio.h"

namespace melka {

void DELFILE(const std::string& name) {
  int16_t result;
  ERASEF(name, result);  // the outcome is not reported
}

// The first characters are compared exactly: for absolute names they are
// the drive letters. A failed copy removes the partial destination that it
// made (the source is left in place, so nothing is lost); a destination the
// copy never created (missing source, refused create) is left alone.
void MOVEFILE(const std::string& source, const std::string& destination) {
  if (!source.empty() && !destination.empty() && source[0] == destination[0]) {
    int16_t result;
    RENAMEF(source, destination, result);
    if (result == 0) {
      ErrorWord = 0;
      return;
    }
  }
  bool created;
  COPYF(source, destination, created);
  if (ErrorWord != 0 && created) {
    const int16_t outcome = ErrorWord;
    DELFILE(destination);
    ErrorWord = outcome;
  }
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
