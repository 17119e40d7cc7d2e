// How a program of the system starts on Linux: "--help" and "--version"
// answered before anything else, its command line as one text (the
// arguments joined by blanks), the console it runs on, and the messages that
// go to standard error once the console is closed. An interactive program
// (sender, configuration program) needs a terminal: when standard input or
// output is none, it ends with a one-line message on standard error and exit
// status 1. The receiver runs on the terminal when standard output is one,
// else on the plain-line console.
#pragma once

#include <string>
#include <vector>

namespace melka {

using ProgramMain = int (*)(const std::string& commandLine);

// What --help and --version print for a program.
struct ProgramAbout {
  const char* name;  // "MELKA"
  const char* help;  // the whole --help text: usage, what it does, exit statuses
};

// The version line: "MELKA (MELKA System) 6".
std::string VersionLine(const char* programName);

std::string CommandLineOf(int argc, char** argv);

// "-C DIR" (also "-CDIR"), given before everything else and as often as
// wanted (each relative to the one before): taken out of args (the program
// name not included) into dirs. False with the problem when a -C lacks its
// directory.
bool TakeDirectoryOptions(std::vector<std::string>& args, std::vector<std::string>& dirs, std::string& problem);
// Enters the directories one after the other, as if the program had been
// started there; false with the directory and why it cannot be entered.
bool EnterDirectories(const std::vector<std::string>& dirs, std::string& problem);

// The program's name as RunInteractive or RunUnattended were given it, or
// SetProgramName ("MELKA" before any); the text must outlive the run.
const char* ProgramName();
void SetProgramName(const char* name);

// Both run the program's body on its console and give its exit status. With
// "--help" or "--version" as the first argument they print the help text or
// the version line to standard output instead and end with 0 (1 when it
// could not be written), before any console is opened. "-C DIR" before the
// rest enters DIR first; a -C without its directory, or one that cannot be
// entered, ends the program with 64 and a line on standard error.
int RunInteractive(const ProgramAbout& about, int argc, char** argv, ProgramMain body);
int RunUnattended(const ProgramAbout& about, int argc, char** argv, ProgramMain body);

// Before RunUnattended: without a terminal, the run writes only the events
// of its log (and its failures) to standard output, not its screen lines.
void QuietWithoutTerminal();

// One line for standard error: written when the program's console has been
// closed (a terminal shows it after the screen is restored), at once when
// no console of RunInteractive or RunUnattended is open.
void SayOnStandardError(const std::string& line);

}  // namespace melka
