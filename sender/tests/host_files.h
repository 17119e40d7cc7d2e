// Test fixtures for the sender: writers of the host BBS's files
// "NETWORKS.DAT", "BBSDATA.IND" and "BBSDATA.NET" at their byte offsets
// through toolkit/bytes.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "tools/testsupport/wholefile.h"

namespace melka::test {

struct NetworkRow {
  std::string name;      // stored with a NUL after it, then blanks
  std::string dataPath;  // the same form
  int16_t ownSystem = 0;
};

struct SystemRow {
  int16_t number = 0;
  std::string name;
  bool terminated = true;  // false: the 40 bytes hold the name and blanks, no NUL
};

// A text with its terminating NUL, blank-padded to the width.
inline void PutTerminated(uint8_t* p, size_t width, const std::string& text) {
  PutText(p, width, text + std::string(1, '\0'));
}

inline std::string NetworkRecord(const NetworkRow& row) {
  Record<100> r;
  r.bytes.fill(' ');
  PutTerminated(r.data() + 1, 15, row.name);
  PutTerminated(r.data() + 17, 60, row.dataPath);
  r.SetI16(86, row.ownSystem);
  return std::string(reinterpret_cast<const char*>(r.data()), 100);
}

inline void WriteNetworks(const std::string& path, const std::vector<NetworkRow>& rows) {
  std::string bytes;
  for (const NetworkRow& row : rows) bytes += NetworkRecord(row);
  WriteFile(path, bytes);
}

inline void WriteSystemIndex(const std::string& path, const std::vector<int16_t>& numbers) {
  std::string bytes(numbers.size() * 2, '\0');
  for (size_t i = 0; i < numbers.size(); ++i) PutI16(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, numbers[i]);
  WriteFile(path, bytes);
}

inline void WriteSystems(const std::string& path, const std::vector<SystemRow>& rows) {
  std::string bytes;
  for (const SystemRow& row : rows) {
    Record<68> r;
    r.SetI16(0, row.number);
    if (row.terminated) {
      std::memcpy(r.data() + 15, row.name.data(), std::min<size_t>(row.name.size(), 39));
    } else {
      PutText(r.data() + 15, 40, row.name);
    }
    bytes.append(reinterpret_cast<const char*>(r.data()), 68);
  }
  WriteFile(path, bytes);
}

}  // namespace melka::test
