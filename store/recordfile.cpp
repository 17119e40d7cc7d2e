/*
 * Reads the whole records of a file, either all into one buffer or through a stream that refills a
 * buffer piece by piece. Both first look at the name, so a missing file ends as success with no
 * records, and only then open it. A stream is opened once, then Next is called until it returns
 * false; Failed tells a read error from the end.
 */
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

namespace {

// Whether the file is there: success with missing set when it is not (and
// nothing stood in the way of looking); a failure when it cannot be looked
// at.
FileStatus LookedAt(const std::string& name, bool& missing) {
  missing = false;
  struct stat st;
  const std::string path = HostPath(name);
  if (CurrentFileSys().LinkStat(path.c_str(), &st) == 0) return FileStatus();
  // Missing only when nothing stood in the way of looking.
  const int err = (errno == ENOENT || errno == ENOTDIR) && LookUpError() != 0 ? LookUpError() : errno;
  missing = err == ENOENT || err == ENOTDIR;
  if (missing) return FileStatus();
  return FileStatus(FileStep::kLook, name, DosErrorFromErrno(err, path.c_str()), err);
}

// Read lengths are cast to uint16_t, so a piece must not exceed 65535 bytes.
constexpr size_t kPiece = 32768;

}  // namespace

FileStatus ReadWholeRecords(const std::string& name, size_t recordSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  bool missing = false;
  if (FileStatus looked = LookedAt(name, missing); !looked.ok() || missing) return looked;
  int16_t h;
  if (FileStatus opened = OpenExistingFile(name, 0, h); !opened.ok()) return opened;
  const int32_t length = FLENGTH(h);
  // Drops a tail cut short: 100 bytes in records of 48 give 96. recordSize must not be 0.
  bytes.resize(static_cast<size_t>(length) - static_cast<size_t>(length) % recordSize);
  FileStatus status;
  for (size_t at = 0; status.ok() && at < bytes.size(); at += kPiece) {
    const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(bytes.size() - at, kPiece));
    if (!ReadAt(h, static_cast<int32_t>(at), bytes.data() + at, piece))
      status = FileStatus::Failed(FileStep::kRead, name);
  }
  FCLOSE(h);
  if (!status.ok()) bytes.clear();
  return status;
}

RecordStream::~RecordStream() {
  if (handle_ != 0) FCLOSE(handle_);
}

FileStatus RecordStream::Open(const std::string& name, size_t recordSize) {
  recordSize_ = recordSize;
  name_ = name;
  bool missing = false;
  // For a missing file handle_ stays 0, so Next returns false while Failed stays false.
  if (FileStatus looked = LookedAt(name, missing); !looked.ok() || missing) return failure_ = looked;
  if (FileStatus opened = OpenExistingFile(name, 0, handle_); !opened.ok()) return failure_ = opened;
  const size_t length = static_cast<size_t>(FLENGTH(handle_));
  length_ = length - length % recordSize;
  // A piece holds whole records.
  piece_.resize(std::max(recordSize, kPiece - kPiece % recordSize));
  // Records of 48 bytes give a buffer of 32736 bytes, 682 records. Starting at its end makes the
  // first Next fetch a piece.
  at_ = piece_.size();
  return FileStatus();
}

bool RecordStream::Next(const uint8_t*& record, int32_t& offset) {
  if (handle_ == 0 || failed_) return false;
  if (at_ + recordSize_ > piece_.size() || at_ >= piece_.size()) {
    if (read_ >= length_) return false;
    const size_t piece = std::min(piece_.size(), length_ - read_);
    if (!ReadAt(handle_, static_cast<int32_t>(read_), piece_.data(), static_cast<uint16_t>(piece))) {
      failed_ = true;
      failure_ = FileStatus::Failed(FileStep::kRead, name_);
      return false;
    }
    // The last piece may be shorter; shrinking the buffer keeps stale bytes behind it from passing
    // as records.
    piece_.resize(piece);
    read_ += piece;
    at_ = 0;
  }
  // Points into piece_, so it holds only until the next call, which may refill the buffer.
  record = piece_.data() + at_;
  offset = offset_;
  at_ += recordSize_;
  offset_ += static_cast<int32_t>(recordSize_);
  return true;
}

}  // namespace melka
