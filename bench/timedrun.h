// Bench support: running a program as a whole process and timing it, for
// the drivers that pair MELKA's runs with a floor. Header only: each driver
// is one executable of its own.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace melka::bench {

struct Timed {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs args in dir with standard input from /dev/null and standard output
// appended to out (/dev/null when out is empty): the wall time, the peak
// resident size and the exit status (128 for a signal).
inline Timed Run(const std::string& dir, const std::vector<std::string>& args, const std::string& out = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int o = out.empty() ? open("/dev/null", O_WRONLY) : open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (in < 0 || o < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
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

// Appends the bytes of the file from to the file to.
inline bool Append(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  out << in.rdbuf();
  return in.good() && out.good();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace melka::bench
