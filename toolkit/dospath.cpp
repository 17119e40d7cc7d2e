#include "toolkit/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <string_view>

namespace melka {

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The entry of `dir` that matches `name` in any case; empty when none does.
// Several entries that differ only in case: the smallest name wins, so the
// choice does not depend on the directory's order.
std::string FindIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string HostPath(const std::string& dosName) {
  std::string name = dosName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
  if (name.empty()) return name;

  std::string out;
  size_t pos = 0;
  if (name[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool lookUp = true;  // once a part exists in no case, nothing below it can exist
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    const bool last = slash == std::string::npos;
    if (last) slash = name.size();
    std::string_view part(name.data() + pos, slash - pos);
    if (!part.empty()) {
      std::string candidate = out + std::string(part);
      if (lookUp && part != "." && part != ".." && !Exists(candidate)) {
        std::string found = FindIgnoringCase(out, part);
        if (found.empty()) {
          lookUp = false;
        } else {
          candidate = out + found;
        }
      }
      out = candidate;
    }
    if (last) break;
    if (out.empty() || out.back() != '/') out += '/';
    pos = slash + 1;
  }
  return out;
}

size_t LastSeparator(const std::string& path, size_t limit) {
  if (limit > path.size()) limit = path.size();
  for (size_t i = limit; i > 0; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == '/') return i;
  }
  return 0;
}

}  // namespace melka
