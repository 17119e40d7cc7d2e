// Reading a file of fixed-size records, for the programs that list or look
// things up (the send list, the host's network files, the answered
// requests): the whole records of an existing regular file, in one piece,
// or one record at a time for a list of any length. A missing file is an
// empty one and is not created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

// The file's bytes up to its last whole record of recordSize bytes (1: all
// of them). Success with no bytes for a missing file; a failure when it
// exists but cannot be read.
FileStatus ReadWholeRecords(const std::string& name, size_t recordSize, std::vector<uint8_t>& bytes);

// The same records one at a time, read in pieces of 32 KiB: the file as
// long as it was when it was opened.
class RecordStream {
 public:
  RecordStream() = default;
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // A failure when the file exists but cannot be opened; a missing file
  // gives no records.
  FileStatus Open(const std::string& name, size_t recordSize);
  // The next whole record and its offset: true with record set, false at
  // the end or on a failed read (then Failed()).
  bool Next(const uint8_t*& record, int32_t& offset);
  bool Failed() const { return failed_; }
  // What the open or the read that failed came to.
  const FileStatus& Failure() const { return failure_; }

 private:
  int16_t handle_ = 0;
  size_t recordSize_ = 1;
  size_t length_ = 0;  // of the whole records
  size_t read_ = 0;    // bytes read into pieces so far
  size_t at_ = 0;      // within piece_
  int32_t offset_ = 0;
  bool failed_ = false;
  std::string name_;
  FileStatus failure_;
  std::vector<uint8_t> piece_;
};

}  // namespace melka
