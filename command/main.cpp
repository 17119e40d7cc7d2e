// MELKACMD, the command line for scripts.
#include <iostream>

#include "command/melkacmd.h"

int main(int argc, char** argv) {
  return melka::CommandMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
