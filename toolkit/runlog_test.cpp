// The run log and the run's outcome: whole lines with the time, the program
// and its process id, appended through one write each on an O_APPEND
// descriptor; a log that cannot be written is said once and changes nothing
// else. Also the words for failures.
#include "toolkit/runlog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/fsys.h"
#include "toolkit/memconsole.h"
#include "toolkit/screen.h"
#include "toolkit/terminal.h"
#include "tools/testsupport/tempdir.h"

namespace melka {
namespace {

// Gives the same moment at each reading, so that a whole log line can be compared as text. The
// last field, 50, has no place in the line's stamp, which ends with the seconds.
class FixedClock : public Clock {
 public:
  LocalTime Now() override { return LocalTime{1994, 1, 3, 9, 5, 7, 50}; }
};

// Records the flags of every open and every write on the descriptors it
// opened; can fail writes with an errno.
class RecordingFileSys : public FileSys {
 public:
  // The file is really opened; the flags are kept when the open succeeds, whatever it was for. A
  // test that checks the recorded flags thus covers all successful opens made through this object,
  // not the log's alone.
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSys::Open(path, flags, mode);
    if (fd >= 0) openFlags.push_back(flags);
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    // Recorded before the failure is decided, so that a refused write is counted too; the test of
    // the single failure message relies on that count.
    writes.emplace_back(static_cast<const char*>(buf), n);
    if (writeErrno != 0) {
      // LogLine reads errno right after a negative result. EINTR must not be used here: LogLine
      // repeats such a write, and with a fixed errno it would never stop.
      errno = writeErrno;
      return -1;
    }
    return FileSys::Write(fd, buf, n);
  }
  std::vector<int> openFlags;
  std::vector<std::string> writes;
  int writeErrno = 0;
};

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallClock(&clock_);
    // The worst outcome is one value for the whole process, so one left by an earlier test would
    // show in this one.
    ResetOutcome();
  }
  // The log is closed before the file system and the clock are taken out. The clock must go
  // because it is a member of the fixture and ends with it.
  void TearDown() override {
    CloseRunLog();
    InstallFileSys(nullptr);
    InstallClock(nullptr);
  }
  std::string Stamp() const { return "1994-01-03 09:05:07 MELKA[" + std::to_string(::getpid()) + "] "; }
  FixedClock clock_;
  TempDir dir_{"melka-runlog"};
};

TEST_F(RunLogTest, LineHoldsTheTimeTheProgramItsProcessAndTheWholeText) {
  const std::string longText = "Refused Block # 2 Of File 'REPORT.TXT' From System @ 12: " + std::string(200, 'w');
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"start, packet NET\\P1.PKT", "start, packet NET\\P1.PKT"},
      {longText, longText},
      {"two\r\nlines\tand a bell\a", "two  lines and a bell "},
      {"File 'A\x9b" "2J\x7f\x1b[H\xc3\xa9.TXT'", "File 'A?2J? [H??.TXT'"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RunLogLine("MELKA", c.text), Stamp() + c.written + "\n") << c.text;
}

TEST_F(RunLogTest, AnEventOfANameWithUnprintableBytesIsFoundAgainByItsOwnText) {
  dir_.Write("net/.keep", "");
  const std::string event = "Received File 'A\x9b\x7f.TXT' From System @ 12";
  OpenRunLog(dir_.path() + "/NET/", "MELKA");
  LogLine(event);
  CloseRunLog();
  EXPECT_EQ(dir_.Read("net/MELKA.LOG"), Stamp() + "Received File 'A??.TXT' From System @ 12\n");
  // A run that stopped after logging it logs it once, never again.
  EXPECT_TRUE(RunLogHolds(dir_.path() + "/NET/", event));
  EXPECT_TRUE(RunLogHolds(dir_.path() + "/NET/", event, "File 'A\x9b\x7f.TXT' Requested"));
}

TEST_F(RunLogTest, AppendsToTheLogOfTheDirectoryInAnyCaseAndCreatesIt) {
  dir_.Write("net/melka.log", "an older line\n");
  // Puts some file into the directory so that it exists while it holds no log.
  dir_.Write("new/.keep", "");
  OpenRunLog(dir_.path() + "\\NET\\", "MELKA");
  LogLine("one");
  CloseRunLog();
  OpenRunLog(dir_.path() + "/NET/", "MELKA");
  LogLine("two");
  CloseRunLog();
  // Both spellings of the directory and of its separators lead to the same lower-case file, and
  // the older line stays in front: opening neither truncates the log nor starts a second one
  // beside it.
  EXPECT_EQ(dir_.Read("net/melka.log"), "an older line\n" + Stamp() + "one\n" + Stamp() + "two\n");
  OpenRunLog(dir_.path() + "/NEW/", "MELKA");
  LogLine("first");
  CloseRunLog();
  EXPECT_EQ(dir_.Read("new/MELKA.LOG"), Stamp() + "first\n");
  // With its descriptor at -1, LogLine returns before it builds or writes a line.
  LogLine("no log open: nowhere");
  EXPECT_EQ(dir_.Read("new/MELKA.LOG"), Stamp() + "first\n");
}

TEST_F(RunLogTest, EveryLineIsOneWriteOnAnAppendingDescriptor) {
  RecordingFileSys seam;
  InstallFileSys(&seam);
  OpenRunLog(dir_.path() + "/", "MELKA");
  // The 5000-byte text is longer than a common 4096-byte buffer, so output that went through such
  // a buffer would show up as more than one write.
  const std::vector<std::string> texts = {"a", std::string(5000, 'b'), "c"};
  for (const std::string& t : texts) LogLine(t);
  // Must come before the end of the body: the recording object is a local and is gone when
  // TearDown runs, and closing a log still open there would call it.
  CloseRunLog();
  ASSERT_FALSE(seam.openFlags.empty());
  for (int flags : seam.openFlags) EXPECT_TRUE(flags & O_APPEND);
  ASSERT_EQ(seam.writes.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(seam.writes[i], Stamp() + texts[i] + "\n");
}

// Overlapping runs: the runs are held at a gate until all of them have
// started, so that their lines do overlap however loaded the machine is; the
// lines are counted in the log and in the older one it may have turned into
// (a run that starts late turns over a log past its size), so that no line
// is missed wherever it went and none is counted twice.
TEST_F(RunLogTest, LinesOfOverlappingRunsStayWhole) {
  const std::string path = dir_.path() + "/";
  constexpr int kRuns = 4, kLines = 500;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int r = 0; r < kRuns; ++r) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char none;
      while (::read(gate[0], &none, 1) < 0 && errno == EINTR) {
      }
      OpenRunLog(path, "RUN" + std::to_string(r));
      for (int i = 0; i < kLines; ++i) LogLine(std::to_string(i) + " " + std::string(900, static_cast<char>('a' + r)));
      CloseRunLog();
      _exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate: every run reads its end at once
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int count = 0;
  std::vector<std::set<int>> seen(kRuns);
  for (const char* name : {"MELKA.LO1", "MELKA.LOG"}) {
    if (!dir_.Exists(name)) continue;
    std::istringstream in(dir_.Read(name));
    for (std::string line; std::getline(in, line); ++count) {
      const size_t run = line.find("] ");
      ASSERT_NE(run, std::string::npos) << line.substr(0, 60);
      const size_t at = line.find("RUN");
      ASSERT_NE(at, std::string::npos) << line.substr(0, 60);
      const int r = line[at + 3] - '0';
      ASSERT_TRUE(r >= 0 && r < kRuns) << line.substr(0, 60);
      const char letter = static_cast<char>('a' + r);
      ASSERT_GE(line.size(), run + 2 + 900) << name << " line " << count;
      EXPECT_EQ(line.substr(line.size() - 900), std::string(900, letter)) << name << " line " << count;
      EXPECT_TRUE(seen[r].insert(std::stoi(line.substr(run + 2))).second) << "twice: " << line.substr(0, 60);
    }
  }
  EXPECT_EQ(count, kRuns * kLines);
}

// The events apart from the run lines: a run's start goes to the events'
// log with its first event, in the same write; its end when it had one or
// failed; everything else of the run to MELKA.RUN alone.
TEST_F(RunLogTest, EventsAndTheirRunsStartAndEndGoToTheLogTheRestToTheRunLines) {
  struct Case {
    const char* what;
    std::vector<std::pair<char, std::string>> lines;  // S start, R run line, B block line, E event
    bool failed;
    std::string log, runs;  // the texts each gets, one per line
  } cases[] = {
      {"only blocks", {{'S', "start"}, {'R', "took"}, {'B', "block 1"}}, false, "", "start\ntook\nblock 1\nend\n"},
      {"an event", {{'S', "start"}, {'B', "block 1"}, {'E', "Received"}}, false, "start\nReceived\nend\n",
       "start\nblock 1\nend\n"},
      {"failed", {{'S', "start"}, {'R', "took"}}, true, "start\nend\n", "start\ntook\nend\n"},
      {"two events", {{'S', "start"}, {'E', "one"}, {'E', "two"}}, false, "start\none\ntwo\nend\n", "start\nend\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFileSys seam;
    InstallFileSys(&seam);
    std::filesystem::remove(dir_.Host("MELKA.LOG"));
    std::filesystem::remove(dir_.Host("MELKA.RUN"));
    OpenRunLog(dir_.path() + "/", "MELKA");
    for (const auto& [kind, text] : c.lines) {
      if (kind == 'S') LogStart(text);
      if (kind == 'R') RunLine(text);
      if (kind == 'B') RunLine(text, false);
      if (kind == 'E') LogLine(text);
    }
    EXPECT_EQ(RunHadEvent(), c.log.find("end") != std::string::npos && !c.failed);
    LogEnd("end", c.failed);
    CloseRunLog();
    InstallFileSys(nullptr);
    auto texts = [&](const std::string& file) {
      std::string all = dir_.Read(file), out;
      for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at);
        out += line.substr(Stamp().size()) + "\n";
        at = end + 1;
      }
      return out;
    };
    EXPECT_EQ(texts("MELKA.LOG"), c.log);
    EXPECT_EQ(texts("MELKA.RUN"), c.runs);
    // The start and the first event in one write.
    if (c.log.rfind("start\n", 0) == 0 && !c.failed) {
      const auto both = std::find_if(seam.writes.begin(), seam.writes.end(), [&](const std::string& w) {
        return w.find("] start\n") != std::string::npos && w.find("] start\n") + 8 < w.size();
      });
      EXPECT_NE(both, seam.writes.end());
    }
  }
}

TEST_F(RunLogTest, LogThatCannotBeWrittenIsSaidOnceAndChangesNoOutcome) {
  RecordingFileSys seam;
  // The open still succeeds, so the failure comes with the first line and not in OpenRunLog.
  seam.writeErrno = ENOSPC;
  InstallFileSys(&seam);
  dir_.Write("NET/.keep", "");
  OpenRunLog(dir_.path() + "/NET\\", "MELKA");
  testing::internal::CaptureStderr();
  LogLine("one");
  LogLine("two");
  const std::string said = testing::internal::GetCapturedStderr();
  // The message shows the name as it was given, with its mixed separators, and not the path that
  // HostPath found for it.
  EXPECT_EQ(said, "MELKA: cannot write " + dir_.path() + "/NET\\MELKA.LOG: no space left on device; the run goes on "
                  "without its log\n");
  // The first failure closes the descriptor and sets it to -1, so "two" does not reach the file
  // system.
  EXPECT_EQ(seam.writes.size(), 1u) << "no more writes after the first failure";
  EXPECT_EQ(RunOutcome(), kExitOk);

  // From here the open itself fails. The log opened through the recording object is already
  // closed, so nothing is left that needs it.
  InstallFileSys(nullptr);
  dir_.Write("DIR/MELKA.LOG/x", "");  // a directory under the name
  testing::internal::CaptureStderr();
  OpenRunLog(dir_.path() + "/DIR/", "MELKA");
  LogLine("nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MELKA: cannot write " + dir_.path() + "/DIR/MELKA.LOG: is a directory; the run goes on without its log\n");
  EXPECT_EQ(RunOutcome(), kExitOk);
}

// A blocking open of a FIFO for writing waits until a reader comes, so a wrong open would show
// here as a test that hangs rather than as a failed check.
TEST_F(RunLogTest, FifoUnderTheNameDoesNotHoldTheRun) {
  ASSERT_EQ(mkfifo(dir_.Host("MELKA.LOG").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  OpenRunLog(dir_.path() + "/", "MELKA");  // no reader: refused at once, not waited for
  LogLine("nowhere");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write"), std::string::npos);
}

// A status replaces the noted one only when its rank is higher. With 65, 75, 65 the last 65 ranks
// below 75 and changes nothing; the order of noting does not matter.
TEST(RunOutcome, TheWorstOutcomeNotedWins) {
  struct Case {
    std::vector<int> noted;
    int status;
  } cases[] = {
      {{}, kExitOk},
      {{kExitOk}, kExitOk},
      {{kExitDamaged}, kExitDamaged},
      {{kExitDamaged, kExitOk}, kExitDamaged},
      {{kExitDamaged, kExitRetry, kExitDamaged}, kExitRetry},
      {{kExitRetry, kExitOk}, kExitRetry},
  };
  for (const Case& c : cases) {
    ResetOutcome();
    for (int s : c.noted) NoteOutcome(s);
    EXPECT_EQ(RunOutcome(), c.status) << c.noted.size();
  }
  ResetOutcome();
}

// Several errno values share one DOS number: ENOSPC and EDQUOT both give kDiskFull, yet their
// words differ. The words therefore come from the failure converted last, and DosErrorFromErrno
// has to run before ErrorInWords in each case.
TEST(ErrorInWords, SaysWhatWentWrongForTheLastFailure) {
  struct Case {
    int err;
    int16_t dos;
    const char* words;
  } cases[] = {
      {ENOSPC, kDiskFull, "no space left on device"},
      {EDQUOT, kDiskFull, "disk quota exceeded"},
      {EACCES, kAccessDenied, "permission denied"},
      {EISDIR, kAccessDenied, "is a directory"},
      {EIO, kGeneralFailure, "input/output error"},
      {ENOENT, kFileNotFound, "no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err, nullptr), c.dos) << c.words;
    EXPECT_EQ(ErrorInWords(c.dos), c.words);
  }
  // A number that the last failure did not give: its own words.
  DosErrorFromErrno(EACCES, nullptr);
  EXPECT_EQ(ErrorInWords(kDiskFull), "disk full");
  EXPECT_EQ(ErrorInWords(kInvalidHandle), "the file is not open");
  EXPECT_EQ(ErrorInWords(0), "permission denied") << "a failure whose number a later step lost";
  EXPECT_EQ(ErrnoInWords(EROFS), "read-only file system");
}

// From column 71 of 80 there are 80 - 70 = 10 cells left, so 10 characters remain. The plain
// console has no fixed width, and there the text comes back uncut.
TEST(FitRow, CutAtTheRowsEndOnADisplayAndWholeOnPlainLines) {
  const std::string text(100, 'x');
  MemoryConsole memory;
  InstallConsole(&memory);
  EXPECT_EQ(FitRow(text, 1), std::string(80, 'x'));
  EXPECT_EQ(FitRow(text, 71), std::string(10, 'x'));
  EXPECT_EQ(FitRow("short", 1), "short");
  auto plain = OpenPlainConsole();
  InstallConsole(plain.get());
  EXPECT_EQ(FitRow(text, 1), text);
  // Both consoles are locals of this test, so neither may stay installed after it.
  InstallConsole(nullptr);
}

}  // namespace
}  // namespace melka
