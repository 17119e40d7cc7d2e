// The incoming packet as the walk reads it: its handle and length, and its
// position, the bytes taken so far, which only this reader moves. Every byte
// the walk or a handler takes goes through Read, ReadUpTo, Skip or SkipTo,
// which count it into the position; a read that fails or comes short is
// reported (false), never taken as data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

class PacketReader {
 public:
  // The read-ahead over the packet: wide enough that the packet reaches the
  // system in few reads, and no wider, as a large packet touches all of it.
  static constexpr uint32_t kWindow = 1u << 19;

  // Opens the packet for reading; a failure when it could not be opened.
  FileStatus Open(const std::string& path);
  // Opens it to be walked from `from` up to `end` only (the rest of the
  // file is not the walk's); the position starts at `from`.
  FileStatus Open(const std::string& path, int32_t from, int32_t end);
  // Closes the packet's handle.
  void Close();
  int32_t Length() const { return length_; }
  int32_t Position() const { return position_; }
  int32_t Left() const { return length_ - position_; }
  bool AtEnd() const { return position_ >= length_; }

  // Reads count bytes into dest and counts them into the position (also
  // when the read fails, so the walk never goes back); true when all of
  // them came.
  bool Read(void* dest, int32_t count);
  // Reads size bytes of a header, or the fewer that are left before the
  // end, and counts them; true when they came or the file ended first
  // (what came is all there is), false when the read failed.
  bool ReadUpTo(void* dest, int32_t size);
  // Reads count bytes and drops them; true when all of them came.
  bool Skip(int32_t count);
  // Moves on to end (the end of a message) by a seek over what was not
  // read; false when the seek failed, and the position then stays.
  bool SkipTo(int32_t end);
  // Reads count bytes at offset `at` without moving the position (a look
  // ahead at what a handler reads later); true when all of them came.
  bool ReadAhead(int32_t at, void* dest, int32_t count);
  // Takes the rest of the packet as walked: nothing more of it is read.
  void GiveUpRest() { position_ = length_; }
  // What the read, skip or open that failed last came to.
  const FileStatus& Failure() const { return failure_; }

 private:
  int16_t handle_ = 0;
  std::string path_;
  FileStatus failure_;
  int32_t length_ = 0;
  int32_t position_ = 0;  // only grows
  std::vector<uint8_t> scratch_;
};

}  // namespace melka
