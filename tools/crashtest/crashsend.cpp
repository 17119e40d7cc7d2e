// The sending step of the crash test: one send of one file to the listed
// systems, without a person, through the send engine, as the sender's
// dialogue does after its prompts. Kept to this one call so that the send
// engine can move without the harness changing.
//   crashsend <packet dir> <own system> <file> <system,system,...> [scramble]
// Exit status 0 when the engine reports the send as written whole, 1 when it
// reports a failure, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "send/send.h"
#include "toolkit/console.h"
#include "toolkit/memconsole.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6 || (argc == 6 && std::string(argv[5]) != "scramble")) {
    std::fprintf(stderr, "usage: crashsend <packet dir> <own system> <file> <system,system,...> [scramble]\n");
    return 2;
  }
  std::vector<int16_t> destinations;
  for (const char* p = argv[4]; *p;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || n > 32766) {
      std::fprintf(stderr, "crashsend: bad system list \"%s\"\n", argv[4]);
      return 2;
    }
    destinations.push_back(static_cast<int16_t>(n));
    p = *end == ',' ? end + 1 : end;
  }
  static melka::MemoryConsole console;
  melka::InstallConsole(&console);
  melka::Network network;
  network.netName = "CRASHNET";
  network.packetDir = argv[1];
  if (!network.packetDir.empty() && network.packetDir.back() != '/') network.packetDir += '/';
  network.ownSystem = static_cast<int16_t>(std::atoi(argv[2]));
  melka::SendOptions options;
  options.scramble = argc == 6;
  const melka::SendOutcome outcome = melka::SendFile(network, destinations, argv[3], options);
  if (outcome != melka::SendOutcome::kOk) {
    std::fprintf(stderr, "crashsend: send failed (%d)\n", static_cast<int>(outcome));
    return 1;
  }
  return 0;
}
