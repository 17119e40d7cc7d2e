#include "formats/hostfiles.h"

#include "toolkit/bytes.h"

namespace melka {

std::string NetworkText(const uint8_t* field, size_t width) {
  std::string text = GetText(field, width);
  if (!text.empty()) text.pop_back();
  return text;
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
