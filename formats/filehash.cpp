/*
 * Computes the 64-bit XXH3 of bytes fed in order and keeps it in a FileEntry. A FileHasher starts
 * out reset, gathers bytes through Add and gives the hash through Digest; Reset starts it over.
 * HashFile drives one over a whole file, and the entry functions pair the value with its tag.
 */
#include "formats/filehash.h"

#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"

namespace melka {

struct FileHasher::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

FileHasher::FileHasher() : state_(new State) { Reset(); }
// Defaulted here, where State is complete, as unique_ptr needs to delete it.
FileHasher::~FileHasher() = default;

void FileHasher::Reset() { XXH3_64bits_reset(state_->xxh); }

void FileHasher::Add(const void* data, size_t length) {
  // The library's dispatching entry takes the widest vector unit the
  // processor has (AVX2 or AVX-512): the same hash, at up to twice the speed.
  if (length > 0) XXH3_64bits_update_dispatch(state_->xxh, data, length);
}

uint64_t FileHasher::Digest() const { return XXH3_64bits_digest(state_->xxh); }

// Sets hash only on success; an empty file succeeds with the hash of no bytes.
FileStatus HashFile(const std::string& name, uint64_t& hash) {
  int16_t h;
  if (FileStatus opened = OpenExistingFile(name, 0, h); !opened.ok()) return opened;
  int32_t length = 0;
  FileStatus status = LengthOf(h, name, length);
  FileHasher hasher;
  std::vector<uint8_t> piece(65535);
  for (int32_t left = length; status.ok() && left > 0;) {
    // The count must fit 16 bits: 70000 bytes go as 65535 and then 4465.
    const uint16_t n = static_cast<uint16_t>(left < 65535 ? left : 65535);
    if (ReadExact(h, piece.data(), n))
      hasher.Add(piece.data(), n);
    else
      status = FileStatus::Failed(FileStep::kRead, name);
    left -= n;
  }
  FCLOSE(h);
  if (status.ok()) hash = hasher.Digest();
  return status;
}

bool HasFileHash(const FileEntry& entry) {
  return std::memcmp(entry.data() + FileEntry::kFileHashTag, kFileHashTag, FileEntry::kFileHashTagWidth) == 0;
}

// Doesn't look at the tag; the value counts only when HasFileHash is true.
uint64_t FileHashOf(const FileEntry& entry) { return GetU64(entry.data() + FileEntry::kFileHash); }

void SetFileHash(FileEntry& entry, uint64_t hash) {
  PutU64(entry.data() + FileEntry::kFileHash, hash);
  std::memcpy(entry.data() + FileEntry::kFileHashTag, kFileHashTag, FileEntry::kFileHashTagWidth);
}

}  // namespace melka
