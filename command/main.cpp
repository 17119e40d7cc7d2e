// MELKACMD, the command line for scripts.
#include <iostream>

#include "command/melkacmd.h"
#include "toolkit/signals.h"

int main(int argc, char** argv) {
  // A signal before a send writes ends the run at once; one during it waits
  // for the commit, and the run still reports the send and ends with 0.
  melka::EndOnSignals("MELKACMD");
  return melka::CommandMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
