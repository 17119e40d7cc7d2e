// MELKAM, the sender console.
#include "sender/melkam.h"
#include "toolkit/program.h"

int main(int argc, char** argv) { return melka::RunInteractive("MELKAM", argc, argv, melka::MelkamMain); }
