// Test fixture for runs of the receiver in-process: a fresh temporary
// directory that is the current directory for the test (restored after),
// "MELKA.CFG" with the hold, upload and shareware directories made, a fixed
// clock (Monday 3 January 1994, 10:30:00) and a MemoryConsole.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "receiver/melka.h"
#include "toolkit/clock.h"
#include "toolkit/console.h"
#include "toolkit/memconsole.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {

// 3 January 1994 is day 34337; 10:30 is 0.4375 of a day; as seconds since
// 1970 (the moment every message written carries), 757593000.
constexpr int32_t kToday = 34337;
constexpr double kNow = 34337.4375;
constexpr int32_t kWritten = 757593000;

// A one-line notice of the receiver's own as the host keeps it: 79
// characters at most, a longer text cut to 76 and "...".
inline std::string AsNotice(const std::string& text) {
  return text.size() <= 79 ? text : text.substr(0, 76) + "...";
}

class FixedClock : public Clock {
 public:
  LocalTime now{1994, 1, 3, 10, 30, 0, 0};
  LocalTime Now() override { return now; }
  int64_t UnixTime() override { return kWritten; }
};

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    inDir_ = std::make_unique<ScopedCurrentDir>(dir_);
    for (const char* d : {"MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NET"}) std::filesystem::create_directories(d);
    WriteFile("MELKA.CFG", ConfigBytes({}));
    InstallClock(&clock_);
    InstallConsole(&console_);
  }
  void TearDown() override {
    InstallConsole(nullptr);
    InstallClock(nullptr);
    inDir_.reset();
  }

  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  // Writes the packet to NET/P1.PKT and runs the receiver on it, as the
  // command line "net\p1.pkt" (upper-cased by the receiver).
  int RunOn(const std::string& packet) {
    WriteFile("NET/P1.PKT", packet);
    console_ = MemoryConsole();
    return MelkaMain("net\\p1.pkt");
  }
  std::vector<testpkt::Posted> Posted() const { return testpkt::ReadPosted(WaitingBytes("NET")); }

  TempDir tmp_{"melka-recv"};
  std::unique_ptr<ScopedCurrentDir> inDir_;
  std::string dir_;
  FixedClock clock_;
  MemoryConsole console_;
};

// Byte-for-byte equality that names the sizes and the first difference
// instead of printing large binary contents.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i;
}

inline std::string Join(const std::vector<testpkt::Block>& blocks, std::initializer_list<int> order) {
  std::string p;
  for (int k : order) p += testpkt::Message(blocks[static_cast<size_t>(k - 1)]);
  return p;
}

}  // namespace melka
