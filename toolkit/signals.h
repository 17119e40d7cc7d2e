// The signals that end a program from outside (SIGHUP, SIGTERM, SIGINT and
// SIGQUIT) around the writing that must not be cut in two.
//
// HeldSignals holds them back for its lifetime: one that arrives meanwhile
// is delivered only when the writing is committed or undone. What happens
// then is the program's choice:
//   - by default (and with a terminal's handlers) the signal ends the
//     program once it is released;
//   - a program that called EndOnSignals() ends at once, with 128 + the
//     signal, on a signal outside a held section, before it has written
//     anything of the work it was about to do; a signal released at the end
//     of a held section is only noted (NotedSignal), and so is every later
//     one, so that the program still reports what it did and then ends
//     normally. Such a program begins no new work once a signal is noted.
#pragma once

#include <signal.h>

namespace melka {

class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// Installs the handlers of SIGHUP, SIGTERM and SIGINT described above;
// program names the program in the line it writes to standard error when a
// signal ends it ("MELKACMD: stopped by signal 2 (SIGINT)"); the text must
// outlive the run.
void EndOnSignals(const char* program);

// The last signal noted after a held section, or 0.
int NotedSignal();

}  // namespace melka
