// Test support: reproducible file content. n pseudo-random bytes from a
// seed, so that a byte that went missing or moved shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace melka {

inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

inline std::vector<uint8_t> PatternBytes(size_t n, unsigned seed = 1) {
  const std::string s = Pattern(n, seed);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace melka
