// Times MELKA run once per message, as a host that runs the receiver for
// every message it takes in, against a process that appends the same
// message to a file (`cat MSG >> FILE`), the two interleaved run by run so
// that a noisy machine weighs on both alike. The messages are the files
// MSGS/M00001.PKT ... that `bench_scale_gen runs` wrote into the run
// directory. As the host does it: before each run of MELKA (and outside its
// time) the message is appended to NET/TEMP398.NET, and MELKA runs as
// "MELKA NET\TEMP398.NET .0", taking the file into its custody and walking
// it there (inside its time).
//   bench_runs <run dir> <MELKA> <count> <append file>
// prints "<MELKA mean s> <cat mean s> <MELKA median of the first tenth s>
// <MELKA median of the last tenth s> <cat median s> <last run s> <last cat
// and a flush of its file s> <peak KiB>" on standard output, and fails when
// a run of MELKA does not end with 0. The last run completes the file and
// forces it to the disk before its receipt; its cat is followed by an
// fsync of the file it appended to, which then holds the same bytes.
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
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_runs <run dir> <MELKA> <count> <append file>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string melka = argv[2];
  const int count = std::atoi(argv[3]);
  const std::string appendTo = argv[4];
  const std::string cat = access("/usr/bin/cat", X_OK) == 0 ? "/usr/bin/cat" : "/bin/cat";
  std::vector<double> ours, theirs;
  long peak = 0;
  double lastFlushed = 0;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "M%05d.PKT", i);
    if (!Append(dir + "/MSGS/" + name, dir + "/NET/TEMP398.NET")) {
      std::fprintf(stderr, "bench_runs: cannot append message %d\n", i);
      return 1;
    }
    const Timed m = Run(dir, {melka, "NET\\TEMP398.NET", ".0"}, "");
    if (m.status != 0) {
      std::fprintf(stderr, "bench_runs: MELKA ended with %d on message %d\n", m.status, i);
      return 1;
    }
    const Timed c = Run(dir, {cat, std::string("MSGS/") + name}, appendTo);
    if (c.status != 0) {
      std::fprintf(stderr, "bench_runs: cat ended with %d on message %d\n", c.status, i);
      return 1;
    }
    if (i == count) {
      const auto start = std::chrono::steady_clock::now();
      const int fd = open(appendTo.c_str(), O_WRONLY);
      if (fd < 0 || fsync(fd) != 0) {
        std::fprintf(stderr, "bench_runs: cannot flush %s\n", appendTo.c_str());
        return 1;
      }
      close(fd);
      lastFlushed = c.seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ours.push_back(m.seconds);
    theirs.push_back(c.seconds);
    peak = std::max(peak, m.peakKiB);
  }
  double sumOurs = 0, sumTheirs = 0;
  for (double t : ours) sumOurs += t;
  for (double t : theirs) sumTheirs += t;
  const size_t tenth = std::max<size_t>(1, ours.size() / 10);
  const std::vector<double> first(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(tenth));
  // The last tenth without the last run, which completes the file.
  const std::vector<double> last(ours.end() - static_cast<std::ptrdiff_t>(tenth) - 1, ours.end() - 1);
  std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f %ld\n", sumOurs / count, sumTheirs / count, Median(first),
              Median(last), Median(theirs), ours.back(), lastFlushed, peak);
  return 0;
}
