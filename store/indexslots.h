// What the on-disk indexes of the receiver's lists share (the completed
// list's, store/completed.h, and the hold list's, store/holdindex.h): the
// hash that places a key's slot, the size of a table, and the reading of a
// list's records a chunk at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "toolkit/checkedio.h"

namespace melka {

constexpr int32_t kIndexMostSlots = 1 << 26;  // a table within 1 GiB

inline uint32_t IndexHash(uint64_t id, int16_t from) {
  uint64_t x = id ^ (static_cast<uint64_t>(static_cast<uint16_t>(from)) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// The slots a table needs for records records: under a quarter full, a
// power of 2, at least minSlots.
inline int32_t IndexSlotsFor(int64_t records, int32_t minSlots) {
  int64_t slots = minSlots;
  while (slots < 4 * records && slots < kIndexMostSlots) slots *= 2;
  return static_cast<int32_t>(slots);
}

// The records [from, to) of an open list of recordSize-byte records, read
// up to 64 KiB at once; take(position, record) may read elsewhere in the
// list and stops the reading by returning false.
template <typename Take>
bool EachListRecord(int16_t h, int32_t recordSize, int32_t from, int32_t to, Take take) {
  const int32_t perChunk = 65408 / recordSize;
  std::vector<uint8_t> chunk(static_cast<size_t>(perChunk * recordSize));
  for (int32_t at = from; at < to;) {
    const int32_t n = std::min(perChunk, (to - at) / recordSize);
    if (!ReadAt(h, at, chunk.data(), static_cast<uint16_t>(n * recordSize))) return false;
    for (int32_t i = 0; i < n; ++i, at += recordSize) {
      if (!take(at, chunk.data() + static_cast<size_t>(i * recordSize))) return false;
    }
  }
  return true;
}

}  // namespace melka
