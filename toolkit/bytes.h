// Little-endian field access for the fixed-layout records on disk. Every
// record is a byte array read and written field by field at its offset
// through these helpers; no struct is ever cast onto a buffer. Integers are
// two's complement, doubles and singles IEEE 754, all least significant byte
// first. Text fields are fixed-width, left-aligned, blank-padded, no
// terminator.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace melka {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline uint64_t GetU64(const uint8_t* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}
inline double GetF64(const uint8_t* p) {
  const uint64_t u = GetU64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline float GetF32(const uint8_t* p) {
  const uint32_t u = GetU32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF64(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutU64(p, u);
}
inline void PutF32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(p, u);
}

// A text field: the bytes of the field without trailing blanks.
inline std::string GetText(const uint8_t* p, size_t width) {
  size_t n = width;
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// A text field: the text left-aligned, cut to the width, blank-padded.
inline void PutText(uint8_t* p, size_t width, std::string_view text) {
  const size_t n = text.size() < width ? text.size() : width;
  std::memcpy(p, text.data(), n);
  std::memset(p + n, ' ', width - n);
}

// A fixed-size record of N bytes with typed access at byte offsets.
template <size_t N>
struct Record {
  static constexpr size_t kSize = N;
  std::array<uint8_t, N> bytes{};

  void Clear() { bytes.fill(0); }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }

  int16_t I16(size_t off) const { return GetI16(bytes.data() + off); }
  int32_t I32(size_t off) const { return GetI32(bytes.data() + off); }
  double F64(size_t off) const { return GetF64(bytes.data() + off); }
  float F32(size_t off) const { return GetF32(bytes.data() + off); }
  std::string Text(size_t off, size_t width) const { return GetText(bytes.data() + off, width); }

  void SetI16(size_t off, int16_t v) { PutI16(bytes.data() + off, v); }
  void SetI32(size_t off, int32_t v) { PutI32(bytes.data() + off, v); }
  void SetF64(size_t off, double v) { PutF64(bytes.data() + off, v); }
  void SetF32(size_t off, float v) { PutF32(bytes.data() + off, v); }
  void SetText(size_t off, size_t width, std::string_view t) { PutText(bytes.data() + off, width, t); }
};

}  // namespace melka
