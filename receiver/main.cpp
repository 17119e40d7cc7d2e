// MELKA, the receiver: run on one incoming packet file, named by the first
// word of its command line.
#include "receiver/melka.h"
#include "toolkit/program.h"

int main(int argc, char** argv) { return melka::RunUnattended(argc, argv, melka::MelkaMain); }
