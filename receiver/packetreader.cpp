#include "receiver/packetreader.h"

#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"

namespace melka {

bool PacketReader::Open(const std::string& path) {
  // Read only: a missing packet is never created.
  handle_ = FOPEN(path, 0);
  length_ = handle_ == 0 ? 0 : FLENGTH(handle_);
  position_ = 0;
  const bool ok = handle_ != 0 && ErrorWord == 0;
  // The packet is read in windows of kWindow (no wider than the packet: a
  // run of one message asks for no more memory than it reads): its headers
  // and blocks reach the system once per window. Without the memory the
  // narrow buffer serves.
  if (ok) FREADAHD(handle_, length_ > 0 && static_cast<uint32_t>(length_) < kWindow ? static_cast<uint32_t>(length_) : kWindow);
  ErrorWord = 0;
  return ok;
}

bool PacketReader::Open(const std::string& path, int32_t from, int32_t end) {
  if (!Open(path)) return false;
  if (end < length_) length_ = end;
  if (from > 0) {
    FSEEK(handle_, from, 0);
    if (ErrorWord > 0) return false;
    position_ = from;
  }
  return true;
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
    if (!ReadExact(handle_, out, piece)) return false;
    out += piece;
    count -= piece;
  }
  return true;
}

bool PacketReader::ReadUpTo(void* dest, int32_t size) {
  const int32_t count = Left() < size ? Left() : size;
  if (count <= 0) return true;
  position_ += count;
  return ReadExact(handle_, dest, static_cast<uint16_t>(count)) || ErrorWord == -1;
}

bool PacketReader::ReadAhead(int32_t at, void* dest, int32_t count) {
  if (count <= 0) return true;
  if (at < 0 || at > length_ - count) return false;
  ErrorWord = 0;
  FSEEK(handle_, at, 0);
  bool ok = ErrorWord <= 0;
  auto* out = static_cast<uint8_t*>(dest);
  for (int32_t left = count; ok && left > 0;) {
    const uint16_t piece = static_cast<uint16_t>(left > 32768 ? 32768 : left);
    ok = ReadExact(handle_, out, piece);
    out += piece;
    left -= piece;
  }
  ErrorWord = 0;
  FSEEK(handle_, position_, 0);
  return ok && ErrorWord <= 0;
}

bool PacketReader::SkipTo(int32_t end) {
  if (position_ >= end) return true;
  ErrorWord = 0;
  FSEEK(handle_, end - position_, 1);
  if (ErrorWord > 0) return false;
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
