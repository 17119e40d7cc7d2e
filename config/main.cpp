// MELKACFG, the configuration program.
#include "config/melkacfg.h"
#include "toolkit/program.h"

namespace {

// MelkacfgMain and kPathFields decide what this text promises: the order of the four directories,
// the two that are created, and the early end when a valid file meets other command-line text. A
// change there needs one here.
constexpr melka::ProgramAbout kAbout = {
    "MELKACFG",
    "Usage: MELKACFG [-C DIR]\n"
    "       MELKACFG --help | --version\n"
    "\n"
    "The configuration program of the MELKA System: sets the four directories\n"
    "of MELKA.CFG in the current directory (network data, sysop upload, hold,\n"
    "shareware) and creates the hold and shareware directories. Press C at\n"
    "its menu, then Enter in each field to take what it offers.\n"
    "\n"
    "Run it on a terminal of at least 80 columns and 25 rows (one made smaller\n"
    "while it runs shows a line saying so until it is large enough again) in\n"
    "the directory where MELKAM and MELKA are to run, or give that directory\n"
    "with -C DIR.\n"
    "With a valid MELKA.CFG any other command-line text makes it end at once.\n"
    "\n"
    "Exit status:\n"
    "   0  normal end (also when MELKA.CFG was invalid: it offers its defaults)\n"
    "   1  standard input or output is no terminal, or the terminal is smaller\n"
    "      than 80 columns and 25 rows (said before anything is drawn)\n"
    "  64  a -C DIR that cannot be entered\n",
};

}  // namespace

// MelkacfgMain returns 0 on both of its ways out, so statuses 1 and 64 of the help text have to
// come from RunInteractive.
int main(int argc, char** argv) { return melka::RunInteractive(kAbout, argc, argv, melka::MelkacfgMain); }
