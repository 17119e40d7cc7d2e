#include "toolkit/doserror.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace melka {

namespace {

bool ParentExists(const char* path) {
  std::string p(path);
  const auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return true;  // relative to the current directory
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int16_t DosErrorFromErrno(int err, const char* path) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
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

}  // namespace melka
