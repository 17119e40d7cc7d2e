// Test support: what waits for the host in a packet directory, read as the
// host's pick-up would take it: every file named "P398-NNNNNN.NET" (six
// digits) or "P398.NET", in any case, in name order. Matched here on its
// own, not with the programs' code, so that a wrong name is caught.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/testsupport/wholefile.h"

namespace melka {

inline bool IsWaitingName(const std::string& name) {
  std::string u = name;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (u == "P398.NET") return true;
  if (u.size() != 15 || u.compare(0, 5, "P398-") != 0 || u.compare(11, 4, ".NET") != 0) return false;
  return std::all_of(u.begin() + 5, u.begin() + 11, [](char c) { return c >= '0' && c <= '9'; });
}

// The host paths of the waiting files of dir (a host path, with or
// without its final "/"), in the order the host takes them.
inline std::vector<std::string> WaitingPaths(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && IsWaitingName(e.path().filename().string()))
      names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string lead = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (std::string& n : names) n.insert(0, lead);
  return names;
}

// Every byte that waits for the host in dir, file after file in that order;
// empty when nothing waits.
inline std::string WaitingBytes(const std::string& dir) {
  std::string all;
  for (const std::string& path : WaitingPaths(dir)) all += ReadFile(path);
  return all;
}

// The same without an earlier version's "P398.NET": what this version
// handed over, batch after batch.
inline std::string NewWaitingBytes(const std::string& dir) {
  std::string all;
  for (const std::string& path : WaitingPaths(dir)) {
    if (std::filesystem::path(path).filename() != "P398.NET") all += ReadFile(path);
  }
  return all;
}

inline std::vector<uint8_t> WaitingFileBytes(const std::string& dir) {
  const std::string all = WaitingBytes(dir);
  return std::vector<uint8_t>(all.begin(), all.end());
}

// Whether anything (a file, even an empty one) waits for the host in dir.
inline bool AnyWaiting(const std::string& dir) { return !WaitingPaths(dir).empty(); }

// Removes every waiting file of dir, as the host does once it has read them.
inline void TakeWaiting(const std::string& dir) {
  std::error_code ec;
  for (const std::string& path : WaitingPaths(dir)) std::filesystem::remove(path, ec);
}

// The waiting files of dir with their bytes, to be put back as they were.
using WaitingState = std::vector<std::pair<std::string, std::string>>;
inline WaitingState SaveWaiting(const std::string& dir) {
  WaitingState state;
  for (const std::string& path : WaitingPaths(dir)) state.emplace_back(path, ReadFile(path));
  return state;
}
inline void RestoreWaiting(const std::string& dir, const WaitingState& state) {
  TakeWaiting(dir);
  for (const auto& [path, bytes] : state) WriteFile(path, bytes);
}

}  // namespace melka
