// Helpers shared by the tools' tests: a unique temporary directory that is
// removed afterwards, running a built program as a user would (in a
// directory, without standard input, output captured), files as bytes, and
// building packet messages byte by byte from the format tables.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/bytes.h"

namespace melka::tools::test {

namespace fs = std::filesystem;

inline std::string BinDir() { return MELKA_BIN_DIR; }
inline std::string Bin(const std::string& name) { return BinDir() + "/" + name; }

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/melka-tools-XXXXXX";
    const char* p = mkdtemp(pattern);
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, -1 when killed or not run
  std::string out;  // standard output and error together
};

// Runs the program in the directory with standard input from /dev/null and
// no terminal; killed after the timeout.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int timeoutSeconds = 120) {
  RunResult r;
  char outName[] = "/tmp/melka-run-XXXXXX";
  const int outFd = mkstemp(outName);
  if (outFd < 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(outFd, 2);
    setsid();  // no controlling terminal
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    std::vector<std::string> copy(argv);
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  bool done = false;
  while (!done) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      done = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  r.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(outFd);
  std::ifstream in(outName, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(outName);
  return r;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}
inline uintmax_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Content that shows where a byte went missing or moved: no two nearby
// positions hold the same pattern.
inline std::vector<uint8_t> SampleBytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// One message of a packet, built field by field.
struct MessageSpec {
  int16_t toSystem = 0, fromSystem = 0, msgKind = 27, textFlag = 0, appNumber = 398;
  std::vector<int16_t> list;  // destination list (2 or more)
  std::vector<uint8_t> body;
};

std::vector<uint8_t> BuildMessage(const MessageSpec& m);

// A net-file message (kind 27) and a notice (kind 15 or 2).
inline MessageSpec NetMessage(int16_t to, int16_t from, std::vector<uint8_t> body, std::vector<int16_t> list = {}) {
  MessageSpec m;
  m.toSystem = to;
  m.fromSystem = from;
  m.list = std::move(list);
  m.body = std::move(body);
  return m;
}
inline MessageSpec Notice(int16_t kind, int16_t to, int16_t from, const std::string& text) {
  MessageSpec m;
  m.msgKind = kind;
  m.textFlag = 1;
  m.appNumber = 0;
  m.toSystem = to;
  m.fromSystem = from;
  m.body.assign(text.begin(), text.end());
  return m;
}

inline std::vector<uint8_t> BuildMessage(const MessageSpec& m) {
  std::vector<uint8_t> out(24, 0);
  PutI16(&out[0], m.toSystem);
  PutI16(&out[2], m.textFlag);
  PutI16(&out[4], m.fromSystem);
  PutI16(&out[8], m.msgKind);
  PutI16(&out[10], m.appNumber);
  PutI16(&out[12], static_cast<int16_t>(m.list.size()));
  PutI32(&out[14], 45000);
  PutI32(&out[18], static_cast<int32_t>(m.body.size()));
  for (int16_t d : m.list) {
    uint8_t b[2];
    PutI16(b, d);
    out.insert(out.end(), b, b + 2);
  }
  Append(out, m.body);
  return out;
}

// The body of a net-file message: NetFileHeader and what follows it.
struct NetSpec {
  int16_t netCase = 1, toSystem = 0, fromSystem = 0, scrambled = 0, blockCount = 1, blockNumber = 1, destTotal = 1;
  double transferId = 45000.5;
  int32_t blockOffset = 0;
  std::vector<uint8_t> after;  // FileEntry and FileNote (first block) and data
};

inline std::vector<uint8_t> BuildNetBody(const NetSpec& n) {
  std::vector<uint8_t> out(64, 0);
  PutI16(&out[0], 12);
  PutI16(&out[2], n.netCase);
  PutI16(&out[4], n.toSystem);
  PutI16(&out[8], n.fromSystem);
  PutF64(&out[12], n.transferId);
  PutI16(&out[20], n.scrambled);
  PutI32(&out[22], static_cast<int32_t>(n.after.size()));
  PutI16(&out[26], n.blockCount);
  PutI16(&out[28], n.blockNumber);
  PutF64(&out[30], n.transferId);
  PutI16(&out[38], n.destTotal);
  PutI32(&out[40], n.blockOffset);
  Append(out, n.after);
  return out;
}

// A FileEntry and a blank FileNote, as a first block carries them.
inline std::vector<uint8_t> BuildEntryAndNote(const std::string& name, int32_t size, double transferId,
                                              int16_t blocks, int16_t confirms) {
  std::vector<uint8_t> out(128, 0);
  PutF64(&out[0], transferId);
  PutText(&out[8], 12, name);
  PutI16(&out[20], 32);
  PutI32(&out[22], size);
  PutI32(&out[26], 45000);
  PutF32(&out[30], static_cast<float>((14 * 3600 + 30 * 60 + 20) / 86400.0));  // 14:30:20
  PutI16(&out[34], confirms);
  PutI16(&out[36], blocks);
  PutText(&out[64], 59, "");
  return out;
}

}  // namespace melka::tools::test
