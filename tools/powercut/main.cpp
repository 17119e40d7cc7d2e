// powercut: the power-cut test of the built programs (tools/powercut/cutsweep.h).
// Exit status 0 when no state is unclean, 1 otherwise, 2 for a wrong command
// line or a scenario or step that cannot be built or recorded.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "tools/powercut/cutsweep.h"

namespace {

void Usage() {
  std::cerr << "usage: powercut [--every K] [--samples S] [--jobs J] [--seed N] [--steps STEP,STEP]\n"
               "                [--point STEP:CUT:SAMPLE] [--keep] [--root DIR]\n"
               "steps:";
  for (const std::string& s : melka::crashtest::CutStepNames()) std::cerr << " " << s;
  std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace melka::crashtest;
  std::error_code ec;
  // The programs under test and their recording copies are looked for beside this binary, whatever
  // the current directory is.
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  const fs::path bin = self.parent_path();
  CutOptions o;
  o.self = self.string();
  o.programs.melka = (bin / "MELKA").string();
  o.programs.crashsend = (bin / "crashsend").string();
  o.programs.melkacmd = (bin / "MELKACMD").string();
  o.recorders.melka = (bin / "MELKA-powercut").string();
  o.recorders.crashsend = (bin / "crashsend-powercut").string();
  o.recorders.melkacmd = (bin / "MELKACMD-powercut").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as a number of the target's own type. It moves i forward, so it may
    // be called only after the test below that a next argument exists. Text that is no number, or
    // too large for a long, gives false.
    auto number = [&](auto& to) {
      try {
        to = static_cast<std::remove_reference_t<decltype(to)>>(std::stol(argv[++i]));
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    bool ok = true;
    // Tested first because it alone takes no value; every option after it needs one, so a last
    // argument without a value ends in the usage text.
    if (a == "--keep") {
      o.keep = true;
    } else if (i + 1 >= argc) {
      ok = false;
    } else if (a == "--every") {
      ok = number(o.every) && o.every >= 1;
    } else if (a == "--samples") {
      ok = number(o.samples) && o.samples >= 0;
    } else if (a == "--jobs") {
      ok = number(o.jobs) && o.jobs >= 1;
    } else if (a == "--seed") {
      ok = number(o.seed);
    } else if (a == "--steps") {
      std::stringstream in(argv[++i]);
      const std::vector<std::string> names = CutStepNames();
      for (std::string step; std::getline(in, step, ',');) {
        // Step names are checked here, so a misspelt one stops the program before the scenario is
        // built.
        if (std::find(names.begin(), names.end(), step) == names.end()) {
          std::cerr << "powercut: no step \"" << step << "\"\n";
          return 2;
        }
        o.steps.push_back(step);
      }
    } else if (a == "--point") {
      o.only = argv[++i];
      // Running one state is meant for looking at its files, so they are kept without --keep.
      o.keep = true;
    } else if (a == "--root") {
      o.root = argv[++i];
    } else {
      ok = false;
    }
    if (!ok) {
      Usage();
      return 2;
    }
  }
  bool madeRoot = false;
  if (o.root.empty()) {
    // A writable array is needed, since mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/melka-powercut-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::cerr << "powercut: cannot make a directory in /tmp\n";
      return 2;
    }
    o.root = pattern;
    // Only a directory made here is removed at the end; one given with --root stays, though the
    // sweep clears its own work and rec directories in it.
    madeRoot = true;
  }
  const int unclean = RunCutSweep(o, std::cout);
  // A single state makes a single worker, so its files are in work/w0.
  if (o.keep)
    std::cout << "work directories kept in " << o.root << (o.only.empty() ? "" : " (the state ran in work/w0)") << "\n";
  else if (madeRoot)
    fs::remove_all(o.root, ec);
  // The negative result must be sorted out first, or a sweep that could not run would be reported
  // as unclean states.
  if (unclean < 0) return 2;
  return unclean == 0 ? 0 : 1;
}
