// The one place where the host's errno values become the toolkit's DOS-style
// error numbers: 2 file not found, 3 path not found, 4 too many open files,
// 5 access denied, 6 invalid handle, 8 no memory, 17 not the same device,
// 18 no more entries, 39 disk full; any other failure a nonzero number.
// It also keeps the errno of the last failure it mapped, so that a message
// can say in words what went wrong ("no space left on device") and not only
// give the DOS number.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

enum DosError : int16_t {
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNoMemory = 8,
  kInvalidAccess = 12,
  kNotSameDevice = 17,
  kNoMoreEntries = 18,
  kWriteFault = 29,
  kDiskFull = 39,
  kGeneralFailure = 31,
};

// errno after a failed call on `path` (may be null) to a DOS error number.
// ENOENT is 2 when the directory part of the path exists, else 3.
// The errno and the number it gave are kept as the last failure.
int16_t DosErrorFromErrno(int err, const char* path = nullptr);

// What went wrong, in words, for a DOS error number as ErrorWord holds it:
// the words of the errno behind it when the last failure mapped gave this
// number ("permission denied"), else the number's own words ("disk full"
// for a write the system completed only in part). For 0, when a step that
// failed left no number (a later step that undid it succeeded): the words
// of the last failure mapped, or "failed" when there was none.
std::string ErrorInWords(int16_t dosError);
// The words of a DOS error number alone ("disk full"; "error 31" for one
// without words of its own).
std::string NumberInWords(int16_t dosError);
// The errno behind a DOS error number: that of the last failure mapped when
// it gave this number, else 0.
int ErrnoBehind(int16_t dosError);
// The words of one errno value, lower case ("no such file or directory").
std::string ErrnoInWords(int err);

}  // namespace melka
