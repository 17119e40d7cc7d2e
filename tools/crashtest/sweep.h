// The sweep of the crash test: every kind of fault (a kill at the N-th call
// of a system call, ENOSPC once or from then on, EIO once, a hangup during a
// send) at every N that a run reaches, for each packet of the receive, for
// the sending step and for the drop of a send; the runs after it; the invariants; the lines and the
// summary table. A receive's packet is also run again without a fault: what
// that alone breaks is told apart from what the fault breaks. A point is "STEP-FAULT:SYSCALL:RUN:N" (RUN is the packet,
// 0 for the sending step and the drop), so that one point can be run again on its own.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/crashtest/checks.h"
#include "tools/crashtest/runner.h"
#include "tools/crashtest/scenario.h"
#include "tools/crashtest/steps.h"

namespace melka::crashtest {

// The "system call" of the kind without a fault.
constexpr const char* kNoCall = "none";

struct FaultKind {
  std::string name;                   // "recv-kill", "send-eio", ...
  bool send = false;                  // the sending step, else a receive
  std::string error, signal;          // as in Injection
  bool fromThenOn = false;
  std::vector<std::string> syscalls;  // the calls it is injected into
  bool answer = false;                // the answering step (an ask for blocks again)
  bool drop = false;                  // the drop of a send (also send: system 1, run 0)
  Step step = Step::kReceive;         // kSend with send (and drop); a further step (tools/crashtest/steps.h)
  bool Further() const { return step != Step::kReceive && step != Step::kSend; }
  bool host = false;                  // a receive the host's way: RUN is the message, 1..kHostRuns
  bool taken = false;                 // the host takes what waits after the faulted run, before the next
};
const std::vector<FaultKind>& FaultKinds();
const FaultKind* FindKind(const std::string& name);

struct Point {
  const FaultKind* kind = nullptr;
  std::string syscall;
  int run = 0;  // packet 1..3 (message 1..kHostRuns the host's way); 0 for the sending step and the
                // further steps; kAnswerRun for answering
  int n = 0;
  std::string Name() const;
};
// "recv-kill:write:2:37" into a point; false when it names none.
bool ParsePoint(const std::string& text, Point& point);

struct PointResult {
  Point point;
  std::vector<Broken> broken;
  std::vector<bool> rerunAlone;  // per broken: a plain re-run of the packet breaks it as well
  bool known = false;  // every broken invariant is on the list of known ones
};

// Known unclean points: lines "FAULT SYSCALL INVARIANT", "*" for any
// syscall; "#" starts a comment.
struct KnownList {
  struct Entry {
    std::string fault, syscall, key;
  };
  std::vector<Entry> entries;
  bool Covers(const Point& point, const std::string& key) const;
};
bool LoadKnownList(const std::string& path, KnownList& list, std::string& error);

struct SweepOptions {
  Programs programs;
  std::string root;               // the harness's own directory; must not exist
  std::vector<std::string> kinds; // empty: all
  int every = 1;                  // 1: every N; k: every k-th N and the first and last few
  int ends = 3;                   // how many first and last N a sample keeps
  int jobs = 2;
  std::string only;               // one point, or empty
  bool keep = false;              // leave the work directories
  std::string self;               // this program, for the reproduce commands
};

// Runs the sweep; writes a line per unclean point and the summary. Gives
// the number of unclean points that the list does not know, or -1 when the
// scenario could not be built.
int RunSweep(const SweepOptions& options, const KnownList& known, std::ostream& out);

// Runs one point on a fresh copy of its state in workDir.
PointResult RunPoint(const Scenario& scenario, const Programs& programs, const Point& point,
                     const std::string& workDir);
// The same with the faulted run made by faulted: it runs the point's command
// in the system's directory sys (its output to out) and gives its status.
// retryDone: a receive's packet is run again also after it ended with 0
// (a mailer retries only a failed one). logKept: every line the faulted
// run wrote to its log is still there (not so after a power cut: the log
// is never forced), so every delivery must be logged.
using FaultedRun = std::function<int(const std::vector<std::string>& command, const std::string& sys,
                                     const std::string& out)>;
PointResult RunPoint(const Scenario& scenario, const Programs& programs, const Point& point,
                     const std::string& workDir, const FaultedRun& faulted, bool retryDone = true,
                     bool logKept = true);
// The state a point starts from, the system it runs on ("SYS1", "SYS2") and
// its command there (the host's way: after its message is appended).
std::string PointState(const Scenario& scenario, const Point& point);
std::string PointSystem(const Point& point);
std::vector<std::string> PointCommand(const Programs& programs, const Scenario& scenario, const Point& point,
                                      const std::string& sys);

}  // namespace melka::crashtest
