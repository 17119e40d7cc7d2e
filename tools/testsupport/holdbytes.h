// Test support: the live records of a hold list's bytes as a fresh reader
// sees them. A removed record's slot stays in the list, marked free by its
// first 8 bytes (the transferId field) "\0\0EERF\xF8\xFF" (a NaN), until the
// list is rewritten without its free slots; a rest shorter than a record at
// the end is kept as it is.
#pragma once

#include <string>

namespace melka::testpkt {

inline const std::string& FreeSlotMark() {
  static const std::string mark("\0\0EERF\xF8\xFF", 8);
  return mark;
}

inline std::string LiveHoldRecords(const std::string& list) {
  std::string live;
  size_t at = 0;
  for (; at + 128 <= list.size(); at += 128) {
    if (list.compare(at, 8, FreeSlotMark()) != 0) live += list.substr(at, 128);
  }
  return live + list.substr(at);
}

}  // namespace melka::testpkt
