// How a program of the system starts on Linux: its command line as one text
// (the arguments joined by blanks), and the console it runs on. An
// interactive program (sender, configuration program) needs a terminal: when
// standard input or output is none, it ends with a one-line message on
// standard error and exit status 1. The receiver runs on the terminal when
// standard output is one, else on the plain-line console.
#pragma once

#include <string>

namespace melka {

using ProgramMain = int (*)(const std::string& commandLine);

std::string CommandLineOf(int argc, char** argv);
int RunInteractive(const char* programName, int argc, char** argv, ProgramMain body);
int RunUnattended(int argc, char** argv, ProgramMain body);

}  // namespace melka
