/*
 * Turns the toolkit's ErrorWord or a system errno into a status value, and that value into report
 * text. Of, Failed and FromErrno all finish in the one constructor, which fixes how number and
 * errno fit together. Of and Failed read ErrorWord at the moment of the call, so take the status
 * before another toolkit operation runs.
 */
#include "toolkit/filestatus.h"

#include <utility>

#include "toolkit/doserror.h"
#include "toolkit/fileio.h"

namespace melka {

namespace {

const char* Verb(FileStep step) {
  switch (step) {
    case FileStep::kOpen:
      return "open";
    case FileStep::kCreate:
      return "create";
    case FileStep::kRead:
      return "read";
    case FileStep::kWrite:
      return "write";
    case FileStep::kSync:
      return "force to the disk";
    case FileStep::kRename:
      return "rename";
    case FileStep::kRemove:
      return "remove";
    case FileStep::kLook:
      return "look at";
  }
  return "use";
}

}  // namespace

// An errno given with error 0 is dropped, so a success never carries one.
FileStatus::FileStatus(FileStep step, std::string name, int16_t error, int sysError)
    : step_(step), name_(std::move(name)), error_(error), sysError_(error == 0 ? 0 : sysError) {}

FileStatus FileStatus::Of(FileStep step, const std::string& name) {
  return FileStatus(step, name, ErrorWord, ErrnoBehind(ErrorWord));
}

FileStatus FileStatus::Failed(FileStep step, const std::string& name) {
  if (ErrorWord == 0) return FileStatus(step, name, kGeneralFailure);
  return Of(step, name);
}

FileStatus FileStatus::FromErrno(FileStep step, const std::string& name, int err) {
  const int16_t error = DosErrorFromErrno(err);
  // A number of 0 would read as success, so the general failure stands in, while err is kept for
  // the words.
  return FileStatus(step, name, error == 0 ? static_cast<int16_t>(kGeneralFailure) : error, err);
}

bool FileStatus::missing() const { return error_ == kFileNotFound || error_ == kPathNotFound; }

bool FileStatus::fileMissing() const { return error_ == kFileNotFound; }

std::string FileStatus::Words() const {
  if (ok()) return "";
  if (sysError_ != 0) return ErrnoInWords(sysError_);
  return NumberInWords(error_);
}

std::string FileStatus::Text() const {
  if (ok()) return "";
  return std::string("cannot ") + Verb(step_) + " " + name_ + ": " + Words();
}

bool FileStatus::Restore() const {
  ErrorWord = error_;
  return ok();
}

}  // namespace melka
