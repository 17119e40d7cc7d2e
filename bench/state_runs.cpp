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

namespace {

struct Timed {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

Timed Run(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Timed t;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.peakKiB = usage.ru_maxrss;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return t;
}

bool Append(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  out << in.rdbuf();
  return in.good() && out.good();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
