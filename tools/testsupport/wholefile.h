// Test support: whole files read and written by their host names, as text
// (std::string) or as bytes. A missing file reads as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace melka {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Writes the bytes as the whole file (or appends them), making missing
// parent directories; false when the file could not be written.
inline bool PutFile(const std::string& path, const char* data, size_t n, bool append) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(data, static_cast<std::streamsize>(n));
  out.close();
  return !out.fail();
}
inline bool WriteFile(const std::string& path, std::string_view bytes) {
  return PutFile(path, bytes.data(), bytes.size(), false);
}
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return PutFile(path, reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
}
inline bool AppendFile(const std::string& path, std::string_view bytes) {
  return PutFile(path, bytes.data(), bytes.size(), true);
}

// The size of the file, 0 when it is missing.
inline uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

}  // namespace melka
