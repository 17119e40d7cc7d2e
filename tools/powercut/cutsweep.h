// The power-cut test of the built programs: each step of the crash test's
// scenario (a packet of the receive, a message the host's way, the sending
// step, the drop of a send, the answer to an ask, requests, the drop and
// purge of incoming transfers, the completed list's rewrite) run once by a
// recording copy of its program; then every cut after each recorded change
// or flush, each cut giving the worst state and a sample of others
// (tools/testsupport/powercut.h); then, on each distinct state, the runs a
// mailer or the host makes after it and the crash test's invariants. A
// state cut after the run ended with 0 counts as reported done: a receive's
// packet is then not run again. A state is "STEP:CUT:SAMPLE" (sample 0: the
// worst; CUT "end": after the run ended), so that one can be run again.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/crashtest/scenario.h"

namespace melka::crashtest {

struct CutOptions {
  Programs programs;   // the programs as a user runs them
  Programs recorders;  // the recording copies
  std::string root;    // the harness's own directory; must not exist
  std::vector<std::string> steps;  // empty: all ("recv1", "host3", "send", ...)
  int every = 1;       // 1: a cut after every record; k: every k-th, every flush and the end
  int samples = 3;     // states beside the worst per cut
  int jobs = 2;
  unsigned seed = 27;
  std::string only;    // one state "STEP:CUT:SAMPLE", or empty
  bool keep = false;
  std::string self;    // this program, for the reproduce commands
};

// Every step's name, in order.
std::vector<std::string> CutStepNames();

// Runs the sweep; writes a line per unclean state and the summary table
// (states and unclean ones per step). Gives the number of unclean states,
// or -1 when the scenario could not be built or a step not recorded.
int RunCutSweep(const CutOptions& options, std::ostream& out);

}  // namespace melka::crashtest
