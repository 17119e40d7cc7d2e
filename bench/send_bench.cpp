// The sender's sending step without a person, for the benchmarks: sends one
// file on a network whose PacketDir is the given directory, to one system,
// with the in-memory console installed, and prints the seconds it took.
//   bench_send <packet dir> <file path>
#include <chrono>
#include <cstdio>
#include <string>

#include "send/send.h"
#include "toolkit/console.h"
#include "toolkit/memconsole.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_send <packet dir> <file>\n");
    return 2;
  }
  static melka::MemoryConsole console;
  melka::InstallConsole(&console);
  melka::Network network;
  network.netName = "BENCHNET";
  network.packetDir = argv[1];
  if (!network.packetDir.empty() && network.packetDir.back() != '/') network.packetDir += '/';
  network.ownSystem = 1;
  const auto start = std::chrono::steady_clock::now();
  const melka::SendOutcome outcome = melka::SendFile(network, {2}, argv[2], {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (outcome != melka::SendOutcome::kOk) {
    std::fprintf(stderr, "bench_send: send failed (%d)\n", static_cast<int>(outcome));
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
