#include "toolkit/signals.h"

#include <signal.h>
#include <unistd.h>


namespace melka {

namespace {

constexpr int kHeld[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr int kEnding[] = {SIGHUP, SIGTERM, SIGINT};

const char* programName = nullptr;
volatile sig_atomic_t noting = 0;
volatile sig_atomic_t noted = 0;

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

// Only async-signal-safe calls: the message is put together by hand.
void OnSignal(int sig) {
  if (noting) {
    noted = sig;
    return;
  }
  char line[160];
  size_t n = 0;
  auto put = [&](const char* text) {
    for (; *text != '\0' && n < sizeof line - 1; ++text) line[n++] = *text;
  };
  put(programName != nullptr ? programName : "MELKA");
  put(": stopped by signal ");
  char digits[4] = {static_cast<char>('0' + sig / 10 % 10), static_cast<char>('0' + sig % 10), '\0', '\0'};
  put(sig >= 10 ? digits : digits + 1);
  put(" (");
  put(SignalName(sig));
  put(")\n");
  ssize_t ignored = ::write(STDERR_FILENO, line, n);
  (void)ignored;
  ::_exit(128 + sig);
}

}  // namespace

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (const int sig : kHeld) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
  // A signal that waited is released now: a program that ends on signals
  // notes it (and every later one) instead of ending half-way through its
  // report of what was just written.
  if (programName != nullptr) noting = 1;
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void EndOnSignals(const char* program) {
  programName = program;
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;  // a noted signal must not fail the calls it interrupts
  sigemptyset(&sa.sa_mask);
  for (const int sig : kEnding) sigaddset(&sa.sa_mask, sig);
  for (const int sig : kEnding) sigaction(sig, &sa, nullptr);
}

int NotedSignal() { return noted; }

}  // namespace melka
