// Shared by the configuration tests: a fresh temporary directory that the
// test runs in (left and removed at the end), a MemoryConsole installed for
// the test, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "formats/configrecord.h"
#include "toolkit/console.h"
#include "toolkit/memconsole.h"

namespace melka {

inline std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 40-byte path field: the text blank-padded.
inline std::string Field(const std::string& text) { return text + std::string(40 - text.size(), ' '); }

// A record image with the four paths at their offsets, zero elsewhere.
inline std::string RecordImage(const std::string& netData, const std::string& hold, const std::string& upload,
                               const std::string& shareware) {
  std::string r(256, '\0');
  r.replace(0, 40, Field(netData));
  r.replace(42, 40, Field(hold));
  r.replace(82, 40, Field(upload));
  r.replace(122, 40, Field(shareware));
  return r;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/melkacfg_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    console_.idlePollLimit = 1000;
    InstallConsole(&console_);
    Config.Clear();
  }
  void TearDown() override {
    InstallConsole(nullptr);
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_, home_;
  MemoryConsole console_;
};

}  // namespace melka
