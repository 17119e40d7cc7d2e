/*
 * Turns errno values into DOS numbers and those numbers into messages. Many errno values share one
 * number, so DosErrorFromErrno also remembers the last failing pair, and ErrorInWords uses it to
 * recover the more exact wording. The memory holds one failure for the whole process, so a message
 * should be built before another failure is mapped.
 */
#include "toolkit/doserror.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "toolkit/fsys.h"

namespace melka {

namespace {

bool ParentExists(const char* path) {
  std::string p(path);
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return true;  // relative to the current directory
  // For "/x" the slash is at 0 and the cut would be empty, so the root is named outright; "a/b"
  // gives "a".
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  struct stat st;
  return CurrentFileSys().StatPath(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last failure mapped: its errno and the DOS number it gave.
int lastErrno = 0;
int16_t lastDosError = 0;

int16_t Mapped(int err, const char* path) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      // The null test comes first because ParentExists builds a string from the path.
      return (path == nullptr || ParentExists(path)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNoMemory;
    case EXDEV:
      return kNotSameDevice;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return kPathNotFound;
    default:
      return kGeneralFailure;
  }
}

}  // namespace

int16_t DosErrorFromErrno(int err, const char* path) {
  const int16_t dos = Mapped(err, path);
  // Success leaves the remembered failure in place, which ErrorInWords(0) relies on.
  if (err != 0) {
    lastErrno = err;
    lastDosError = dos;
  }
  return dos;
}

std::string ErrnoInWords(int err) {
  std::string text = std::generic_category().message(err);
  // "No space" becomes "no space", while a text opening with two capitals is taken as an
  // abbreviation and kept.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1]))))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

int ErrnoBehind(int16_t dosError) { return dosError != 0 && dosError == lastDosError ? lastErrno : 0; }

std::string ErrorInWords(int16_t dosError) {
  if (dosError == 0) return lastErrno != 0 ? ErrnoInWords(lastErrno) : "failed";
  // After EEXIST, number 5 reads as that errno's words, not "access denied".
  if (const int err = ErrnoBehind(dosError); err != 0) return ErrnoInWords(err);
  return NumberInWords(dosError);
}

std::string NumberInWords(int16_t dosError) {
  switch (dosError) {
    // Mapped never yields -1, so no errno can stand behind it.
    case -1:
      return "end of file";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case kInvalidHandle:
      return "the file is not open";
    case kNoMemory:
      return "out of memory";
    case kInvalidAccess:
      return "not open for this";
    case kNotSameDevice:
      return "not the same device";
    case kNoMoreEntries:
      return "no more entries";
    case kDiskFull:
      return "disk full";
    default:
      // 1, 29 and 31 end here, as "error 29" for instance.
      return "error " + std::to_string(dosError);
  }
}

}  // namespace melka
