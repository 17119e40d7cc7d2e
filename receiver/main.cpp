// MELKA, the receiver: run on one incoming packet file, named by the first
// word of its command line.
#include <cstring>
#include <vector>

#include "receiver/melka.h"
#include "toolkit/program.h"

namespace {

// Name and help text handed to RunUnattended. The text restates in plain words what the code
// decides elsewhere: MelkaMain starts from kDefaultAskAfterDays where the text says 3 days,
// TakeOptions reads --ask-after and the two options about keys, and EndRun returns the exit
// statuses. A change to one of these needs the same change here, or the help misleads.
constexpr melka::ProgramAbout kAbout = {
    "MELKA",
    "Usage: MELKA [-C DIR] [--quiet] [--ask-after DAYS] PACKET\n"
    "       MELKA [-C DIR] [--quiet] [--ask-after DAYS] PACKET .N\n"
    "       MELKA [-C DIR] [--quiet] [--ask-after DAYS] --retry .N\n"
    "       MELKA --help | --version\n"
    "\n"
    "The receiver of the MELKA System: walks the incoming network packet file\n"
    "PACKET message by message, rebuilds the files that its net-file messages\n"
    "carry in the hold directory, moves finished files to the sysop's upload\n"
    "directory, sends receipts, counts receipts down in the send list and\n"
    "answers polls. Messages of other programs in the packet are passed over.\n"
    "It never waits for a key; without a terminal it writes its screen lines\n"
    "(with the log's line of each file received: where it is) as plain lines\n"
    "to standard output; with --quiet, only the lines of its logs.\n"
    "\n"
    "Blocks lost on the way are repaired: at the end of a run MELKA asks the\n"
    "sender of each incoming transfer that has had no new block for DAYS days\n"
    "(--ask-after, default 3; 0 never) for exactly the missing blocks, and it\n"
    "answers such asks from other systems by sending those blocks again.\n"
    "\n"
    "Every net-file message from a system whose key is known (MELKAKEY.DAT,\n"
    "MELKACMD key) must be signed by that key, else it is refused. A key a\n"
    "system announces is kept as offered until MELKACMD key accept takes it;\n"
    "a new key announced signed by the system's known key takes its place.\n"
    "  --trust-first-key  take an announced key at once when no key of that\n"
    "                     system is known yet\n"
    "  --signed-only      refuse also the net-file messages of systems whose\n"
    "                     key is not known (a key announcement aside)\n"
    "These two may stand anywhere on the command line.\n"
    "\n"
    "Run it in the directory that holds MELKA.CFG, or give that directory\n"
    "with -C DIR (the packet's path is then taken from DIR). Its own files lie\n"
    "in the packet's directory: P398.NET, MELKATMP.REC, MELKATMP.SND,\n"
    "POLLDATA.MLK, MELKA.LOG (the events, with the start and end of the runs\n"
    "that had one or failed) and MELKA.RUN (every run, a line per block).\n"
    "The packet itself is only read. The path is taken in upper case and\n"
    "found in any case; \\ and / both separate directories.\n"
    "\n"
    "PACKET .N is how the host's network software runs it, once per message\n"
    "it appends to TEMP398.NET: N is the network's place (from 0) in the host's\n"
    "network list (networks.json where it is valid, else NETWORKS.DAT), which\n"
    "gives the packet directory and this system's number;\n"
    "the packet is the file of that directory named by the last part of\n"
    "PACKET. It is first renamed to MELKAIN.<number> there (the receiver's\n"
    "custody) and walked there, up to its last whole message; a message still\n"
    "being written is walked by the next run. MELKA --retry .N (from cron)\n"
    "takes TEMP398.NET when it is there and walks what waits in custody, as\n"
    "after a run that ended with 75 or stopped.\n"
    "\n"
    "Exit status:\n"
    "   0  the packet was walked to its end and everything in it was handled\n"
    "  64  no packet named (nothing is shown), or .N names no network of\n"
    "      this packet format, or the network list is missing, or a -C DIR\n"
    "      that cannot be entered; or the packet lies outside the packet\n"
    "      directory of every network of the list\n"
    "  65  the packet was walked, but something in it was damaged or refused\n"
    "      as unsafe; MELKA.LOG says which\n"
    "  66  the packet is missing, unreadable or not a regular file\n"
    "  70  an internal fault (a lock that would wait for one this run holds):\n"
    "      a message says which; running it again would not help\n"
    "  75  a read or write failed (disk full, an I/O error, a list that could\n"
    "      not be locked, a network list that is there but cannot be read):\n"
    "      run the same packet again later; nothing is counted twice\n"
    "  78  MELKA.CFG is invalid (missing, or not 256 bytes long); standard\n"
    "      error names it with its full path and what is wrong\n"
    "Runs that end with 64, 66 or 78 write no file (a missing MELKA.CFG is\n"
    "still created empty).\n",
};

}  // namespace

// Builds a second argument list without --quiet and runs MelkaMain through it. The word has to go
// because the code behind takes words by their place: TakeOptions would leave it among the words
// it passes on, PacketPathOf would take it for the packet when it stands first, and ParseHostCall,
// which wants .N as the last word, would find no network in "--retry .0 --quiet".
int main(int argc, char** argv) {
  // --quiet, wherever it stands, is taken out before the packet's path.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The program's name in argv[0] is kept whatever it is, so that the list keeps the form of
    // main's own. The match is exact: --QUIET stays in the list as an ordinary word.
    if (i > 0 && std::strcmp(argv[i], "--quiet") == 0) {
      melka::QuietWithoutTerminal();
    } else {
      // Copies the pointer, not the text: the words still lie in argv, which lasts as long as the
      // program runs.
      args.push_back(argv[i]);
    }
  }
  // Ends the list with a null pointer, as argv[argc] does. It has to come after the loop, and the
  // count passed below leaves it out.
  args.push_back(nullptr);
  // For "MELKA --quiet IN.PKT" args holds MELKA, IN.PKT and the null, so a size of 3 gives a count
  // of 2. The array belongs to args and stays valid until RunUnattended returns; the result
  // becomes the exit status of the process.
  return melka::RunUnattended(kAbout, static_cast<int>(args.size()) - 1, args.data(), melka::MelkaMain);
}
