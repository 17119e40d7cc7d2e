// What a file operation came to, as one value: success, or the step that
// failed, the name it failed on and the system's error behind it, together
// with the DOS-style number (toolkit/doserror.h) that the toolkit's own
// operations leave in ErrorWord for the same failure. The short upper-case
// operations keep ErrorWord for their callers; code above them takes the
// status of what it did (FileStatus::Of right after the operation, or one of
// the checked operations of toolkit/checkedio.h) and hands it on whole, so
// that a report can say what failed, where and why.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

// The step of a file operation that failed, named as a report says it.
enum class FileStep : uint8_t { kOpen, kCreate, kRead, kWrite, kSync, kRename, kRemove, kLook };

class FileStatus {
 public:
  FileStatus() = default;  // succeeded
  // A failure with its DOS-style number (-1 for a read past the end) and the
  // errno behind it (0 when there was none: a short write, an end of file).
  FileStatus(FileStep step, std::string name, int16_t error, int sysError = 0);

  // What the toolkit operation on name that ran last left in ErrorWord:
  // success for 0, else that number with the errno behind it when the last
  // failure mapped gave this number.
  static FileStatus Of(FileStep step, const std::string& name);
  // The same for an operation known to have failed: never success (a
  // failure that left no number is the general failure, 31).
  static FileStatus Failed(FileStep step, const std::string& name);
  // A failed system call on name with its errno, mapped as the toolkit maps
  // it (toolkit/doserror.h); never success.
  static FileStatus FromErrno(FileStep step, const std::string& name, int err);

  bool ok() const { return error_ == 0; }
  // Success, for tests of the form `if (!Step(...))`.
  explicit operator bool() const { return ok(); }
  // Not there: the file (2) or a directory of its name (3).
  bool missing() const;
  // The file is not there, in a directory that is (2).
  bool fileMissing() const;
  // A read ran out of file (-1).
  bool atEnd() const { return error_ == -1; }

  int16_t error() const { return error_; }
  int sysError() const { return sysError_; }
  FileStep step() const { return step_; }
  const std::string& name() const { return name_; }

  // What went wrong in words: the errno's ("no space left on device"), else
  // the number's ("disk full"); "" for success.
  std::string Words() const;
  // The whole of it: "cannot write MELKATMP.SND: no space left on device".
  std::string Text() const;
  // Puts the number back into ErrorWord for the toolkit's own callers that
  // read it there (after clean-up steps that may have changed it); gives ok().
  bool Restore() const;

 private:
  FileStep step_ = FileStep::kOpen;
  std::string name_;
  int16_t error_ = 0;
  int sysError_ = 0;
};

}  // namespace melka
