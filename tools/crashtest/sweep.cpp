/*
 * Turns the fault table into a list of points, runs them on copies of prepared system directories
 * and reports the invariants each one broke. Calls are first counted on clean copies of a step's
 * state, so that points are made for the N a run reaches. Worker threads then share the list; each
 * point gets a fresh copy, one faulted run, the clean runs that follow it and the checks. Plain
 * re-runs of the receive's packets come afterwards, and their breaks are marked in the results
 * before anything is printed. Points hold pointers into the fault table, which therefore has to
 * stay unchanged for the whole program.
 */
#include "tools/crashtest/sweep.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "formats/netformat.h"
#include "tools/crashtest/checks.h"
#include "tools/testsupport/waiting.h"

namespace melka::crashtest {

namespace fs = std::filesystem;

namespace {

// Names as strace spells them: the same text selects the call to inject into and looks up its
// count. A call that a step does not make has the count 0 and gives no points.
const std::vector<std::string> kKillCalls = {"write",     "read",   "lseek",  "openat", "close",
                                             "newfstatat", "fstat", "renameat2", "rename", "unlink",
                                             "unlinkat",  "ftruncate", "fsync", "fdatasync", "mkdir"};
const std::vector<std::string> kFullDiskCalls = {"write", "openat", "ftruncate", "fsync",
                                                 "fdatasync", "mkdir", "renameat2", "rename"};
const std::vector<std::string> kIoErrorCalls = {"openat",  "read",   "lseek",    "ftruncate", "renameat2", "rename",
                                                "unlink", "unlinkat", "write", "fsync",     "fdatasync"};

}  // namespace

// The initialisers are positional, so the order of the fields in FaultKind must not change without
// this table: after the calls come answer, drop, step, host and taken. The drop kinds set send as
// well, which gives them the sending system and its state. Points keep addresses of these
// elements.
const std::vector<FaultKind>& FaultKinds() {
  static const std::vector<FaultKind> kinds = {
      // No fault at all: the packet run, then run again as after a fault. What
      // breaks here comes from the re-run alone, not from a fault.
      {"recv-rerun", false, "", "", false, {kNoCall}},
      {"recv-kill", false, "", "SIGKILL", false, kKillCalls},
      {"recv-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls},
      {"recv-enospc-on", false, "ENOSPC", "", true, kFullDiskCalls},
      {"recv-eio", false, "EIO", "", false, kIoErrorCalls},
      // The host's pick-up takes what waits for it between the kill and the
      // next run: a receipt or letter it took is not sent again.
      {"recv-taken-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kReceive, false, true},
      {"send-kill", true, "", "SIGKILL", false, kKillCalls},
      {"send-hup", true, "", "SIGHUP", false, kKillCalls},
      {"send-enospc-once", true, "ENOSPC", "", false, kFullDiskCalls},
      {"send-enospc-on", true, "ENOSPC", "", true, kFullDiskCalls},
      {"send-eio", true, "EIO", "", false, kIoErrorCalls},
      // The host's pick-up takes what waits for it between the kill and
      // the next start, which then finishes the send instead of undoing it.
      {"send-taken-kill", true, "", "SIGKILL", false, kKillCalls, false, false, Step::kReceive, false, true},
      {"drop-kill", true, "", "SIGKILL", false, kKillCalls, false, true},
      {"drop-enospc-once", true, "ENOSPC", "", false, kFullDiskCalls, false, true},
      {"drop-eio", true, "EIO", "", false, kIoErrorCalls, false, true},
      {"answer-kill", false, "", "SIGKILL", false, kKillCalls, true},
      {"answer-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls, true},
      {"answer-eio", false, "EIO", "", false, kIoErrorCalls, true},
      {"req-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kRequest},
      {"req-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls, false, false, Step::kRequest},
      {"req-eio", false, "EIO", "", false, kIoErrorCalls, false, false, Step::kRequest},
      {"dropin-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kDrop},
      {"dropin-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls, false, false, Step::kDrop},
      {"dropin-eio", false, "EIO", "", false, kIoErrorCalls, false, false, Step::kDrop},
      {"purge-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kPurge},
      {"purge-eio", false, "EIO", "", false, kIoErrorCalls, false, false, Step::kPurge},
      {"done-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kRewrite},
      {"done-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls, false, false, Step::kRewrite},
      {"done-eio", false, "EIO", "", false, kIoErrorCalls, false, false, Step::kRewrite},
      {"host-kill", false, "", "SIGKILL", false, kKillCalls, false, false, Step::kReceive, true},
      {"host-enospc-once", false, "ENOSPC", "", false, kFullDiskCalls, false, false, Step::kReceive, true},
      {"host-eio", false, "EIO", "", false, kIoErrorCalls, false, false, Step::kReceive, true},
  };
  return kinds;
}

// The pointer leads into the static table and stays valid until the program ends; nullptr for a
// name the table does not have.
const FaultKind* FindKind(const std::string& name) {
  for (const FaultKind& k : FaultKinds())
    if (k.name == name) return &k;
  return nullptr;
}

std::string Point::Name() const {
  return kind->name + ":" + syscall + ":" + std::to_string(run) + ":" + std::to_string(n);
}

// Reads back what Point::Name writes. The point is filled while the parts are checked, so after
// false it may be half filled and is not to be used.
bool ParsePoint(const std::string& text, Point& point) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() != 4) return false;
  point.kind = FindKind(parts[0]);
  // The call must be on the kind's own list, not just a known one: "recv-rerun:none:1:1" passes,
  // "recv-kill:none:1:1" does not.
  if (!point.kind || std::find(point.kind->syscalls.begin(), point.kind->syscalls.end(), parts[1]) ==
                         point.kind->syscalls.end())
    return false;
  point.syscall = parts[1];
  // std::stoi throws both for text that is no number and for one too large for an int; either
  // makes the text no point.
  try {
    point.run = std::stoi(parts[2]);
    point.n = std::stoi(parts[3]);
  } catch (const std::exception&) {
    return false;
  }
  // The same ranges as FirstRun and LastRun give: "send-kill:write:0:5" is a point,
  // "send-kill:write:1:5" is not. N has only a lower bound, since nothing has counted the step's
  // calls here.
  const bool runOk = point.kind->answer                        ? point.run == kAnswerRun
                     : point.kind->host                          ? point.run >= 1 && point.run <= kHostRuns
                     : point.kind->send || point.kind->Further() ? point.run == 0
                                                                 : point.run >= 1 && point.run <= kPackets;
  return runOk && point.n >= 1;
}

// Run and N are not compared: one entry covers its invariant at every N and every run of that
// fault and call.
bool KnownList::Covers(const Point& point, const std::string& key) const {
  for (const Entry& e : entries)
    if (e.fault == point.kind->name && (e.syscall == "*" || e.syscall == point.syscall) && e.key == key) return true;
  return false;
}

// Entries are appended as the lines are read, so after false the list holds those above the bad
// line.
bool LoadKnownList(const std::string& path, KnownList& list, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    // Without a "#" find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    KnownList::Entry e;
    // Blank lines and lines with only a comment end here; they are counted already, so the number
    // in a message is the line's number in the file.
    if (!(words >> e.fault)) continue;
    std::string extra;
    // Exactly three words, the fault and the invariant both known by name. The call is taken as
    // written, "*" included.
    if (!(words >> e.syscall >> e.key) || (words >> extra) || !FindKind(e.fault) ||
        std::find(InvariantKeys().begin(), InvariantKeys().end(), e.key) == InvariantKeys().end()) {
      error = path + ":" + std::to_string(lineNo) + ": not \"FAULT SYSCALL INVARIANT\" with known names";
      return false;
    }
    list.entries.push_back(e);
  }
  return true;
}

namespace {

// In the table a kind has an error or a signal, not both. A point with kNoCall has neither and is
// run without an injection.
Injection InjectionOf(const Point& p) {
  Injection i;
  i.syscall = p.syscall;
  i.n = p.n;
  i.fromThenOn = p.kind->fromThenOn;
  i.error = p.kind->error;
  i.signal = p.kind->signal;
  return i;
}

// Takes the statuses as RunIn gives them, where a death by signal is 1000 plus its number: 1009
// becomes "signal 9". The timeout is tested first, so that its value is not read as one of the
// others.
std::string StatusText(int status) {
  if (status == kTimedOut) return "timed out";
  if (status >= 1000) return "signal " + std::to_string(status - 1000);
  return "status " + std::to_string(status);
}

}  // namespace

namespace {

// A receive the host's way: message p.run appended to TEMP398.NET and the
// faulted run on it, then every later message with its clean run, and a
// clean retry at the end.
void RunHostPoint(const Scenario& s, const Programs& programs, const Point& p, const std::string& sys,
                  const std::string& log, const FaultedRun& faulted, bool logKept, PointResult& result) {
  // The directory is a copy of the state before message p.run, so the message has to be appended
  // before the faulted run can find it.
  DeliverHostMessage(s, sys, p.run);
  // The status is dropped: a faulted run may end in any way, and only the clean runs after it must
  // end with 0.
  faulted(HostCommand(programs), sys, log + "0.out");
  // How many receipts each transfer may have in the end. The loops here start a transfer without
  // an entry at 1 and raise it before a run that may answer it again.
  ReceiptAllowance allowance;
  const std::string outbound = sys + "/" + kPacketDir + "/";
  // A later run walks again what the faulted one had not recorded as walked:
  // its message may be answered once more, as may a message of a transfer
  // already answered.
  const auto allow = [&](int q) {
    // Counted before the next run starts: only a transfer whose receipt is already there may get a
    // further one. With a receipt for message 2's transfer left by the faulted run, its allowance
    // goes from 1 to 2 before message 3 is run.
    const std::map<double, int> receipts = CountReceipts(outbound);
    for (const int k : {p.run, q}) {
      // On the retry q is kHostRuns + 1 and has no message, so the bounds keep the index inside
      // hostTransfers. An id of 0 is passed over as no transfer.
      const double id = k >= 1 && k <= kHostRuns ? s.hostTransfers[static_cast<size_t>(k - 1)] : 0;
      if (id != 0 && receipts.count(id)) allowance[id] = (allowance.count(id) ? allowance[id] : 1) + 1;
    }
  };
  // One turn more than there are messages: the last delivers nothing and is the clean retry. If
  // the fault was at the last message, the retry is the only clean run.
  for (int q = p.run + 1; q <= kHostRuns + 1; ++q) {
    allow(q);
    const bool retry = q > kHostRuns;
    if (!retry) DeliverHostMessage(s, sys, q);
    const int status = RunIn(HostCommand(programs, retry), sys, log + std::to_string(q - p.run) + ".out");
    if (status != 0)
      result.broken.push_back({"rerun-status", (retry ? std::string("the clean retry") : "clean host run of message " +
                                                                                            std::to_string(q)) +
                                                   ": " + StatusText(status)});
  }
  ReceiveFindings findings;
  // Only kinds with a signal ask for the complete log. With ENOSPC or EIO the failed call may be
  // the write of a log line itself.
  CheckReceive(s, sys, allowance, findings, logKept && !p.kind->signal.empty());
  CheckCustody(sys, findings);
  result.broken.insert(result.broken.end(), findings.broken.begin(), findings.broken.end());
}

}  // namespace

PointResult RunPoint(const Scenario& s, const Programs& programs, const Point& p, const std::string& workDir) {
  // Uses the defaults of the longer form: the packet is run again even after a status of 0, and
  // the log counts as kept. A point with kNoCall runs its command directly, without strace.
  return RunPoint(s, programs, p, workDir,
                  [&](const std::vector<std::string>& command, const std::string& sys, const std::string& out) {
                    return RunIn(p.syscall == kNoCall ? command : Injected(programs.strace, InjectionOf(p), command),
                                 sys, out);
                  });
}

// Run numbers start at 1 and states at 0: packet 3 starts from ReceiveState(2). The kinds whose
// run is 0 must be sorted out before the last line, or they would ask for state -1. A drop has
// send set and so starts from the send's state.
std::string PointState(const Scenario& s, const Point& p) {
  const FaultKind& k = *p.kind;
  return k.Further() ? StepState(s, k.step)
         : k.answer  ? s.AnswerState()
         : k.send    ? s.SendState()
         : k.host    ? s.HostState(p.run - 1)
                     : s.ReceiveState(p.run - 1);
}

// The drop counts as a send here. The further steps and the host's receive run on SYS2.
std::string PointSystem(const Point& p) { return p.kind->send || p.kind->answer ? "SYS1" : "SYS2"; }

// ListPoints counts the calls of this command, while RunPoint builds its own for the faulted run;
// the two must agree, or the N would belong to another program. The drop is tested before the send
// because its kinds have both flags set.
std::vector<std::string> PointCommand(const Programs& programs, const Scenario& s, const Point& p,
                                      const std::string& sys) {
  const FaultKind& k = *p.kind;
  return k.Further() ? StepCommand(programs, s, k.step, sys)
         : k.answer  ? AnswerCommand(programs, sys)
         : k.host    ? HostCommand(programs)
         : k.drop    ? DropCommand(programs, s)
         : k.send    ? SendCommand(programs, s)
                     : ReceiveCommand(programs, sys, p.run);
}

// Empties workDir first, so no two runs at the same time may share it. A state that cannot be
// copied is reported as a broken "rerun-status", which makes the point unclean instead of passing
// it unchecked. Only the receive looks at retryDone; logKept matters to the receive and to the
// host's way.
PointResult RunPoint(const Scenario& s, const Programs& programs, const Point& p, const std::string& workDir,
                     const FaultedRun& faulted, bool retryDone, bool logKept) {
  PointResult result;
  result.point = p;
  std::error_code ec;
  fs::remove_all(workDir, ec);
  std::string error;
  // Apart from the others because the host's message must still be appended to the copied state
  // before the faulted run.
  if (p.kind->host) {
    const std::string sys = workDir + "/a/b/c/SYS2";
    if (!CopyTree(s.HostState(p.run - 1), sys, error)) {
      result.broken.push_back({"rerun-status", error});
      return result;
    }
    RunHostPoint(s, programs, p, sys, workDir + "/run", faulted, logKept, result);
    return result;
  }
  const std::string sys = workDir + "/a/b/c/" + PointSystem(p);
  if (!CopyTree(PointState(s, p), sys, error)) {
    result.broken.push_back({"rerun-status", error});
    return result;
  }
  const std::string log = workDir + "/run";
  if (p.kind->Further()) {
    // The step faulted, then run again cleanly as its caller would.
    const Step step = p.kind->step;
    // The faulted status is not kept; the step is judged by the second run's status and by the
    // files both runs leave.
    faulted(StepCommand(programs, s, step, sys), sys, log + "0.out");
    const int status = RunIn(StepCommand(programs, s, step, sys), sys, log + "1.out");
    if (!StepRerunStatusOk(step, status)) result.broken.push_back({"rerun-status", "clean run again: " + StatusText(status)});
    CheckStep(s, step, sys, result.broken);
    return result;
  }
  if (p.kind->answer) {
    // Read before the faulted run, since CheckAnswer needs the files as they were; afterwards they
    // may have changed.
    const SendBefore before = ReadSendFiles(sys);
    faulted(AnswerCommand(programs, sys), sys, log + "0.out");
    // The ask comes again, as the packet is run again after a failure.
    const int status = RunIn(AnswerCommand(programs, sys), sys, log + "1.out");
    if (status != 0) result.broken.push_back({"rerun-status", "clean run of the ask: " + StatusText(status)});
    CheckAnswer(s, sys, before, result.broken);
    return result;
  }
  if (p.kind->drop) {
    const SendBefore before = ReadSendFiles(sys);
    // A status of 0 is the program's word that the drop was done; the check is told, as it is for
    // a send below.
    const int status = faulted(DropCommand(programs, s), sys, log + "0.out");
    // The next start of a program finishes a drop stopped half-way.
    RunIn(ReceiveCommand(programs, sys, 0), sys, log + "1.out");
    CheckDrop(s, sys, before, status == 0, result.broken);
    return result;
  }
  if (p.kind->send) {
    const SendBefore before = ReadSendFiles(sys);
    const int status = faulted(SendCommand(programs, s), sys, log + "0.out");
    // A signal the program can catch must be dealt with before it ends; after
    // anything else the next start of a program recovers.
    if (p.kind->taken) TakePacketAway(sys);
    // After a hangup no run follows, so CheckSend sees just what the program itself left. The
    // status of the recovering run is not looked at.
    if (p.kind->signal != "SIGHUP") RunIn(ReceiveCommand(programs, sys, 0), sys, log + "1.out");
    if (p.kind->taken)
      CheckTakenSend(s, sys, before, status == 0, result.broken);
    else
      CheckSend(s, sys, before, status == 0, result.broken);
    return result;
  }
  const int firstStatus = faulted(ReceiveCommand(programs, sys, p.run), sys, log + "0.out");
  // Before the loop, so that the first count of receipts sees only what the host left behind.
  if (p.kind->taken) TakePacketAway(sys);
  ReceiptAllowance allowance;
  // Normally starts with the faulted packet again: a fault at packet 2 is followed by 2 and 3.
  // With retryDone false and a first status of 0 it starts at 3, and after a fault at the last
  // packet there is then no clean run at all.
  for (int q = firstStatus == 0 && !retryDone ? p.run + 1 : p.run; q <= kPackets; ++q) {
    // The count has to precede run q: a transfer already answered and carried again by this packet
    // may be answered once more. If its receipt is there before packets 2 and 3 and both carry it,
    // its allowance goes from 1 to 2 to 3.
    const std::map<double, int> receipts = CountReceipts(sys + "/" + kPacketDir + "/");
    // A set, so that several blocks of one transfer in a packet raise its allowance only once.
    const std::set<double> carried(s.packetBlocks[q - 1].begin(), s.packetBlocks[q - 1].end());
    for (double id : carried)
      if (receipts.count(id)) allowance[id] = (allowance.count(id) ? allowance[id] : 1) + 1;
    const int status = RunIn(ReceiveCommand(programs, sys, q), sys, log + std::to_string(q - p.run + 1) + ".out");
    if (status != 0)
      result.broken.push_back({"rerun-status", "clean run of packet " + std::to_string(q) + ": " + StatusText(status)});
  }
  ReceiveFindings findings;
  // As in the host's way, a fault that makes calls fail does not ask for a complete log.
  CheckReceive(s, sys, allowance, findings, logKept && !p.kind->signal.empty());
  result.broken.insert(result.broken.end(), findings.broken.begin(), findings.broken.end());
  return result;
}

namespace {

// The N of a sample: every k-th, and the first and last few.
bool Sampled(int n, int count, const SweepOptions& o) {
  // With 40 calls, ends 3 and every 10 it keeps 1, 2, 3, 10, 20, 30, 38, 39 and 40. The test of
  // every <= 1 comes first and also keeps a zero away from the remainder.
  return o.every <= 1 || n <= o.ends || n > count - o.ends || n % o.every == 0;
}

// The step a kind of fault works on, with its run: "send", "drop", "recv1", ...
std::string StepOf(const FaultKind& k, int run) {
  // The key under which calls are counted: kinds with the same state and command share it, as
  // recv-kill and recv-eio at packet 2 share "recv2". Kinds that differ in either need different
  // keys, or one would get the other's counts.
  if (k.Further()) return "step" + std::to_string(static_cast<int>(k.step));
  return k.answer ? "answer" : k.drop ? "drop" : k.send ? "send" : (k.host ? "host" : "recv") + std::to_string(run);
}

// The runs a kind of fault works on: the packets 1..3 of the receive, 0 for
// the sending step and the drop, kAnswerRun for the answering step.
int FirstRun(const FaultKind& k) { return k.answer ? kAnswerRun : k.send || k.Further() ? 0 : 1; }
// Equal to FirstRun for the answer, the send, the drop and the further steps, so loops from first
// to last go round once for them. ParsePoint accepts the same ranges.
int LastRun(const FaultKind& k) {
  return k.answer ? kAnswerRun : k.send || k.Further() ? 0 : k.host ? kHostRuns : kPackets;
}

// Two passes: the first counts the calls of each chosen step, the second makes the points from the
// counts. Both skip the same kinds, so the second finds a count for each step it asks about.
bool ListPoints(const Scenario& s, const SweepOptions& o, std::vector<Point>& points, std::string& error) {
  // How often each step makes each call, counted on a clean copy of its state.
  std::map<std::string, std::map<std::string, int>> counts;
  for (const FaultKind& k : FaultKinds()) {
    if (!o.kinds.empty() && !std::count(o.kinds.begin(), o.kinds.end(), k.name)) continue;
    for (int run = FirstRun(k); run <= LastRun(k); ++run) {
      const std::string step = StepOf(k, run);
      if (counts.count(step)) continue;
      // Makes the entry at once, so the next kind with this step is skipped at the test above.
      counts[step];
      const std::string dir = s.root + "/count/" + step;
      // Only kind and run matter here: they choose the system, the state and the command.
      const Point point{&k, kNoCall, run, 1};
      const std::string sys = dir + "/a/b/c/" + PointSystem(point);
      if (!CopyTree(PointState(s, point), sys, error)) return false;
      // Appended before the copies are made, so each round finds the message waiting.
      if (k.host) DeliverHostMessage(s, sys, run);
      // The counts differ by a few calls from run to run: the most of three.
      for (int round = 0; round < 3; ++round) {
        // A run changes its directory, so each round gets its own copy and the prepared one stays
        // as it was.
        const std::string copy = sys + std::to_string(round);
        std::vector<std::pair<std::string, int>> calls;
        const std::vector<std::string> command = PointCommand(o.programs, s, point, copy);
        if (!CopyTree(sys, copy, error) ||
            !CountCalls(o.programs.strace, command, copy, dir + "/calls" + std::to_string(round) + ".txt", calls)) {
          error = "strace -c could not count the calls of " + step;
          return false;
        }
        // With 41, 43 and 42 writes the count is 43. A later run that makes only 42 does not reach
        // the last N and then ends without a fault.
        for (const auto& [name, n] : calls) counts[step][name] = std::max(counts[step][name], n);
      }
    }
  }
  for (const FaultKind& k : FaultKinds()) {
    if (!o.kinds.empty() && !std::count(o.kinds.begin(), o.kinds.end(), k.name)) continue;
    for (const std::string& call : k.syscalls)
      for (int run = FirstRun(k); run <= LastRun(k); ++run) {
        // The kind without a fault gets one point per run. For a call that was not seen the lookup
        // gives 0, and the loop below makes none.
        const int count = call == kNoCall ? 1 : counts[StepOf(k, run)][call];
        for (int n = 1; n <= count; ++n)
          if (Sampled(n, count, o)) points.push_back({&k, call, run, n});
      }
  }
  return true;
}

// The name is in the form ParsePoint reads, so the command runs this one point without counting
// calls.
std::string Reproduce(const SweepOptions& o, const Point& p) {
  return o.self + " --melka " + o.programs.melka + " --crashsend " + o.programs.crashsend + " --melkacmd " +
         o.programs.melkacmd + " --point " + p.Name();
}

}  // namespace

// Gives -1 also when strace does not inject, when the one point asked for is not valid or when the
// calls cannot be counted. The known list does not change what is run, only how an unclean point
// is marked and whether it counts in the result.
int RunSweep(const SweepOptions& o, const KnownList& known, std::ostream& out) {
  Scenario s;
  std::string error;
  if (!BuildScenario(o.root + "/scenario", o.programs, s, error)) {
    out << "crashtest: cannot build the scenario: " << error << "\n";
    return -1;
  }
  // An injection that strace does not make would pass every point: check
  // that a kill at the first write ends the receiver.
  {
    const std::string sys = o.root + "/count/probe/a/b/c/SYS2";
    Injection probe;
    probe.syscall = "write";
    probe.n = 1;
    probe.signal = "SIGKILL";
    // 1000 + SIGKILL is how RunIn reports a death by that signal. Any other status, a normal end
    // included, stops the sweep before a point is tried.
    if (!CopyTree(s.ReceiveState(0), sys, error) ||
        RunIn(Injected(o.programs.strace, probe, ReceiveCommand(o.programs, sys, 1)), sys, sys + "/../probe.out") !=
            1000 + SIGKILL) {
      out << "crashtest: strace does not inject faults here (" << o.programs.strace << ")\n";
      return -1;
    }
  }
  std::vector<Point> points;
  if (!o.only.empty()) {
    Point p;
    if (!ParsePoint(o.only, p)) {
      out << "crashtest: \"" << o.only << "\" is not a point (STEP-FAULT:SYSCALL:RUN:N)\n";
      return -1;
    }
    points.push_back(p);
  } else if (!ListPoints(s, o, points, error)) {
    out << "crashtest: " << error << "\n";
    return -1;
  }

  // Given its full size before the threads start: each worker writes only the elements whose index
  // it drew, so the results need no lock.
  std::vector<PointResult> results(points.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // At least one worker and no more than there are points: 8 jobs for 3 points make 3 threads.
  // With no points the single thread ends at once.
  const int jobs = std::max(1, std::min<int>(o.jobs, static_cast<int>(points.size())));
  for (int j = 0; j < jobs; ++j)
    workers.emplace_back([&, j] {
      // A directory for each worker, since RunPoint removes what is in it at the start of every
      // point.
      const std::string work = o.root + "/work/w" + std::to_string(j);
      // The atomic next++ hands out each index once, so a worker held up by a slow point does not
      // keep the others waiting.
      for (size_t i = next++; i < points.size(); i = next++) {
        results[i] = RunPoint(s, o.programs, points[i], work);
        PointResult& r = results[i];
        // A clean point is not "known". An unclean one stays so only if the list covers every
        // invariant it broke; one that is not covered is enough to lose it.
        r.known = !r.broken.empty();
        for (const Broken& b : r.broken)
          if (!known.Covers(r.point, b.key)) r.known = false;
      }
    });
  // Nothing may read the results before this: the threads still write to them until they are
  // joined.
  for (std::thread& w : workers) w.join();

  // What a plain re-run of each packet breaks, without a fault.
  std::map<int, std::set<std::pair<std::string, std::string>>> rerun;
  // Done for every packet, even when a single point was asked for. The directory is used again
  // from run to run, which works because the runs follow one another.
  for (int run = 1; run <= kPackets; ++run) {
    const PointResult r = RunPoint(s, o.programs, {FindKind("recv-rerun"), kNoCall, run, 1}, o.root + "/work/rerun");
    for (const Broken& b : r.broken) rerun[run].insert({b.key, b.detail});
  }
  for (PointResult& r : results) {
    // One flag per broken invariant, in the same order, as the printing below goes through both by
    // one index. Key and detail must both match the plain re-run. Other steps are left out because
    // their run is not a packet's number: message 2 of the host's way would be held against packet
    // 2.
    r.rerunAlone.clear();
    for (const Broken& b : r.broken)
      r.rerunAlone.push_back(!r.point.kind->send && !r.point.kind->answer && !r.point.kind->Further() &&
                             !r.point.kind->host &&
                             rerun[r.point.run].count({b.key, b.detail}) > 0);
  }

  // One line per unclean point.
  int unknown = 0;
  // All numbers count points, not single breaks; byKeyFault leaves out what a plain re-run breaks
  // too.
  struct Tally {
    int tried = 0, unclean = 0, byFault = 0, known = 0;
    std::map<std::string, int> byKey, byKeyFault;
  };
  std::map<std::string, Tally> tally;
  for (const PointResult& r : results) {
    Tally& t = tally[r.point.kind->name];
    ++t.tried;
    if (r.broken.empty()) continue;
    ++t.unclean;
    // One break that the plain re-run does not show is enough to count the point as the fault's
    // doing.
    if (std::count(r.rerunAlone.begin(), r.rerunAlone.end(), false) > 0) ++t.byFault;
    if (r.known) ++t.known;
    if (!r.known) ++unknown;
    // Sets, so that a point breaking the same invariant twice adds only 1 to its tally.
    std::set<std::string> keys, faultKeys;
    out << (r.known ? "KNOWN   " : "UNCLEAN ") << r.point.Name() << ":";
    for (size_t i = 0; i < r.broken.size(); ++i) {
      const Broken& b = r.broken[i];
      keys.insert(b.key);
      if (!r.rerunAlone[i]) faultKeys.insert(b.key);
      out << " " << b.key << " (" << b.detail << ")" << (r.rerunAlone[i] ? " [as a plain re-run]" : "") << ";";
    }
    for (const std::string& k : keys) ++t.byKey[k];
    for (const std::string& k : faultKeys) ++t.byKeyFault[k];
    out << " reproduce: " << Reproduce(o, r.point) << "\n";
  }

  // The summary: "beyond a re-run" counts the points where the fault broke
  // something that a plain re-run of the packet does not.
  out << "\n| fault | tried | unclean | beyond a re-run | known | worst outcome beyond a re-run |"
         " unclean by invariant (beyond a re-run) |\n|---|---|---|---|---|---|---|\n";
  for (const FaultKind& k : FaultKinds()) {
    // Goes by the fault table and not by the tally, which is sorted by name; kinds without a point
    // get no row.
    if (!tally.count(k.name)) continue;
    const Tally& t = tally[k.name];
    std::string worst = "-", all;
    // The order of InvariantKeys decides which outcome is printed as the worst: the first key with
    // a point beyond a re-run. A new key therefore has to go in at its rank.
    for (const std::string& key : InvariantKeys()) {
      const auto f = t.byKey.find(key);
      if (f == t.byKey.end()) continue;
      const auto g = t.byKeyFault.find(key);
      const int byFault = g == t.byKeyFault.end() ? 0 : g->second;
      if (worst == "-" && byFault > 0) worst = InvariantText(key) + " (" + std::to_string(byFault) + ")";
      // "rerun-status 5 (2)" means that five points broke it, two of them beyond a plain re-run.
      all += (all.empty() ? "" : ", ") + key + " " + std::to_string(f->second) + " (" + std::to_string(byFault) + ")";
    }
    out << "| " << k.name << " | " << t.tried << " | " << t.unclean << " | " << t.byFault << " | " << t.known << " | "
        << worst << " | " << (all.empty() ? "-" : all) << " |\n";
  }
  out << "\n" << results.size() << " points, " << unknown << " unclean and not known\n";
  // The scenario's directory is left in place either way. Errors of the removal are ignored, so
  // they do not change the result.
  if (!o.keep) {
    std::error_code ec;
    fs::remove_all(o.root + "/work", ec);
    fs::remove_all(o.root + "/count", ec);
  }
  return unknown;
}

}  // namespace melka::crashtest
