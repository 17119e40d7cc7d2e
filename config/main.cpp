#include "config/melkacfg.h"
#include "toolkit/program.h"

int main(int argc, char** argv) { return melka::RunInteractive("MELKACFG", argc, argv, melka::MelkacfgMain); }
