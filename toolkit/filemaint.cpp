#include "toolkit/filemaint.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/fileio.h"

namespace melka {

void DELFILE(const std::string& name) {
  int16_t result;
  ERASEF(name, result);  // the outcome is not reported
}

namespace {

// Whether the two files hold the same bytes (both read whole through the
// layer, never following a link); false when either cannot be read.
bool SameContent(const std::string& a, const std::string& b) {
  const int16_t ha = FOPENNL(a, 0);
  if (ha == 0) return false;
  const int16_t hb = FOPENNL(b, 0);
  if (hb == 0) {
    FCLOSE(ha);
    return false;
  }
  constexpr int32_t kPiece = 32768;
  static uint8_t pa[kPiece], pb[kPiece];
  const int32_t length = FLENGTH(ha);
  bool same = length >= 0 && FLENGTH(hb) == length;
  for (int32_t done = 0; same && done < length; done += kPiece) {
    const uint16_t piece = static_cast<uint16_t>(length - done < kPiece ? length - done : kPiece);
    same = ReadExact(ha, pa, piece) && ReadExact(hb, pb, piece) && std::memcmp(pa, pb, piece) == 0;
  }
  FCLOSE(hb);
  FCLOSE(ha);
  return same;
}

}  // namespace

// The first characters are compared exactly: for absolute names they are
// the drive letters. A copy never replaces anything and never goes through
// a link: it is written to a new file beside the destination (created
// exclusively), forced to the disk with the source's date and time, and
// then renamed to the destination, which the rename never replaces. A
// failed copy leaves nothing behind; the source is left in place. A
// destination that already holds the source's bytes (a copy whose caller
// stopped before it removed the source) is the move done.
void MOVEFILE(const std::string& source, const std::string& destination) {
  if (!source.empty() && !destination.empty() && source[0] == destination[0]) {
    int16_t result;
    RENAMEF(source, destination, result);
    if (result == 0) {
      ErrorWord = 0;
      return;
    }
  }
  if (NameExists(destination)) {
    ErrorWord = SameContent(source, destination) ? int16_t{0} : int16_t{kAccessDenied};
    return;
  }
  const std::string copy = destination + ".MELKA-COPY";
  int16_t result = 0;
  ERASEF(copy, result);  // left by a copy that was stopped
  const int16_t in = FOPENNL(source, 0);
  if (in == 0) return;
  const int32_t length = FLENGTH(in);
  const int16_t out = FCREATEX(copy);
  if (out == 0) {
    CloseKeepingError(in);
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
    FileSys& fs = CurrentFileSys();
    if (fs.StatPath(HostPath(source).c_str(), &st) == 0) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      fs.SetNamedTimes(HostPath(copy).c_str(), times, AT_SYMLINK_NOFOLLOW);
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

// The file without the record is written into a sibling file and put under
// the file's name by a rename (RewriteWhole), so that a kill or a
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
  const int64_t tail = static_cast<int64_t>(position) + recordLength;
  const bool rewritten = RewriteWhole(handle, [&](int16_t sibling) {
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
    const int32_t kept = position < length ? position : length;
    bool ok = copy(0, kept);
    if (ok && position > length) {
      SETFILEN(sibling, position);
      ok = ErrorWord == 0;
    }
    return ok && (tail >= length || copy(static_cast<int32_t>(tail), length));
  });
  if (!rewritten) return;
  if (tail < length) position += length - static_cast<int32_t>(tail);
  FSEEK(handle, position, 0);
}

}  // namespace melka
