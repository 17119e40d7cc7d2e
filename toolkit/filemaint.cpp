#include "toolkit/filemaint.h"

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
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

// The file without the record is written into a sibling file and put under
// the file's name by a rename (FSIBLING, FREPLACE), so that a kill or a
// failing call at any point leaves the list whole: as it was, or without the
// record. A record that reaches past the end takes the rest of the file
// with it; a position past the end leaves the file extended to it.
void KILLREC(int16_t handle, int32_t& position, int16_t recordLength) {
  constexpr int32_t kChunk = 16384;
  static uint8_t buffer[kChunk];
  ErrorWord = 0;
  const int32_t length = FLENGTH(handle);
  if (ErrorWord != 0 || position < 0 || recordLength < 0) {
    if (ErrorWord == 0) ErrorWord = kInvalidFunction;
    return;
  }
  const int16_t sibling = FSIBLING(handle);
  if (sibling == 0) return;
  // Copies [from, to) of the file to where the sibling stands.
  const auto copy = [&](int32_t from, int32_t to) {
    for (int32_t at = from; at < to; at += kChunk) {
      const uint16_t chunk = static_cast<uint16_t>(to - at > kChunk ? kChunk : to - at);
      if (!ReadAt(handle, at, buffer, chunk)) return false;
      FWRITE(sibling, buffer, chunk);
      if (ErrorWord != 0) return false;
    }
    return true;
  };
  const int64_t tail = static_cast<int64_t>(position) + recordLength;
  const int32_t kept = position < length ? position : length;
  bool ok = copy(0, kept);
  if (ok && position > length) {
    SETFILEN(sibling, position);
    ok = ErrorWord == 0;
  }
  if (ok && tail < length) ok = copy(static_cast<int32_t>(tail), length);
  if (!ok) {
    if (ErrorWord == -1) ErrorWord = kGeneralFailure;  // the file ended before its length
    FDISCARD(sibling);
    return;
  }
  if (FREPLACE(handle, sibling) != 0) return;
  if (tail < length) position += length - static_cast<int32_t>(tail);
  FSEEK(handle, position, 0);
}

}  // namespace melka
