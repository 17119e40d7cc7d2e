// The integrity hash of a sent file: XXH3 64-bit (the xxHash library) over
// the plain file's bytes, fed piece by piece as the file is read, so that
// neither side reads a file twice for it. The sender writes it into the
// FileEntry (fileHash, with the tag "XXH3"); the receiver checks a finished
// file against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/netformat.h"
#include "toolkit/filestatus.h"

namespace melka {

class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  void Reset();
  void Add(const void* data, size_t length);
  uint64_t Digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of a whole file read through the file layer; a failure when it
// could not be read whole.
FileStatus HashFile(const std::string& name, uint64_t& hash);

// Whether the FileEntry carries a hash (its tag reads "XXH3").
bool HasFileHash(const FileEntry& entry);
uint64_t FileHashOf(const FileEntry& entry);
// Writes the hash and its tag into the FileEntry.
void SetFileHash(FileEntry& entry, uint64_t hash);

}  // namespace melka
