// The built MELKA stopped at every point: a five-file receive over three
// packets (blocks out of order, two files of one name, one file with its
// hash) where one run is killed, or given a failing system call, at the
// N-th call of one kind, then run again on the same packet as a mailer
// retries, and the other packets follow. Whatever the point, every file
// arrives once and byte for byte, nothing stays in the hold directory or
// the hold list, every transfer has its receipt and what waits for the host is whole.
// strace injects the faults; the points are taken from 1 up to the first N
// that the run passes without meeting it. The first two transfers complete
// in the order of their start, so that the removal of the first hold record
// moves the second one down (KILLREC whole or not at all, at any point).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "formats/filehash.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/packetreader.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

namespace fs = std::filesystem;
using namespace testpkt;

std::string Tagged(std::string message, const std::string& content) {
  FileHasher h;
  h.Add(content.data(), content.size());
  const uint64_t hash = h.Digest();
  for (int i = 0; i < 8; ++i) message[88 + 40 + i] = static_cast<char>(hash >> (8 * i));
  message.replace(88 + 48, 4, "XXH3");
  return message;
}

struct Sent {
  std::string name, content;
  double id;
};

class ReceiveCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"A.DAT", Pattern(70000, 1), 34337.125},
              {"B.TXT", "a small file", 34337.25},
              {"C.BIN", Pattern(40000, 3), 34337.375},
              {"A.DAT", Pattern(5000, 4), 34337.5},
              {"E.DAT", Pattern(64000, 5), 34337.625}};
    std::vector<std::vector<Block>> b;
    for (const Sent& f : files_) b.push_back(FileBlocks(f.name, f.content, f.id));
    const auto m = [&](int file, int block) { return Message(b[file][block - 1]); };
    packets_ = {m(0, 1) + m(1, 1) + Tagged(m(2, 1), files_[2].content) + m(0, 3),
                m(0, 2) + m(2, 2) + m(4, 1) + m(3, 1),
                m(4, 3) + m(4, 2)};
  }

  void Lay() {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    for (const char* d : {"MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NET"}) fs::create_directories(dir_ + "/" + d);
    tmp_.Write("MELKA.CFG", ConfigBytes({"DATA\\", "MELKHOLD\\", "DLOADS\\SYSOP\\", "DLOADS\\TRAVO\\"}));
  }
  // Runs MELKA on packet p, under strace with the fault when one is given;
  // 1000 + the signal when it was killed.
  int Run(size_t p, const std::string& fault = "") {
    tmp_.Write("NET/P1.PKT", packets_[p]);
    const std::string melka = std::string(MELKA_BIN_DIR) + "/MELKA";
    if (fault.empty()) return WaitFor(StartProgram(melka, {"net\\p1.pkt"}, dir_, dir_ + "/out"));
    return WaitFor(StartProgram("/usr/bin/strace",
                                                {"-f", "-qq", "-o", "/dev/null", "-e", "inject=" + fault, melka,
                                                 "net\\p1.pkt"},
                                                dir_, dir_ + "/out"));
  }
  // What is wrong with the system after all packets; empty when nothing.
  std::string Check() {
    std::multiset<std::string> want, got;
    for (const Sent& f : files_) want.insert(f.content);
    for (const auto& e : fs::directory_iterator(dir_ + "/DLOADS/SYSOP")) got.insert(tmp_.Read("DLOADS/SYSOP/" + e.path().filename().string()));
    if (got != want) return std::to_string(got.size()) + " files delivered, not the five sent";
    if (!fs::is_empty(dir_ + "/MELKHOLD")) {
      return "left in the hold directory: " + fs::directory_iterator(dir_ + "/MELKHOLD")->path().filename().string();
    }
    if (!tmp_.Read("NET/MELKATMP.REC").empty()) return "hold list not empty";
    const testpkt::Walked w = testpkt::WalkPacket(WaitingBytes(tmp_.Host("NET")));
    if (!w.problem.empty()) return "what waits for the host: " + w.problem;
    for (const Sent& f : files_) {
      const bool receipt = std::any_of(w.messages.begin(), w.messages.end(), [&](const testpkt::WalkedMessage& m) {
        return m.msgKind == 27 && m.netCase == 4 && m.transferId == f.id && m.toSystem == 12;
      });
      if (!receipt) return "no receipt for " + f.name;
    }
    return "";
  }
  // Every point of one kind of fault in every run: the faulty run, the same
  // packet again, the rest. Gives the number of points tried.
  int Sweep(const std::string& syscall, const std::string& action, int step, std::vector<std::string>& unclean) {
    int tried = 0;
    for (size_t p = 0; p < packets_.size(); ++p) {
      for (int n = 1;; n += step) {
        Lay();
        for (size_t q = 0; q < p; ++q) Run(q);
        const std::string fault = syscall + ":" + action + ":when=" + std::to_string(n);
        const int status = Run(p, fault);
        // A kill is met when it ends the run; a failing call when the run
        // says something could not be done.
        const bool met = action.rfind("signal", 0) == 0 ? status >= 1000
                                                         : tmp_.Read("out").find("Could Not") != std::string::npos || status != 0;
        for (size_t q = p; q < packets_.size(); ++q) Run(q);
        ++tried;
        const std::string problem = Check();
        if (!problem.empty()) unclean.push_back(fault + " in packet " + std::to_string(p + 1) + ": " + problem);
        if (!met || n > 400) break;
      }
    }
    return tried;
  }

  TempDir tmp_{"melka-crash"};
  const std::string dir_ = tmp_.path();
  std::vector<Sent> files_;
  std::vector<std::string> packets_;
};

TEST_F(ReceiveCrash, AllPacketsOnceDeliverEverything) {
  Lay();
  for (size_t p = 0; p < packets_.size(); ++p) ASSERT_EQ(Run(p), 0);
  EXPECT_EQ(Check(), "");
}

TEST_F(ReceiveCrash, KilledAtAnyCallTheNextRunCompletes) {
  std::vector<std::string> unclean;
  int tried = 0;
  for (const char* call : {"write", "renameat2", "unlink", "fsync", "ftruncate"}) {
    tried += Sweep(call, "signal=KILL", 1, unclean);
  }
  for (const char* call : {"openat", "read", "lseek", "close"}) tried += Sweep(call, "signal=KILL", 3, unclean);
  std::string all;
  for (const std::string& u : unclean) all += "\n  " + u;
  EXPECT_TRUE(unclean.empty()) << unclean.size() << " of " << tried << " points unclean:" << all;
  RecordProperty("points", tried);
}

TEST_F(ReceiveCrash, AFailingCallIsMadeGoodByTheNextRun) {
  std::vector<std::string> unclean;
  int tried = 0;
  tried += Sweep("write", "error=ENOSPC", 1, unclean);
  for (const char* call : {"openat", "read", "fsync", "syncfs", "renameat2", "ftruncate"}) {
    tried += Sweep(call, "error=EIO", 2, unclean);
  }
  std::string all;
  for (const std::string& u : unclean) all += "\n  " + u;
  EXPECT_TRUE(unclean.empty()) << unclean.size() << " of " << tried << " points unclean:" << all;
  RecordProperty("points", tried);
}

}  // namespace
}  // namespace melka
