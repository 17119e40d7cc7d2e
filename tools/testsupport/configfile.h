// Test support: "MELKA.CFG" built byte by byte at the literal offsets of the
// configuration record, independent of the programs' own record: the four
// 40-byte path fields (blank-padded) at 0, 42, 82 and 122, SelfSendAllowed
// at 254, zero elsewhere.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

struct ConfigFields {
  std::string netData = "DATA\\";
  std::string hold = "MELKHOLD\\";
  std::string upload = "DLOADS\\SYSOP\\";
  std::string shareware = "DLOADS\\TRAVO\\";
  int16_t selfSendAllowed = 0;
};

inline std::string ConfigBytes(const ConfigFields& f) {
  std::string c(256, '\0');
  auto put = [&c](size_t off, const std::string& text) {
    for (size_t i = 0; i < 40; ++i) c[off + i] = i < text.size() ? text[i] : ' ';
  };
  put(0, f.netData);
  put(42, f.hold);
  put(82, f.upload);
  put(122, f.shareware);
  c[254] = static_cast<char>(f.selfSendAllowed & 0xFF);
  c[255] = static_cast<char>((f.selfSendAllowed >> 8) & 0xFF);
  return c;
}

}  // namespace melka
