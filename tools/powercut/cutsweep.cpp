/*
 * Records each chosen step once, lists the distinct states a cut could leave behind, checks them
 * in parallel and prints a table and the unclean ones. RunCutSweep builds the scenario, and Record
 * fills one Recorded per step, keeping a reference to each state but not its files. Worker threads
 * then draw these references from a shared counter, and RunState makes each state afresh by
 * recording the step again and asking StatesOf for the same cut and sample. This works only while
 * StatesOf seeds its random numbers alike both times.
 */
#include "tools/powercut/cutsweep.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tools/crashtest/checks.h"
#include "tools/crashtest/runner.h"
#include "tools/crashtest/steps.h"
#include "tools/crashtest/sweep.h"
#include "tools/testsupport/powercut.h"

namespace melka::crashtest {

namespace fs = std::filesystem;

namespace {

// Statuses from 1000 up stand for a run ended by a signal, 1009 for SIGKILL; RecordRun refuses
// them for the recording run itself.
constexpr int kCutShort = 1000 + SIGKILL;  // the status of a run the cut ended
constexpr int kEnd = -1;                    // the cut after the run ended

struct CutStep {
  std::string name;
  Point point;
};

// The order here is the order of the recordings and of the summary table. The names are what
// --steps and --point accept, and must hold no ':' or ',', as those separate the parts of these
// options.
std::vector<CutStep> AllSteps() {
  std::vector<CutStep> steps;
  for (int k = 1; k <= kPackets; ++k) steps.push_back({"recv" + std::to_string(k), {FindKind("recv-kill"), kNoCall, k, 1}});
  // The same, with the host taking what waits before the next start.
  for (int k = 1; k <= kPackets; ++k)
    steps.push_back({"taken" + std::to_string(k), {FindKind("recv-taken-kill"), kNoCall, k, 1}});
  for (int k = 1; k <= kHostRuns; ++k) steps.push_back({"host" + std::to_string(k), {FindKind("host-kill"), kNoCall, k, 1}});
  steps.push_back({"send", {FindKind("send-kill"), kNoCall, 0, 1}});
  steps.push_back({"drop", {FindKind("drop-kill"), kNoCall, 0, 1}});
  steps.push_back({"answer", {FindKind("answer-kill"), kNoCall, kAnswerRun, 1}});
  steps.push_back({"request", {FindKind("req-kill"), kNoCall, 0, 1}});
  steps.push_back({"dropin", {FindKind("dropin-kill"), kNoCall, 0, 1}});
  steps.push_back({"purge", {FindKind("purge-kill"), kNoCall, 0, 1}});
  steps.push_back({"rewrite", {FindKind("done-kill"), kNoCall, 0, 1}});
  return steps;
}

// One distinct state of a step: the cut (kEnd: after the run ended) and the
// sample of its states.
struct StateRef {
  int cut = 0, sample = 0;
  std::string kept, after;  // what it keeps, the record it is cut after
  std::vector<Broken> broken;
};

// A step recorded: the model of its run and how the run ended.
struct Recorded {
  CutStep step;
  CutModel model;
  int status = 0;
  std::vector<StateRef> states;
};

// The start value differs for reported states, so that the same tree before and after the end of
// the run counts as two: the checks treat a run reported as done differently. Names are mixed with
// their closing zero byte and contents after their size, so that "ab", "c" and "a", "bc" do not
// run together.
uint64_t Hash(const CutTree& tree, bool reported) {
  uint64_t h = reported ? 1469598103934665603ULL : 1099511628211ULL;
  const auto mix = [&h](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  };
  for (const std::string& d : tree.dirs) mix(d.data(), d.size() + 1);
  for (const auto& [name, bytes] : tree.files) {
    mix(name.data(), name.size() + 1);
    const uint64_t size = bytes.size();
    mix(&size, sizeof size);
    mix(bytes.data(), bytes.size());
  }
  return h;
}

std::vector<CutState> StatesOf(const CutModel& model, int cut, const CutOptions& o) {
  const int n = static_cast<int>(model.OpCount());
  // The seed depends on the cut, not on the cuts handled before it, so a single state can be made
  // again without the others. The end uses n + 1, so it draws other samples than the cut after the
  // last record: with 12 records cut 12 adds 12 and the end adds 13.
  std::mt19937 rng(o.seed * 1000003u + static_cast<unsigned>(cut < 0 ? n + 1 : std::min(cut, n)));
  // The limit to n matters when a later recording of the same step has fewer records than the
  // first.
  return model.States(cut < 0 ? n : std::min(cut, n), o.samples, rng);
}

// Runs the step's recording copy in sys (as the state to start from holds
// it), its records into log; false with a message.
bool RecordRun(const Scenario& s, const CutOptions& o, const Point& p, const std::string& sys, const std::string& log,
               const std::string& out, CutModel& model, int& status, std::string& error) {
  // The scan must come before the run, as it takes the state that the recorded changes start from.
  if (!model.Scan(sys, error)) return false;
  std::error_code ec;
  // A worker uses the same log path for one state after another, so the old log has to go before
  // the run.
  fs::remove(log, ec);
  // The variables are set through env for the one child; changing this process's own environment
  // would affect the other worker threads.
  std::vector<std::string> command = {"/usr/bin/env", "MELKA_POWERCUT_LOG=" + log, "MELKA_POWERCUT_ROOT=" + sys};
  for (const std::string& word : PointCommand(o.recorders, s, p, sys)) command.push_back(word);
  status = RunIn(command, sys, out);
  std::vector<CutOp> ops;
  // An ordinary non-zero exit is accepted and handed back in status. An empty list of changes is
  // refused, which lets Record look up the last change without a test.
  if (status < 0 || status >= 1000 || !ReadCutLog(log, ops) || ops.empty()) {
    error = "the recording run ended with " + std::to_string(status) + " and recorded " + std::to_string(ops.size()) +
            " changes";
    return false;
  }
  model.SetOps(std::move(ops));
  return true;
}

bool IsFlush(const CutOp& op) {
  return op.kind == CutOp::kSyncFile || op.kind == CutOp::kSyncDir || op.kind == CutOp::kSyncAll;
}

// Runs the step once with its recording copy and lists its distinct states.
bool Record(const Scenario& s, const CutOptions& o, const std::string& dir, Recorded& r, std::string& error) {
  const Point& p = r.step.point;
  const std::string sys = dir + "/a/b/c/" + PointSystem(p);
  if (!CopyTree(PointState(s, p), sys, error)) return false;
  // The message is put in place before RecordRun scans the directory, so it belongs to the
  // starting state and is not among the changes a cut can undo.
  if (p.kind->host) DeliverHostMessage(s, sys, p.run);
  if (!RecordRun(s, o, p, sys, dir + "/cut.log", dir + "/run.out", r.model, r.status, error)) {
    error = r.step.name + ": " + error;
    return false;
  }
  const int n = static_cast<int>(r.model.OpCount());
  std::set<uint64_t> seen;
  std::vector<int> cuts;
  for (int c = 1; c <= n; ++c) {
    // Cut c comes after record c, which has index c - 1. The cuts just before and just after a
    // flush are always kept, since a flush changes what a power cut can lose.
    const bool nearFlush = IsFlush(r.model.Op(static_cast<size_t>(c - 1))) ||
                           (c < n && IsFlush(r.model.Op(static_cast<size_t>(c))));
    // With every 5 and 12 records without a flush, the cuts are 5, 10, 12 and the end.
    if (o.every <= 1 || c % o.every == 0 || c == n || nearFlush) cuts.push_back(c);
  }
  cuts.push_back(kEnd);
  for (const int c : cuts) {
    const std::vector<CutState> states = StatesOf(r.model, c, o);
    for (size_t k = 0; k < states.size(); ++k) {
      // Many cuts give the same tree; only the first is kept, under its own cut and sample number.
      // The set spans all cuts of the step.
      if (!seen.insert(Hash(states[k].tree, c == kEnd)).second) continue;
      const int at = c == kEnd ? n : c;
      r.states.push_back({c, static_cast<int>(k), states[k].kept, r.model.Op(static_cast<size_t>(at - 1)).Describe(), {}});
    }
  }
  return true;
}

std::string StateName(const Recorded& r, const StateRef& ref) {
  return r.step.name + ":" + (ref.cut == kEnd ? std::string("end") : std::to_string(ref.cut)) + ":" +
         std::to_string(ref.sample);
}

// The state is made where it is checked: the step is run again there by its
// recording copy, and its directory then turned into the state, so that the
// files keep the identities the run's records give them.
void RunState(const Scenario& s, const CutOptions& o, const Recorded& r, StateRef& ref, const std::string& work) {
  const bool reported = ref.cut == kEnd;
  std::string error;
  // RunPoint calls this in place of the faulted run. The command it passes is ignored: the
  // recording copy runs to its end, and the directory is then changed into the chosen state. The
  // status given back is that of a killed run, unless the state is the one after the end, which
  // reports the real status.
  const FaultedRun cut = [&](const std::vector<std::string>&, const std::string& sys, const std::string& out) {
    CutModel model;
    int status = 0;
    if (!RecordRun(s, o, r.step.point, sys, work + "/cut.log", out, model, status, error)) return -1;
    const std::vector<CutState> states = StatesOf(model, ref.cut, o);
    if (static_cast<size_t>(ref.sample) >= states.size() ||
        !ArrangeTree(states[static_cast<size_t>(ref.sample)].tree, sys, error))
      return -1;
    return reported ? status : kCutShort;
  };
  ref.broken = RunPoint(s, o.programs, r.step.point, work + "/t", cut, false, false).broken;
  if (!error.empty()) ref.broken.insert(ref.broken.begin(), {"rerun-status", "the state could not be made: " + error});
}

}  // namespace

std::vector<std::string> CutStepNames() {
  std::vector<std::string> names;
  for (const CutStep& step : AllSteps()) names.push_back(step.name);
  return names;
}

int RunCutSweep(const CutOptions& o, std::ostream& out) {
  Scenario s;
  std::string error;
  if (!BuildScenario(o.root + "/scenario", o.programs, s, error)) {
    out << "powercut: cannot build the scenario: " << error << "\n";
    return -1;
  }
  std::string onlyStep, onlyCut, onlySample;
  if (!o.only.empty()) {
    std::stringstream in(o.only);
    std::getline(in, onlyStep, ':');
    std::getline(in, onlyCut, ':');
    std::getline(in, onlySample, ':');
  }
  std::vector<Recorded> recorded;
  for (const CutStep& step : AllSteps()) {
    // A single state given in o.only overrides the list of steps, and only its own step is
    // recorded.
    const bool chosen = o.only.empty() ? o.steps.empty() || std::count(o.steps.begin(), o.steps.end(), step.name)
                                       : step.name == onlyStep;
    if (!chosen) continue;
    recorded.emplace_back();
    recorded.back().step = step;
    if (!Record(s, o, o.root + "/rec/" + step.name, recorded.back(), error)) {
      out << "powercut: " << error << "\n";
      return -1;
    }
  }
  if (recorded.empty()) {
    out << "powercut: no step \"" << (o.only.empty() ? "" : onlyStep) << "\"\n";
    return -1;
  }
  struct Job {
    Recorded* r;
    StateRef* ref;
  };
  // The jobs point into recorded and its state lists, so neither may grow from here on.
  std::vector<Job> jobs;
  for (Recorded& r : recorded)
    for (StateRef& ref : r.states)
      if (o.only.empty() || StateName(r, ref) == o.only) jobs.push_back({&r, &ref});
  // This also happens for a cut that was tried but gave the same tree as an earlier one, as it is
  // listed under the earlier number. The name must match exactly.
  if (jobs.empty()) {
    out << "powercut: the run of " << onlyStep << " has no distinct state " << o.only << "\n";
    return -1;
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // No more threads than states: two states with 8 jobs allowed start two workers. One always
  // starts.
  const int count = std::max(1, std::min<int>(o.jobs, static_cast<int>(jobs.size())));
  for (int j = 0; j < count; ++j)
    workers.emplace_back([&, j] {
      const std::string work = o.root + "/work/w" + std::to_string(j);
      // The atomic counter hands out each index once, and a worker writes only to the StateRef it
      // drew, so no lock is needed. Each worker has its own directory, which keeps the runs apart.
      for (size_t i = next++; i < jobs.size(); i = next++) RunState(s, o, *jobs[i].r, *jobs[i].ref, work);
    });
  for (std::thread& w : workers) w.join();

  int unclean = 0;
  out << "| step | records | states | unclean | unclean by invariant |\n|---|---|---|---|---|\n";
  std::ostringstream lines;
  for (const Recorded& r : recorded) {
    int bad = 0;
    std::map<std::string, int> byKey;
    for (const StateRef& ref : r.states) {
      if (ref.broken.empty()) continue;
      ++bad;
      // A set, so that a state counts once per invariant: one that breaks A twice and B once adds
      // 1 to each. The numbers in the last column can therefore add up to more than the unclean
      // states.
      std::set<std::string> keys;
      lines << "UNCLEAN " << StateName(r, ref) << " (cut after " << ref.after << "; " << ref.kept << "):";
      for (const Broken& b : ref.broken) {
        keys.insert(b.key);
        lines << " " << b.key << " (" << b.detail << ");";
      }
      for (const std::string& k : keys) ++byKey[k];
      lines << " reproduce: " << o.self << " --point " << StateName(r, ref) << "\n";
    }
    std::string all;
    for (const auto& [key, n] : byKey) all += (all.empty() ? "" : ", ") + key + " " + std::to_string(n);
    out << "| " << r.step.name << " | " << r.model.OpCount() << " | " << r.states.size() << " | " << bad << " | "
        << (all.empty() ? "-" : all) << " |\n";
    unclean += bad;
  }
  // The detail lines were gathered apart so that the table above comes out in one piece.
  out << lines.str() << "\n" << jobs.size() << " states, " << unclean << " unclean\n";
  if (!o.keep) {
    std::error_code ec;
    fs::remove_all(o.root + "/work", ec);
    fs::remove_all(o.root + "/rec", ec);
  }
  return unclean;
}

}  // namespace melka::crashtest
