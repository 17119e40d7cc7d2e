#include "store/recordfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"

namespace melka {

FileStatus ReadWholeRecords(const std::string& name, size_t recordSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  struct stat st;
  const std::string path = HostPath(name);
  if (CurrentFileSys().LinkStat(path.c_str(), &st) != 0) {
    // Missing only when nothing stood in the way of looking.
    const int err = (errno == ENOENT || errno == ENOTDIR) && LookUpError() != 0 ? LookUpError() : errno;
    if (err == ENOENT || err == ENOTDIR) return FileStatus();
    return FileStatus(FileStep::kLook, name, DosErrorFromErrno(err, path.c_str()), err);
  }
  int16_t h;
  if (FileStatus opened = OpenExistingFile(name, 0, h); !opened.ok()) return opened;
  const int32_t length = FLENGTH(h);
  bytes.resize(static_cast<size_t>(length) - static_cast<size_t>(length) % recordSize);
  FileStatus status;
  for (size_t at = 0; status.ok() && at < bytes.size(); at += 32768) {
    const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(bytes.size() - at, 32768));
    if (!ReadAt(h, static_cast<int32_t>(at), bytes.data() + at, piece))
      status = FileStatus::Failed(FileStep::kRead, name);
  }
  FCLOSE(h);
  if (!status.ok()) bytes.clear();
  return status;
}

}  // namespace melka
