// Test support: a temporary directory under /tmp that lives for its scope
// (removed with everything in it, also entries left without permissions),
// with its files put and read by their names inside it; and the current
// directory changed for a scope and put back.
#pragma once

#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/testsupport/wholefile.h"

namespace melka {

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "melka") {
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Host(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return Host(name); }

  // Writes the bytes as the whole file, making missing parent directories.
  void Write(const std::string& name, const std::string& bytes) const { WriteFile(Host(name), bytes); }
  std::string Read(const std::string& name) const { return ReadFile(Host(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }

 private:
  std::string path_;
};

// Enters the directory for its scope; the previous current directory is
// restored at the end.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace melka
