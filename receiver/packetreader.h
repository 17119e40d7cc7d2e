// The incoming packet as the walk reads it: its handle and length, and
// walkPos, the bytes taken so far. Every byte a handler takes goes through
// Read or Skip, which count it into walkPos; a read that fails or comes
// short is reported (false), never taken as data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace melka {

class PacketReader {
 public:
  // The read-ahead over the packet: wide enough that the packet reaches the
  // system in few reads, and no wider, as a large packet touches all of it.
  static constexpr uint32_t kWindow = 1u << 20;

  // Opens the packet for reading; false when it could not be opened.
  bool Open(const std::string& path);
  // Opens it to be walked from `from` up to `end` only (the rest of the
  // file is not the walk's); walkPos starts at `from`.
  bool Open(const std::string& path, int32_t from, int32_t end);
  // Closes the packet's handle.
  void Close();
  int16_t Handle() const { return handle_; }
  int32_t Length() const { return length_; }
  int32_t Left() const { return length_ - walkPos; }

  // Reads count bytes into dest and counts them into walkPos (also when the
  // read fails, so the walk never goes back); true when all of them came.
  bool Read(void* dest, int32_t count);
  // Reads count bytes and drops them; true when all of them came.
  bool Skip(int32_t count);

  int32_t walkPos = 0;  // only grows

 private:
  int16_t handle_ = 0;
  int32_t length_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace melka
