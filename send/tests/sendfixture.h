// Test fixture for the send engine: a temporary directory (entered for the
// test and left again) with a configuration, networks and systems; the
// in-memory console, which also records every text written (so that
// messages the next step wipes can still be checked); and a test clock that
// starts at 3 January 1994 12:00:00 and advances one hundredth per reading,
// so that waits end and a send's moment is exact. The sender's tests build
// on it (sender/tests/melkam_harness.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/configrecord.h"
#include "store/sendjournal.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "toolkit/memconsole.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/hostfilewriters.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/waiting.h"

namespace melka::test {

// 12:00 on 3 January 1994 as seconds since 1970: the moment of every write.
constexpr int32_t kStepClockWritten = 757598400;

class StepClock : public Clock {
 public:
  LocalTime t{1994, 1, 3, 12, 0, 0, 0};
  int64_t UnixTime() override { return kStepClockWritten; }

  LocalTime Now() override {
    const LocalTime now = t;
    if (++t.hundredths == 100) {
      t.hundredths = 0;
      if (++t.second == 60) {
        t.second = 0;
        ++t.minute;
      }
    }
    return now;
  }
};

// One text written to the screen: where it began, without trailing blanks.
struct Seen {
  int row, col;
  std::string text;
  int attr;
};

class RecordingConsole : public MemoryConsole {
 public:
  void Put(int first, std::string_view chars, uint8_t attr) override {
    MemoryConsole::Put(first, chars, attr);
    std::string text(chars);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) written.push_back({first / Columns() + 1, first % Columns() + 1, text, attr});
  }
  std::vector<Seen> written;
};

// Day number and time of the test clock's start.
inline double StartMoment() { return DayNumber(1994, 1, 3) + TimeFraction(12, 0, 0); }

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    inDir_ = std::make_unique<ScopedCurrentDir>(dir_);
    for (const char* d : {"NETDATA", "PKT", "DOCS"}) mkdir(d, 0755);
    WriteFile("MELKA.CFG", ConfigBytes({"NETDATA\\", "HOLD\\", "UPLOAD\\", "SHARE\\", 0}));
    WriteNetworks("NETDATA/NETWORKS.DAT", {{"WILDNET", "PKT\\", 1}, {"ZNET", "ZPKT\\", 7}, {"THIRDNET", "PKT\\", 5}});
    WriteSystemIndex("PKT/BBSDATA.IND", {1, 57, 40, 12, 33, 99, 3, 4, 5, 6, 8, 9, 10});
    WriteSystems("PKT/BBSDATA.NET", {{12, "Other Place"}, {57, "ABC BBS"}, {40, "BBS One"}, {77, "Lost BBS"}});
    InstallConsole(&console);
    InstallClock(&clock);
    Config.Clear();
  }

  void TearDown() override {
    CLOSEFIL(-1);
    InstallClock(nullptr);
    InstallConsole(nullptr);
    inDir_.reset();
  }

  static std::string Packet() { return WaitingBytes("PKT"); }
  static std::string SendList() { return ReadFile("PKT/MELKATMP.SND"); }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  RecordingConsole console;
  StepClock clock;
  TempDir tmp_{"melkam-test"};
  std::unique_ptr<ScopedCurrentDir> inDir_;
  std::string dir_;
};

// A send stopped half-way in dir: its journal, and both files longer than
// it says ("earlier" in "P398.NET", one record in the send list).
inline void LeaveUnfinishedSend(const std::string& dir) {
  WriteFile(dir + "/P398.NET", "earlier" + std::string(5000, 'x'));
  WriteFile(dir + "/MELKATMP.SND", std::string(256, 'r') + std::string(100, 'y'));
  SendJournal j;
  j.SetText(SendJournal::kTag, SendJournal::kTagWidth, kSendJournalTag);
  j.SetI32(SendJournal::kPacketLength, 7);
  j.SetI32(SendJournal::kListLength, 256);
  WriteFile(dir + "/MELKATMP.JNL", std::string(reinterpret_cast<const char*>(j.data()), SendJournal::kSize));
}

}  // namespace melka::test
