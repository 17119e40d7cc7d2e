// crashtest: the crash and fault-injection test of the built receiver, the
// sending step and the drop of a send. Builds the scenario in a directory of its own, runs
// every point of the chosen fault kinds under strace, re-runs as a mailer
// retries, checks the invariants, and prints one line per unclean point and
// the summary table. Exit status 0 when no point is unclean (or every
// unclean one is on the list given with --known), 1 otherwise, 2 for a
// wrong command line or a scenario that cannot be built.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/crashtest/sweep.h"

namespace {

void Usage() {
  std::cerr << "usage: crashtest [--every K] [--ends E] [--jobs J] [--kinds KIND,KIND] [--known FILE]\n"
               "                 [--point STEP-FAULT:SYSCALL:RUN:N] [--keep] [--root DIR]\n"
               "                 [--melka PATH] [--crashsend PATH] [--melkacmd PATH] [--strace PATH]\n"
               "kinds:";
  for (const melka::crashtest::FaultKind& k : melka::crashtest::FaultKinds()) std::cerr << " " << k.name;
  std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace melka::crashtest;
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  SweepOptions o;
  o.self = self.string();
  o.programs.melka = (self.parent_path() / "MELKA").string();
  o.programs.crashsend = (self.parent_path() / "crashsend").string();
  o.programs.melkacmd = (self.parent_path() / "MELKACMD").string();
  std::string knownPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    auto number = [&](int& to) {
      try {
        to = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        to = -1;
      }
    };
    if (a == "--keep") {
      o.keep = true;
    } else if (!hasValue) {
      Usage();
      return 2;
    } else if (a == "--every") {
      number(o.every);
    } else if (a == "--ends") {
      number(o.ends);
    } else if (a == "--jobs") {
      number(o.jobs);
    } else if (a == "--kinds") {
      std::stringstream in(argv[++i]);
      for (std::string k; std::getline(in, k, ',');) {
        if (!FindKind(k)) {
          std::cerr << "crashtest: no fault kind \"" << k << "\"\n";
          return 2;
        }
        o.kinds.push_back(k);
      }
    } else if (a == "--known") {
      knownPath = argv[++i];
    } else if (a == "--point") {
      o.only = argv[++i];
    } else if (a == "--root") {
      o.root = argv[++i];
    } else if (a == "--melka") {
      o.programs.melka = argv[++i];
    } else if (a == "--crashsend") {
      o.programs.crashsend = argv[++i];
    } else if (a == "--melkacmd") {
      o.programs.melkacmd = argv[++i];
    } else if (a == "--strace") {
      o.programs.strace = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (o.every < 1 || o.ends < 0 || o.jobs < 1) {
    Usage();
    return 2;
  }
  KnownList known;
  std::string error;
  if (!knownPath.empty() && !LoadKnownList(knownPath, known, error)) {
    std::cerr << "crashtest: " << error << "\n";
    return 2;
  }
  if (!o.only.empty()) o.keep = true;  // one point is run to be looked at
  bool madeRoot = false;
  if (o.root.empty()) {
    char pattern[] = "/tmp/melka-crash-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::cerr << "crashtest: cannot make a directory in /tmp\n";
      return 2;
    }
    o.root = pattern;
    madeRoot = true;
  }
  const int unclean = RunSweep(o, known, std::cout);
  if (o.keep)
    std::cout << "work directories kept in " << o.root << (o.only.empty() ? "" : " (the point ran in work/w0)") << "\n";
  else if (madeRoot)
    fs::remove_all(o.root, ec);
  if (unclean < 0) return 2;
  return unclean == 0 ? 0 : 1;
}
