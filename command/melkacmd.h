// MELKACMD, the command line for scripts: sends, requests, polls, and the
// list of what is still under way in a network's packet directory, with
// drop and purge. It runs in the directory of "MELKA.CFG", needs no
// terminal and writes plain lines: results to standard output, refusals to
// standard error, each with an exit status of toolkit/runlog.h.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace melka {

// The whole run on the arguments (without the program name).
int CommandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace melka
