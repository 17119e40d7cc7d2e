/*
 * Turns the fixed-width text fields of the host's network records into strings and back, and
 * completes directory texts; it works on bytes already in memory and opens no file.
 */
#include "formats/hostfiles.h"

#include <algorithm>
#include <cstring>

#include "toolkit/bytes.h"

namespace melka {

std::string NetworkText(const uint8_t* field, size_t width) {
  const void* nul = std::memchr(field, '\0', width);
  if (nul != nullptr) return std::string(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
  return GetText(field, width);
}

void PutNetworkText(uint8_t* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  // At most width - 1 bytes are copied, so the last zero of the fill stays as terminator: a
  // 16-byte field keeps 15 characters.
  if (width > 0) std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::string PacketDirOfText(const std::string& text) {
  if (text.empty() || text.back() == '/' || text.back() == '\\') return text;
  // "C:\NET" gets "\"; "C:\NET/IN", which mixes both, and plain "net" get "/".
  const bool dos = text.find('\\') != std::string::npos && text.find('/') == std::string::npos;
  return text + (dos ? '\\' : '/');
}

std::string SystemName(const uint8_t* record) {
  const char* name = reinterpret_cast<const char*>(record + kSysNameOffset);
  for (int i = 0; i < kSysNameWidth; ++i) {
    if (name[i] == '\0') return std::string(name, i);
  }
  // No terminator: the whole field is the name.
  return GetText(record + kSysNameOffset, kSysNameWidth);
}

}  // namespace melka
