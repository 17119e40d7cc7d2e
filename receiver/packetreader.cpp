#include "receiver/packetreader.h"

#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"

namespace melka {

FileStatus PacketReader::Open(const std::string& path) {
  path_ = path;
  length_ = 0;
  position_ = 0;
  // Read only: a missing packet is never created.
  failure_ = OpenExistingFile(path, 0, handle_);
  if (failure_.ok()) failure_ = LengthOf(handle_, path, length_);
  if (!failure_.ok()) return failure_;
  // The packet is read in windows of kWindow (no wider than the packet: a
  // run of one message asks for no more memory than it reads): its headers
  // and blocks reach the system once per window. Without the memory the
  // narrow buffer serves.
  FREADAHD(handle_,
           length_ > 0 && static_cast<uint32_t>(length_) < kWindow ? static_cast<uint32_t>(length_) : kWindow);
  return FileStatus();
}

FileStatus PacketReader::Open(const std::string& path, int32_t from, int32_t end) {
  if (FileStatus opened = Open(path); !opened.ok()) return opened;
  if (end < length_) length_ = end;
  if (from > 0) {
    if (FileStatus moved = SeekIn(handle_, path, from, 0); !moved.ok() && !moved.atEnd()) return failure_ = moved;
    position_ = from;
  }
  return FileStatus();
}

void PacketReader::Close() {
  if (handle_ != 0) FCLOSE(handle_);
  handle_ = 0;
}

bool PacketReader::Read(void* dest, int32_t count) {
  if (count <= 0) return true;
  position_ += count;
  auto* out = static_cast<uint8_t*>(dest);
  while (count > 0) {
    const uint16_t piece = static_cast<uint16_t>(count > 32768 ? 32768 : count);
    if (!ReadExact(handle_, out, piece)) {
      failure_ = FileStatus::Failed(FileStep::kRead, path_);
      return false;
    }
    out += piece;
    count -= piece;
  }
  return true;
}

bool PacketReader::ReadUpTo(void* dest, int32_t size) {
  const int32_t count = Left() < size ? Left() : size;
  if (count <= 0) return true;
  position_ += count;
  if (ReadExact(handle_, dest, static_cast<uint16_t>(count))) return true;
  failure_ = FileStatus::Failed(FileStep::kRead, path_);
  return failure_.atEnd();
}

bool PacketReader::ReadAhead(int32_t at, void* dest, int32_t count) {
  if (count <= 0) return true;
  if (at < 0 || at > length_ - count) {
    failure_ = FileStatus(FileStep::kRead, path_, -1);  // past what the walk may read
    return false;
  }
  const FileStatus there = SeekIn(handle_, path_, at, 0);
  bool ok = there.ok() || there.atEnd();
  if (!ok) failure_ = there;
  auto* out = static_cast<uint8_t*>(dest);
  for (int32_t left = count; ok && left > 0;) {
    const uint16_t piece = static_cast<uint16_t>(left > 32768 ? 32768 : left);
    ok = ReadExact(handle_, out, piece);
    if (!ok) failure_ = FileStatus::Failed(FileStep::kRead, path_);
    out += piece;
    left -= piece;
  }
  // Back to where the walk stands.
  const FileStatus back = SeekIn(handle_, path_, position_, 0);
  if (!back.ok() && !back.atEnd()) {
    failure_ = back;
    return false;
  }
  return ok;
}

bool PacketReader::SkipTo(int32_t end) {
  if (position_ >= end) return true;
  if (FileStatus moved = SeekIn(handle_, path_, end - position_, 1); !moved.ok() && !moved.atEnd()) {
    failure_ = moved;
    return false;
  }
  position_ = end;
  return true;
}

bool PacketReader::Skip(int32_t count) {
  if (scratch_.empty()) scratch_.resize(32768);
  bool ok = true;
  while (count > 0) {
    const int32_t piece = count < static_cast<int32_t>(scratch_.size()) ? count : static_cast<int32_t>(scratch_.size());
    ok = Read(scratch_.data(), piece) && ok;
    count -= piece;
  }
  return ok;
}

}  // namespace melka
