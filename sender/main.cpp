// MELKAM, the sender console.
#include "sender/melkam.h"
#include "toolkit/program.h"

namespace {

// Hands the process to RunInteractive together with the program's name, its usage text, the raw
// arguments and MelkamMain as the body to run. The usage text also documents the exit statuses, of
// which MelkamMain returns 0 and 78 (kExitConfig), so a change to either status has to be made in
// both places.
constexpr melka::ProgramAbout kAbout = {
    "MELKAM",
    "Usage: MELKAM [-C DIR]\n"
    "       MELKAM --help | --version\n"
    "\n"
    "The sender console of the MELKA System: choose a network, list up to ten\n"
    "destination systems and name a file to send. The file is cut into blocks\n"
    "of at most 32000 bytes, appended as net-file messages to P398.NET in the\n"
    "network's packet directory, and remembered in the send list MELKATMP.SND\n"
    "until every destination has sent its receipt.\n"
    "\n"
    "Run it on a terminal of at least 80 columns and 25 rows in the directory\n"
    "that holds MELKA.CFG, or give that directory with -C DIR (a terminal made\n"
    "smaller while it runs shows a line saying so until it is large enough\n"
    "again). Any other command-line text makes it end at once.\n"
    "\n"
    "Exit status:\n"
    "   0  normal end\n"
    "   1  standard input or output is no terminal, or the terminal is smaller\n"
    "      than 80 columns and 25 rows (said before anything is drawn)\n"
    "  64  a -C DIR that cannot be entered\n"
    "  78  MELKA.CFG is invalid (missing, or not 256 bytes long); standard\n"
    "      error names it with its full path and what is wrong\n",
};

}  // namespace

// What RunInteractive returns becomes the process's exit status. Statuses 1 and 64 of the usage
// text are not among MelkamMain's return values.
int main(int argc, char** argv) { return melka::RunInteractive(kAbout, argc, argv, melka::MelkamMain); }
