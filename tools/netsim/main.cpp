// netsim: a stand-in for the host BBS's network mail software. It makes a
// network of systems, each with its own directory tree and host files, and
// carries the mail between them, running the receiver MELKA on every packet
// that reaches a system.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/product.h"
#include "toolkit/program.h"
#include "tools/netsim/carry.h"
#include "tools/netsim/network.h"

namespace fs = std::filesystem;
using namespace melka::tools;

namespace {

// Printed to standard output for --help with status 0, and by Usage to standard error after the
// problem, with status 1. The defaults quoted in it (TRAVONET, HANDNET, 10 rounds) are plain text
// here and are set separately by the initial values in main, so a change to one must be made in
// the other too.
constexpr const char* kUsage =
    "usage: netsim create DIR --systems 1,2,3 [--name NET]\n"
    "                         [--names \"A BBS,B BBS,C BBS\"]\n"
    "                         [--list both|json|dat] [--no-final-slash]\n"
    "       netsim carry DIR [--melka PATH] [--older-host] [--rounds N]\n"
    "                        [--timeout SECONDS] [--lose BLOCK[@SYSTEM],...]\n"
    "       netsim join DIR --system N --dir SYSTEM-DIR --packets PACKET-DIR\n"
    "                       [--name NAME] [--network NET]\n"
    "       netsim show DIR\n"
    "       netsim --help | --version\n"
    "\n"
    "create  makes a network in DIR: one tree SYS<n> per system with MELKA.CFG,\n"
    "        the host's network list DATA/networks.json with DATA/networks.dat\n"
    "        beside it (its directory cut past 68 characters, as the host cuts it;\n"
    "        --list json: networks.json alone, as a host set up anew; --list dat:\n"
    "        networks.dat alone, as an older host, a directory too long for it\n"
    "        written as NET\\; --no-final-slash: the directory written without\n"
    "        its final /, as a hand-edited list may have it, so that the host's\n"
    "        file is SYS<n>/NETtemp398.net), and the packet directory NET/\n"
    "        holding bbsdata.ind, bbsdata.net (the host's files, as the host\n"
    "        writes them: lower-case\n"
    "        names, NUL-padded texts), an empty outbound P398.NET and eprogs.net,\n"
    "        whose line \"PROGRAM 398 398\" names melka-host.sh beside netsim (MELKA\n"
    "        when it is not there) as the program for this system's messages.\n"
    "        --name is the network's name\n"
    "        (default TRAVONET, at most 15 characters); --names gives the systems'\n"
    "        names in order (default ALPHA BBS, BETA BBS, ...), at most 39\n"
    "        characters each.\n"
    "carry   carries the mail as the host does: every system's outbound p*.net\n"
    "        (in any case, in name order) is taken (locked, read to its end,\n"
    "        unlocked, closed) and removed, and its messages delivered to the\n"
    "        systems they address. Each net-file message is appended to\n"
    "        TEMP398.NET in the packet directory there, and the program that\n"
    "        eprogs.net (lower case: the host reads no other) names for it\n"
    "        is run at once through the shell in that system's directory, as\n"
    "        \"PROGRAM <packet directory>TEMP398.NET .N\" (N the network's record in\n"
    "        NETWORKS.DAT), once per message; the file is left to it. --melka runs\n"
    "        PATH instead of what eprogs.net names. --older-host works as older\n"
    "        hosts do: a round's messages for a system gathered, one run, the file\n"
    "        removed after it. Each message (or gathered file) is kept as\n"
    "        NETSIM/IN0001.PKT, ... there, with what each run wrote in\n"
    "        NETSIM/RUNS.TXT, and notices go to the sysop's MAILBOX.TXT. Rounds\n"
    "        repeat until no mail is left (at most --rounds, default 10). Mail that\n"
    "        cannot be delivered is kept in DIR/DEADLETTER.NET, with the reason in\n"
    "        DIR/DEADLETTER.TXT.\n"
    "        --lose loses the first copy of each block named (of any transfer;\n"
    "        for SYSTEM only, or for every system), as a lossy network would; a\n"
    "        later copy (a repair) arrives.\n"
    "join    adds a system whose directories were made by hand: SYSTEM-DIR holds its\n"
    "        MELKA.CFG (the receiver runs there), PACKET-DIR is its packet directory\n"
    "        (the one its NETWORKS.DAT names; the host files must be there already).\n"
    "        The joined system is added to every other system's BBSDATA.IND and\n"
    "        BBSDATA.NET, and the others to its own, so that they can send to it.\n"
    "        carry then takes that system's P398.NET from PACKET-DIR, delivers its\n"
    "        messages to the systems they address, and runs MELKA in SYSTEM-DIR on\n"
    "        the packet in PACKET-DIR; SYSTEM-DIR/NETSIM/ and SYSTEM-DIR/MAILBOX.TXT\n"
    "        are as for the demo systems. --name is the system's name (default\n"
    "        SYSTEM N); --network the network's name when DIR holds no network yet\n"
    "        (default HANDNET).\n"
    "show    lists on every system the received files (in the sysop upload directory\n"
    "        that its MELKA.CFG names), the send and hold lists and the mail waiting\n"
    "        to go out (in its packet directory), and the notices in its\n"
    "        MAILBOX.TXT.\n"
    "\n"
    "Exit status: 0 done; 1 usage or setup error; 2 mail kept as dead letters, a\n"
    "MELKA run that failed, or mail still waiting after the last round.\n";

// Indexed by a system's position in the parsed --systems list, not by its number: the second
// system is BETA BBS whether it is numbered 2 or 40. The list holds ten names; main makes up a
// name from the number for systems beyond it.
const char* const kDefaultNames[] = {"ALPHA BBS", "BETA BBS",  "GAMMA BBS", "DELTA BBS", "EPSILON BBS",
                                     "ZETA BBS",  "ETA BBS",   "THETA BBS", "IOTA BBS",  "KAPPA BBS"};

// Returns the exit status 1 itself, so that main can report a problem and leave in one statement,
// "return Usage(...)".
int Usage(const std::string& problem) {
  std::cerr << "netsim: " << problem << "\n\n" << kUsage;
  return 1;
}

// Follows the link that Linux keeps to the running executable, so the result depends neither on
// the current directory nor on how netsim was called. When the link cannot be read, the answer is
// ".", the current directory.
std::string OwnDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

// True only when the whole text is a number from low to high. stoi throws on text without digits
// and on numbers too large for int, and both end as false. value is written before the range is
// checked, so after false it may hold a number out of range; callers must not use it then.
bool ToInt(const std::string& text, int low, int high, int& value) {
  try {
    size_t used = 0;
    value = std::stoi(text, &used);
    // stoi stops quietly at the first character that is no digit: for "10x" used is 2 but the size
    // is 3, so the text is refused instead of being read as 10.
    return used == text.size() && value >= low && value <= high;
  } catch (...) {
    return false;
  }
}

// "7,13@2": blocks 7 (for every system) and 13 (for system 2).
bool ParseLose(const std::string& text, std::vector<LostBlock>& lose) {
  size_t at = 0;
  // The test is <= so that an empty item at the end is still looked at: "7," comes round once more
  // with at == 2, the item is empty, ToInt refuses it and the whole list fails. An empty text
  // fails in the same way.
  while (at <= text.size()) {
    // Without a further comma find gives npos, which min turns into the text's end. For "7,13@2"
    // (6 characters) comma is 1, then 6; at then becomes 7 and the loop ends.
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const size_t sign = item.find('@');
    LostBlock l;
    // Without an "@" sign is npos, and substr(0, npos) is the whole item.
    if (!ToInt(item.substr(0, sign), 1, 32767, l.block)) return false;
    // The npos test must come first: npos + 1 wraps to 0, and the block number would be read again
    // as the system. Without "@" l.system stays 0, which stands for any system.
    if (sign != std::string::npos && !ToInt(item.substr(sign + 1), 1, 32767, l.system)) return false;
    lose.push_back(l);
    at = comma + 1;
  }
  return !lose.empty();
}

}  // namespace

// Options are parsed for all commands in one loop, then create and join do their work and return,
// while carry and show go on to load the network. Status 1 is a usage or setup error; 2 comes only
// from a carry that ran but left something undone.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Looks through all arguments before any is interpreted, so --help works without a command or
  // directory, and wins even where it stands as another option's value.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << melka::VersionLine("netsim") << "\n" << melka::TitleLine() << "\n";
      return 0;
    }
  }
  if (args.size() < 2) return Usage(args.empty() ? "no command given" : "no directory given");
  const std::string command = args[0], dir = args[1];
  std::string systemsText, name = "TRAVONET", namesText, melka, joinSystem, joinDir, joinPackets, joinName,
      joinNetwork = "HANDNET";
  int rounds = 10, timeout = 300;
  std::vector<LostBlock> lose;
  bool olderHost = false;
  HostListForm form;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The two options without a value are handled before the check for a following argument; after
    // it they would swallow the next option, or be refused at the end of the line.
    if (a == "--older-host" && command == "carry") {
      olderHost = true;
      continue;
    }
    if (a == "--no-final-slash" && command == "create") {
      form.finalSlash = false;
      continue;
    }
    if (i + 1 >= args.size()) return Usage("option " + a + " needs a value");
    // Steps i past the value, which is taken as it stands even if it starts with "--".
    const std::string& v = args[++i];
    // Each option is tested together with its command, so one that belongs to another command
    // falls through to the "unknown option" error at the end. --name is accepted by two commands
    // and fills a different variable for each.
    if (a == "--systems" && command == "create") systemsText = v;
    else if (a == "--name" && command == "create") name = v;
    else if (a == "--names" && command == "create") namesText = v;
    else if (a == "--list" && command == "create") {
      if (v != "both" && v != "json" && v != "dat") return Usage("--list needs both, json or dat");
      // Each form is written unless the other alone was asked for: "both" sets both flags, "json"
      // clears dat and "dat" clears json.
      form.json = v != "dat";
      form.dat = v != "json";
    }
    else if (a == "--melka" && command == "carry") melka = v;
    else if (a == "--lose" && command == "carry") {
      // ParseLose appends, so several --lose options add up.
      if (!ParseLose(v, lose)) return Usage("--lose needs blocks as BLOCK or BLOCK@SYSTEM, separated by commas");
    }
    else if (a == "--system" && command == "join") joinSystem = v;
    else if (a == "--dir" && command == "join") joinDir = v;
    else if (a == "--packets" && command == "join") joinPackets = v;
    else if (a == "--name" && command == "join") joinName = v;
    else if (a == "--network" && command == "join") joinNetwork = v;
    else if (a == "--rounds" && command == "carry") {
      if (!ToInt(v, 1, 1000, rounds)) return Usage("--rounds needs a number from 1 to 1000");
    } else if (a == "--timeout" && command == "carry") {
      if (!ToInt(v, 1, 86400, timeout)) return Usage("--timeout needs a number of seconds from 1 to 86400");
    } else
      return Usage("unknown option " + a + " for " + command);
  }

  std::string error;
  if (command == "create") {
    std::vector<int> numbers;
    if (systemsText.empty()) return Usage("create needs --systems, for example --systems 1,2,3");
    if (!ParseSystemList(systemsText, numbers, error)) return Usage(error);
    std::vector<std::string> names;
    std::stringstream in(namesText);
    // An empty text yields no names at all, "A,,B" yields three with an empty one in the middle,
    // and "A,B," yields two, since getline gives nothing after a final comma.
    for (std::string n; std::getline(in, n, ',');) names.push_back(n);
    if (!namesText.empty() && names.size() != numbers.size()) return Usage("--names must give one name per system");
    std::vector<NetSystem> systems;
    for (size_t i = 0; i < numbers.size(); ++i) {
      // Once --names is given the check above guarantees a name for each system, so the default
      // names apply only when it was left out.
      std::string n = i < names.size() ? names[i]
                      : i < std::size(kDefaultNames) ? kDefaultNames[i]
                                                     : "SYSTEM " + std::to_string(numbers[i]) + " BBS";
      systems.push_back({numbers[i], n, "", ""});
    }
    // The program eprogs.net names: the wrapper beside netsim, else MELKA.
    const std::string wrapper = OwnDirectory() + "/melka-host.sh";
    // The wrapper is chosen only if it may be executed. MELKA is not tested, so a network can be
    // created before the receiver is there.
    const std::string program = access(wrapper.c_str(), X_OK) == 0 ? wrapper : OwnDirectory() + "/MELKA";
    // The fields of an eprogs.net line are separated by blanks, so a blank in the path would split
    // it. This is only a warning: the network is still created, and carry --melka puts another
    // program in place of the one named.
    if (program.find_first_of(" \t") != std::string::npos)
      std::cerr << "netsim: " << program << " holds a blank, which eprogs.net cannot hold; carry it with --melka\n";
    if (!CreateNetwork(dir, name, systems, error, program, form)) {
      std::cerr << "netsim: " << error << "\n";
      return 1;
    }
    // Read back from the directory with the loader that carry and show use, so the lines printed
    // come from the stored network and not from the arguments.
    Network net;
    LoadNetwork(dir, net, error);
    std::cout << "network " << net.name << " created in " << net.dir << "\n";
    for (const NetSystem& s : net.systems)
      std::cout << "  system " << s.number << " \"" << s.name << "\": " << net.SystemDir(s.number) << "\n";
    return 0;
  }

  if (command == "join") {
    NetSystem s;
    // A missing --system leaves the text empty, which ToInt refuses, so this also covers the
    // option not being given.
    if (!ToInt(joinSystem, 1, 32766, s.number)) return Usage("join needs --system N, a number from 1 to 32766");
    if (joinDir.empty() || joinPackets.empty()) return Usage("join needs --dir SYSTEM-DIR and --packets PACKET-DIR");
    s.name = joinName.empty() ? "SYSTEM " + std::to_string(s.number) : joinName;
    s.placedDir = joinDir;
    s.placedPacketDir = joinPackets;
    if (!JoinNetwork(dir, joinNetwork, s, error)) {
      std::cerr << "netsim: " << error << "\n";
      return 1;
    }
    std::cout << "system " << s.number << " \"" << s.name << "\" joined the network in " << dir << "\n";
    return 0;
  }

  Network net;
  // Tested before loading, so that a mistyped command is reported as such and not as a problem
  // with the directory.
  if (command != "carry" && command != "show") return Usage("unknown command " + command);
  if (!LoadNetwork(dir, net, error)) {
    std::cerr << "netsim: " << error << "\n";
    return 1;
  }
  if (command == "show") {
    ShowNetwork(net, std::cout);
    return 0;
  }
  CarryOptions options;
  options.melka = melka;
  options.olderHost = olderHost;
  options.maxRounds = rounds;
  options.lose = lose;
  options.timeoutSeconds = timeout;
  // Tested before any mail moves, because Carry removes outbound packet files once it has read
  // them. Only a program given with --melka is tested here; those named in the systems' eprogs.net
  // are not.
  if (!melka.empty() && access(options.melka.c_str(), X_OK) != 0) {
    std::cerr << "netsim: the receiver " << options.melka << " is not there or cannot be run; build it or name it with --melka\n";
    return 1;
  }
  const CarryResult r = Carry(net, options, std::cout, std::cerr);
  // delivered counts copies, so one message addressed to three systems counts as 3. The parts that
  // follow are added only when their count is not zero.
  std::cout << "carried " << r.delivered << " message" << (r.delivered == 1 ? "" : "s") << " in " << r.rounds
            << " round" << (r.rounds == 1 ? "" : "s");
  if (r.lost) std::cout << ", " << r.lost << " block" << (r.lost == 1 ? "" : "s") << " lost on purpose";
  if (r.passedOver) std::cout << ", " << r.passedOver << " marked deleted passed over";
  if (r.deadLetters) std::cout << ", " << r.deadLetters << " kept as dead letters (see " << net.DeadLetterLog() << ")";
  if (r.failedRuns) std::cout << ", " << r.failedRuns << " MELKA runs failed";
  std::cout << "\n";
  // Blocks lost through --lose and messages marked deleted do not affect the status, since both
  // are expected outcomes. mailLeft shows only here, not in the summary line above.
  return r.deadLetters || r.failedRuns || r.mailLeft ? 2 : 0;
}
