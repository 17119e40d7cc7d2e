// Test support: writers of the host BBS's files
// "NETWORKS.DAT", "BBSDATA.IND" and "BBSDATA.NET" at their byte offsets
// through toolkit/bytes.h, and a message already in a packet file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/wholefile.h"

namespace melka::test {

struct NetworkRow {
  std::string name;      // stored with a NUL after it, then blanks (NULs when nulPadded)
  std::string dataPath;  // the same form
  int16_t ownSystem = 0;
  uint8_t kind = 0;        // byte 0: 0 a network of this system's format
  bool nulPadded = false;  // the fields as the host writes them: NULs after the text
};

struct SystemRow {
  int16_t number = 0;
  std::string name;
  bool terminated = true;  // false: the 40 bytes hold the name and blanks, no NUL
};

// A whole receipt of 88 bytes, as if already in "P398.NET" before a send.
inline std::string EarlierReceipt() {
  std::string m(88, '\0');
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 0, 1);
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 4, 57);
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 8, 27);
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 10, 398);
  PutI32(reinterpret_cast<uint8_t*>(m.data()) + 18, 64);
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 24, 12);
  PutI16(reinterpret_cast<uint8_t*>(m.data()) + 26, 4);
  return m;
}

// A text with its terminating NUL, blank-padded to the width.
inline void PutTerminated(uint8_t* p, size_t width, const std::string& text) {
  PutText(p, width, text + std::string(1, '\0'));
}

inline std::string NetworkRecord(const NetworkRow& row) {
  Record<100> r;
  if (row.nulPadded) {
    r.bytes.fill(0);
    std::memcpy(r.data() + 1, row.name.data(), std::min<size_t>(row.name.size(), 15));
    std::memcpy(r.data() + 17, row.dataPath.data(), std::min<size_t>(row.dataPath.size(), 68));
  } else {
    r.bytes.fill(' ');
    PutTerminated(r.data() + 1, 15, row.name);
    PutTerminated(r.data() + 17, 60, row.dataPath);
  }
  r.bytes[0] = row.kind;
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
