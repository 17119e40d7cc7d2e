// Shared by the configuration tests: a fresh temporary directory that the
// test runs in (left and removed at the end), a MemoryConsole installed for
// the test, and the text of a path field as the screen shows it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/configrecord.h"
#include "toolkit/console.h"
#include "toolkit/memconsole.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka {

// A 40-byte path field: the text blank-padded.
inline std::string Field(const std::string& text) { return text + std::string(40 - text.size(), ' '); }

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inDir_ = std::make_unique<ScopedCurrentDir>(tmp_.path());
    console_.idlePollLimit = 1000;
    InstallConsole(&console_);
    Config.Clear();
  }
  void TearDown() override {
    InstallConsole(nullptr);
    inDir_.reset();
  }

  TempDir tmp_{"melkacfg-test"};
  std::unique_ptr<ScopedCurrentDir> inDir_;
  MemoryConsole console_;
};

}  // namespace melka
