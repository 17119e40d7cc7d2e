// Times MELKA run once per message the host's way, against the floor of
// one process that appends the same message to a file and forces it
// (`dd if=MSG of=FILE oflag=append conv=notrunc,fdatasync status=none`),
// the two in turn (ours first on odd runs, the floor first on even ones)
// so that a noisy machine weighs on both alike. The messages are
// MSGS/<kind>00001.PKT ... of bench_state_gen; before each run of MELKA
// (outside its time) the message is appended to NET/TEMP398.NET, and MELKA
// runs from the BBS directory as "MELKA [args] NET\TEMP398.NET .0". The
// first message is a warm-up, not counted.
//   bench_state_runs <BBS dir> <MELKA> <kind> <count> <floor file> [MELKA args ...]
// prints "<MELKA median s> <floor median s> <median of the ratios> <MELKA
// peak KiB> <pairs>", and fails when a run does not end with 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timedrun.h"

namespace {

using melka::bench::Append;
using melka::bench::Median;
using melka::bench::Run;
using melka::bench::Timed;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench_state_runs <BBS dir> <MELKA> <kind> <count> <floor file> [MELKA args ...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string melka = argv[2];
  const std::string kind = argv[3];
  const int count = std::atoi(argv[4]);
  const std::string floorFile = argv[5];
  std::vector<std::string> extra(argv + 6, argv + argc);
  const std::string dd = access("/usr/bin/dd", X_OK) == 0 ? "/usr/bin/dd" : "/bin/dd";
  std::vector<double> ours, floors, ratios;
  long peak = 0;
  for (int i = 1; i <= count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "MSGS/%s%05d.PKT", kind.c_str(), i);
    if (!Append(dir + "/" + name, dir + "/NET/TEMP398.NET")) {
      std::fprintf(stderr, "bench_state_runs: cannot append %s\n", name);
      return 1;
    }
    std::vector<std::string> args = {melka};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("NET\\TEMP398.NET");
    args.push_back(".0");
    const std::vector<std::string> floorArgs = {dd, std::string("if=") + name, "of=" + floorFile, "oflag=append",
                                                "conv=notrunc,fdatasync", "status=none"};
    Timed m, f;
    if (i % 2 == 1) {
      m = Run(dir, args);
      f = Run(dir, floorArgs);
    } else {
      f = Run(dir, floorArgs);
      m = Run(dir, args);
    }
    if (m.status != 0 || f.status != 0) {
      std::fprintf(stderr, "bench_state_runs: %s ended with %d (floor %d)\n", name, m.status, f.status);
      return 1;
    }
    if (i == 1) continue;  // the warm-up
    ours.push_back(m.seconds);
    floors.push_back(f.seconds);
    ratios.push_back(f.seconds > 0 ? m.seconds / f.seconds : 0);
    peak = std::max(peak, m.peakKiB);
  }
  std::printf("%.6f %.6f %.3f %ld %zu\n", Median(ours), Median(floors), Median(ratios), peak, ours.size());
  return 0;
}
