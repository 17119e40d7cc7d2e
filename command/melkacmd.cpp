/*
 * Carries out one MELKACMD command from its words to an exit status. CommandMain builds a Run and
 * calls its Main, which checks the command line, then MELKA.CFG, then the network list, and picks
 * the network the command works on. Only then does it undo a half-done send, open the network's
 * log, install the signer where messages go out, and hand over to one method per command. Those
 * methods share the remaining arguments, the options and the network as fields. Results go to one
 * stream and problems to the other, and a status of 0 is given only once the files written are
 * flushed to disk.
 */
#include "command/melkacmd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "command/doctor.h"
#include "keys/announce.h"
#include "keys/keystore.h"
#include "keys/signer.h"
#include "store/arrivals.h"
#include "formats/configrecord.h"
#include "store/holdlist.h"
#include "store/hostprograms.h"
#include "formats/netformat.h"
#include "store/failedruns.h"
#include "store/history.h"
#include "store/nextask.h"
#include "store/netlist.h"
#include "store/outbox.h"
#include "store/pending.h"
#include "store/repairlists.h"
#include "store/transferid.h"
#include "formats/requests.h"
#include "store/answeredrequests.h"
#include "send/outcometext.h"
#include "send/send.h"
#include "store/journalfile.h"
#include "store/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/written.h"
#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"
#include "toolkit/signals.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// Scripts depend on this text as a contract: the columns must agree with SendLine and
// IncomingLine, the JSON members with ListJson and HistoryJson, and the statuses with what the
// methods below return. A change in one of them needs the same change here.
constexpr const char* kHelp =
    "Usage: MELKACMD [-C DIR] COMMAND NETWORK ARGUMENTS...\n"
    "\n"
    "Runs in the directory that holds MELKA.CFG (or in DIR, with -C DIR, as if\n"
    "started there); needs no terminal. NETWORK is a network of the host's\n"
    "network list (networks.json in the network data directory, else\n"
    "NETWORKS.DAT there), by its name or by its letter (a for the first, as\n"
    "MELKAM lists them).\n"
    "SYSTEM is a system number or a system's name (a whole name, or a part of\n"
    "exactly one name), checked as MELKAM checks a destination.\n"
    "\n"
    "  send [--scramble] [--dry-run] NETWORK FILE SYSTEM...\n"
    "        sends FILE to 1 to 10 systems, as the [S] dialogue of MELKAM does: the\n"
    "        send list entry, the blocks handed to the host in a P398-NNNNNN.NET\n"
    "        of their own and the same refusals; the\n"
    "        send is logged in MELKA.LOG with its transfer KEY. --dry-run checks\n"
    "        the network, the systems and the file as a send does and writes\n"
    "        nothing.\n"
    "  request NETWORK SYSTEM NAME\n"
    "        asks SYSTEM for the file NAME (at most 12 characters) of its shareware\n"
    "        directory; it comes back as an ordinary send, or a notice says why not\n"
    "        (MELKA logs it here as \"Request For 'NAME' Refused By @N: REASON\").\n"
    "  poll NETWORK SYSTEM\n"
    "        sends a poll request; the poll return is logged in POLLDATA.MLK.\n"
    "  list [--json] NETWORK\n"
    "        one line per file still waiting for receipts and per file still\n"
    "        arriving, in columns separated by blanks:\n"
    "          send KEY FILE SIZE NETWORK SENT-DATE SENT-TIME AGE-DAYS DESTINATIONS\n"
    "            DESTINATIONS: each system, with * when it has confirmed (*P: and\n"
    "            its receipt proved the file by its hash), ! when a receipt said it\n"
    "            arrived damaged, ?N@DATE_TIME when N blocks were sent again at its\n"
    "            ask; for a send list entry of an older sender \"left=N\", the\n"
    "            receipts still due\n"
    "          incoming KEY FILE FROM ARRIVED/BLOCKS SIZE FIRST-DATE FIRST-TIME\n"
    "            LAST-DATE LAST-TIME (\"-\" for what is not known), then\n"
    "            \"waiting-for-block-1\" while only later blocks have come, and\n"
    "            \"asked=N@DATE_TIME\" once N missing blocks were asked for, and,\n"
    "            last, when MELKA asks on its own: \"asks for N missing blocks on\n"
    "            DATE\" (--ask-after DAYS of the wrapper's options, MELKA_OPTIONS\n"
    "            or MELKA.OPT, default 3, after the last block or ask; \"at the\n"
    "            next run\" once that day has passed); before it \"signed=FINGERPRINT\"\n"
    "            when the sending system's key is known and the blocks are signed by it\n"
    "        KEY names the entry for drop: the transferId (16 hex digits), \"-\"\n"
    "        and the sending system (this system for a send). Then one line per\n"
    "        file that still holds messages for the host to take (P398-NNNNNN.NET,\n"
    "        an old P398.NET), in the order it takes them:\n"
    "          host FILE MESSAGES DELETED BYTES\n"
    "        Then one line per\n"
    "        receiver run that ended with 65, 70 or 75 since the sysop last looked\n"
    "        (here or in MELKAM's [L]), from MELKA.LOG:\n"
    "          failed DATE TIME STATUS PID TEXT\n"
    "            TEXT: the run's last line before its end, as MELKA.LOG gives it\n"
    "        --json gives the send and incoming entries as one JSON document:\n"
    "        {\"network\", \"sends\": [{\"key\",\n"
    "        \"file\", \"size\", \"network\", \"sent\", \"ageDays\", \"destinations\":\n"
    "        [{\"system\", \"confirmed\", \"proved\", \"damaged\", \"resentBlocks\",\n"
    "        \"resentAt\"}], \"receiptsLeft\"}], \"incoming\": [{\"key\", \"file\",\n"
    "        \"from\", \"blocksArrived\", \"blocks\", \"size\", \"firstBlock\",\n"
    "        \"lastBlock\", \"waitingForBlock1\", \"askedBlocks\", \"askedAt\",\n"
    "        \"nextAskOn\", \"nextAskBlocks\"}], \"waitingForHost\": [{\"file\",\n"
    "        \"messages\", \"deleted\", \"bytes\"}], \"failed\": [{\"when\", \"status\",\n"
    "        \"pid\", \"start\", \"text\"}]}, null for what is not known.\n"
    "  history [--since DAYS] [--json] NETWORK\n"
    "        the events of the network's MELKA.LOG (and the older MELKA.LO1),\n"
    "        oldest first, one line each: DATE TIME KIND TEXT, KIND one of sent,\n"
    "        received (TEXT says where the file is), receipt, confirmed (by all\n"
    "        destinations) and failed (a receiver run that ended with 65, 70 or\n"
    "        75: \"status N: \" and its last line). --since DAYS: those of the\n"
    "        last DAYS days. --json: {\"network\", \"events\": [{\"when\", \"kind\",\n"
    "        \"program\", \"pid\", \"file\", \"key\", \"path\", \"systems\", \"text\"},\n"
    "        with \"status\", \"started\", \"start\" for a failed run]}.\n"
    "  ask NETWORK KEY\n"
    "        asks the system that sends the incoming transfer KEY for the blocks\n"
    "        that have not arrived (MELKA asks on its own after --ask-after DAYS).\n"
    "  drop NETWORK send|incoming KEY\n"
    "        removes a send list entry, or an incoming transfer with its hold file.\n"
    "        A dropped send's blocks still waiting for the host (in P398-NNNNNN.NET\n"
    "        files and an old P398.NET) are marked deleted there (message kind\n"
    "        65535), each file under the lock the host takes while it reads it,\n"
    "        so that the host sends them nowhere; the drop says how many it took\n"
    "        back (a file the host has read is gone: at most the rest had gone).\n"
    "  purge NETWORK --older-than DAYS\n"
    "        drops every incoming transfer whose last block came DAYS or more days ago.\n"
    "  purge NETWORK --sends --older-than DAYS\n"
    "        drops every send sent DAYS or more days ago and still not confirmed by\n"
    "        all its destinations (AGE-DAYS of list), taking its blocks back as drop does.\n"
    "  setup-host [--wrapper PATH] [--dry-run] NETWORK\n"
    "        writes this system's line in the network's eprogs.net (the one file of\n"
    "        programs the host reads, in lower case): the wrapper's whole path (by\n"
    "        default melka-host.sh beside MELKACMD), then \"398 398\", in place of\n"
    "        the line that took appNumber 398, else after the other lines, which\n"
    "        stay as they are. The file is replaced whole, keeping its mode and\n"
    "        owner. It warns of an EPROGS.NET in another case (the host does not\n"
    "        read it) and of a wrapper that is not executable. --dry-run shows the\n"
    "        line and writes nothing.\n"
    "  doctor\n"
    "        checks the whole set-up, one line for each thing (\"ok: ...\" or\n"
    "        \"needs you: WHAT - FIX\"): MELKA.CFG and its directories (there,\n"
    "        writable, ending with \\, the space left for received files), the\n"
    "        host's network list and this system's networks and number in it,\n"
    "        each network's eprogs.net (a line for 398 naming an executable\n"
    "        wrapper; an EPROGS.NET in another case), the wrapper's options,\n"
    "        journals left by a run that stopped, failed runs not yet seen and\n"
    "        sends waiting for receipts longer than 3 days. It writes nothing and\n"
    "        ends with 0 when all is well, 1 when something needs the sysop (a\n"
    "        missing or invalid MELKA.CFG too).\n"
    "  key show\n"
    "        prints this system's public key (64 hex digits) and its fingerprint,\n"
    "        for the sysop to give the sysops of the other systems; the key pair\n"
    "        is made on first use (MELKA.KEY, readable by its owner only).\n"
    "  key add NETWORK SYSTEM KEY\n"
    "        records the public key (64 hex digits) of SYSTEM: from then on every\n"
    "        net-file message to it is signed and every one from it must be.\n"
    "  key list NETWORK\n"
    "        one line per key of the network: key SYSTEM known|offered FINGERPRINT KEY\n"
    "  key remove NETWORK SYSTEM\n"
    "        forgets the system's keys, known and offered.\n"
    "  key accept NETWORK SYSTEM\n"
    "        takes the key the system announced (offered) as its known key.\n"
    "  key announce NETWORK SYSTEM\n"
    "        sends this system's public key to SYSTEM, whose MELKA keeps it as\n"
    "        offered until its sysop accepts it (or takes it at once with\n"
    "        --trust-first-key when it knows no key of this system yet).\n"
    "  key new\n"
    "        makes a new key pair for this system and announces its public key,\n"
    "        signed by the old key, to every system of every network whose key\n"
    "        is known (their MELKA takes it at once: the old key vouches for\n"
    "        it); then the new key takes the old one's place. The new key waits\n"
    "        in MELKA.NEW until then: a run that stopped is finished by running\n"
    "        it again.\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 doctor found something that needs the sysop; 64 a\n"
    "wrong command line (or a -C DIR that cannot be entered); 65 refused (no\n"
    "such network or system, a name that cannot travel, nothing to drop); 66 the\n"
    "file to send is missing or unreadable; 70 an internal fault (a lock that\n"
    "would wait for one this program holds; a message says which); 75 a file\n"
    "could not be written or read (nothing is left half-done: run it again\n"
    "later); 78 MELKA.CFG invalid (standard error\n"
    "names it with its full path and what is wrong).\n"
    "A signal (SIGINT, SIGTERM, SIGHUP) before a send writes ends MELKACMD at once\n"
    "with 128 + the signal (130 for SIGINT) and nothing written; one that comes\n"
    "while the send writes waits until the send is whole, and MELKACMD still\n"
    "prints and logs the send and ends with 0.\n";

struct Failure {
  int status;
  std::string text;
};

// One object serves one command line. The options are fields that start at their defaults and are
// not set back, so a second call of Main on the same object would inherit the first call's
// options.
class Run {
 public:
  // Both streams are kept by reference and must outlive the object.
  Run(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Steps run from cheapest to most binding: words, configuration, network list, recovery, log,
  // signer, command. Each stage needs the one before it, since the log lies in the packet
  // directory, which is known only once the network is picked.
  int Main(const std::vector<std::string>& args) {
    // The two options are looked for among all the words, so "send --help" prints the help and
    // sends nothing. This comes before any file is read, so they work without a MELKA.CFG.
    for (const std::string& a : args) {
      if (a == "--help") {
        out_ << kHelp;
        return kExitOk;
      }
      if (a == "--version") {
        out_ << "MELKACMD" << NumText(kVersion) << " (" << TitleLine() << ")\n";
        return kExitOk;
      }
    }
    // From here on args_ loses its leading words as they are understood: the command, then the key
    // subcommand, the options and the network. The command's method sees only what is left, so its
    // args_[0] is the first word after the network.
    if (args.empty()) return Usage("no command given");
    args_ = args;
    command_ = args_[0];
    args_.erase(args_.begin());
    // An unknown command must be stopped here, because Dispatch takes whatever it does not
    // recognise for purge. A new command has to be added both here and there.
    if (command_ != "send" && command_ != "request" && command_ != "poll" && command_ != "list" &&
        command_ != "drop" && command_ != "purge" && command_ != "ask" && command_ != "setup-host" &&
        command_ != "doctor" && command_ != "history" && command_ != "key")
      return Usage("unknown command \"" + command_ + "\"");
    // The check of the whole set-up needs no network and writes nothing.
    if (command_ == "doctor") return args_.empty() ? RunDoctor(out_) : Usage("doctor takes no arguments");
    // The key command has a second word of its own. "key show" and "key new" concern the system
    // and not one network, so they end here and load the configuration themselves; the other
    // subcommands go on along the common path.
    if (command_ == "key") {
      if (args_.empty() || (args_[0] != "show" && args_[0] != "add" && args_[0] != "list" && args_[0] != "remove" &&
                            args_[0] != "accept" && args_[0] != "announce" && args_[0] != "new"))
        return Usage("key needs show, add, list, remove, accept, announce or new");
      keyCommand_ = args_[0];
      args_.erase(args_.begin());
      if (keyCommand_ == "show") return args_.empty() ? KeyShow() : Usage("key show takes no arguments");
      if (keyCommand_ == "new") return args_.empty() ? KeyNew() : Usage("key new takes no arguments");
    }
    // Options are read before MELKA.CFG, so a wrong command line gives 64 even in a directory
    // whose configuration is missing or damaged.
    if (!ParseOptions()) return kExitUsage;
    if (args_.empty()) return Usage(command_ + (command_ == "key" ? " " + keyCommand_ : "") + " needs a network");
    // A configuration that could not be read may be readable later and gives 75; one that is
    // missing or invalid gives 78 and needs the sysop.
    if (!LoadConfiguration()) return configUnreadable_ ? kExitRetry : kExitConfig;
    // The host's network list: one that is there but cannot be read is a
    // failure to retry, never a list of no network.
    const NetworkList list = ReadNetworkList(Config.NetDataDir());
    // This test comes before the general one below, so that an unreadable list is answered with 75
    // and not with the 65 given for a list that can be read but not used.
    if (list.status == NetworkList::Status::kUnreadable) return Refuse(kExitRetry, list.problem);
    std::string error;
    if (!list.Read()) return Refuse(kExitDamaged, list.Told());
    // On success this fills network_, which the methods below rely on for the packet directory,
    // the network's name and this system's own number.
    if (!PickNetwork(list.networks, args_[0], network_, error)) return Refuse(kExitDamaged, error);
    // Told on standard error now and in the log a few lines further on, because the network's log
    // is not open yet.
    if (!list.fellBack.empty()) err_ << "MELKACMD: " << list.fellBack << "\n";
    args_.erase(args_.begin());
    // A send of this network stopped half-way (a kill, a crash) is undone first.
    RecoverUnfinishedSend(network_.packetDir);
    // The recovery above runs before the log is opened; what it has to tell is taken as notes
    // below, when both the log and standard error can receive it.
    OpenRunLog(network_.packetDir, "MELKACMD");
    if (!list.fellBack.empty()) LogLine(list.fellBack);
    // Says a thing in both places: the log for the sysop, standard error for whoever started the
    // command.
    const auto tell = [this](const std::string& text) {
      LogLine(text);
      err_ << "MELKACMD: " << text << "\n";
    };
    for (const StoppedSendNote& note : TakeStoppedSendNotes()) tell(note.text);
    // Net-file messages to systems whose keys are known go signed.
    if (command_ == "send" || command_ == "request" || command_ == "poll" || command_ == "ask" ||
        (command_ == "key" && keyCommand_ == "announce")) {
      std::string why;
      // Without its keys the command is refused before anything is posted. This return does not
      // reach the end of Main, so it has to close the log and the files itself.
      if (!signer_.Load(network_.netName, why)) {
        const int refused = Refuse(kExitRetry, why);
        CloseRunLog();
        CLOSEFIL(-1);
        return refused;
      }
      // Only the address is handed over, so the signer is a field that lives through Dispatch, and
      // it is taken out again as soon as the command returns.
      InstallSigner(&signer_);
    }
    // A journal the command finds damaged is told as it is found, as these are.
    const DamagedJournalReport report([tell](const DamagedJournalNote& note) { tell(note.text); });
    // The report object above stays in scope during this call, which is what lets a damaged
    // journal met by the command reach the log and standard error.
    const int status = Dispatch();
    InstallSigner(nullptr);
    // Read after the command has ended, so a signal held back while it wrote is seen. It changes
    // the log entry but not the status: a finished send with SIGINT waiting is logged as status 0
    // with "signal 2 came while it wrote", and the script still gets 0.
    const int sig = NotedSignal();
    LogEnd("MELKACMD " + command_ + " ended with status" + NumText(status) +
               (sig != 0 ? " (signal " + std::to_string(sig) + " came while it wrote; it waited for the end)" : ""),
           status != kExitOk || sig != 0);
    CloseRunLog();
    CLOSEFIL(-1);
    return status;
  }

 private:
  // Returns the status so that callers can tell the problem and leave in one statement. Unlike
  // Refuse it writes nothing to the log, since it speaks of the command line and may run before
  // any log is open.
  int Usage(const std::string& problem) {
    err_ << "MELKACMD: " << problem << "\n(MELKACMD --help tells how it is used)\n";
    return kExitUsage;
  }

  // For a well-formed command that cannot be carried out. The status is the caller's choice: 65
  // when running it again would change nothing, 75 when a later run may succeed, 66 for the file
  // to send.
  int Refuse(int status, const std::string& text) {
    err_ << "MELKACMD: " << text << "\n";
    LogLine("MELKACMD " + command_ + ": " + text);
    return status;
  }

  // Takes the options out of the arguments.
  bool ParseOptions() {
    // Options may stand anywhere after the command, before or after the network. What is not an
    // option keeps its order in rest, on which the positions used by the commands depend.
    std::vector<std::string> rest;
    for (size_t i = 0; i < args_.size(); ++i) {
      const std::string& a = args_[i];
      if (a == "--scramble" && command_ == "send") {
        // Each option is tied to its command in the test, so "list --scramble" falls through to
        // the unknown-option refusal instead of being ignored.
        scramble_ = true;
      } else if (a == "--sends" && command_ == "purge") {
        purgeSends_ = true;
      } else if (a == "--dry-run" && (command_ == "send" || command_ == "setup-host")) {
        dryRun_ = true;
      } else if (a == "--wrapper" && command_ == "setup-host") {
        // An empty path is refused because an empty wrapper_ means that the option was not given,
        // and SetupHost would then quietly take the default.
        if (i + 1 >= args_.size() || args_[i + 1].empty()) {
          Usage("--wrapper needs the path of the wrapper");
          return false;
        }
        // Steps over the value as well, so that the path is not taken for the network on the next
        // turn.
        wrapper_ = args_[++i];
      } else if (a == "--json" && (command_ == "list" || command_ == "history")) {
        json_ = true;
      } else if (a == "--since" && command_ == "history") {
        // The length test comes first, so an option at the very end of the line never reads past
        // the arguments.
        if (i + 1 >= args_.size() || !Days(args_[i + 1], since_)) {
          Usage("--since needs a whole number of days from 0 to 100000");
          return false;
        }
        ++i;
      } else if (a == "--older-than" && command_ == "purge") {
        if (i + 1 >= args_.size() || !Days(args_[i + 1], olderThan_)) {
          Usage("--older-than needs a whole number of days from 0 to 100000");
          return false;
        }
        ++i;
      } else if (a.rfind("--", 0) == 0) {
        // A word that starts with two dashes is refused even where a file name is expected; such a
        // file can be sent as "./--name", which starts with a dot. A word with a single dash
        // passes as an ordinary argument.
        Usage("unknown option " + a + " for " + command_);
        return false;
      } else {
        rest.push_back(a);
      }
    }
    // The default of -1 marks the option as missing, because 0 is a valid value that takes in
    // every age. Purge therefore has no default age and cannot be run by accident without one.
    if (command_ == "purge" && olderThan_ < 0) {
      Usage("purge needs --older-than DAYS");
      return false;
    }
    // Replaced only after every word was accepted; the loop above holds references into args_ and
    // must not change it.
    args_ = rest;
    return true;
  }

  // The limit of six characters is checked before the conversion, so std::stoi cannot overflow.
  // "100000" passes, "100001" is converted and then refused, "0000007" is refused for its length,
  // and a sign is not a digit. After a refusal days may hold the large number, so callers must not
  // use it.
  static bool Days(const std::string& text, int& days) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    days = std::stoi(text);
    return days <= 100000;
  }

  // "MELKA.CFG" must be there and 256 bytes long; it is never created here.
  bool LoadConfiguration() {
    // An empty text means that the file is there and has the right form; otherwise it says what is
    // wrong, and LoadConfig is not tried at all.
    const std::string problem = ConfigFileProblem();
    // Without a console installed, what LoadConfig draws goes nowhere.
    const bool loaded = problem.empty() && LoadConfig(0);
    // Three ways to fail are told apart: a file that looks right but whose reading failed sets
    // configUnreadable_, which the callers turn into 75, while a bad file and a refused content
    // both end with 78.
    if (!loaded && problem.empty() && ConfigReadFailed()) {
      err_ << "MELKACMD: " << kConfigFileName << " could not be read\n";
      configUnreadable_ = true;
    } else if (!loaded) {
      err_ << "MELKACMD: " << kConfigFileName << kConfigCorrupted << "\n";
      // The general line comes first and this one adds the particular cause, when
      // ConfigFileProblem found one.
      if (!problem.empty()) err_ << "MELKACMD: " << problem << "\n";
    }
    return loaded;
  }

  // Runs after Main has checked the command's name, so the last return stands for purge alone.
  int Dispatch() {
    if (command_ == "send") return Send();
    if (command_ == "request") return Request();
    if (command_ == "poll") return Poll();
    if (command_ == "list") return List();
    if (command_ == "drop") return Drop();
    if (command_ == "ask") return AskForBlocksNow();
    if (command_ == "history") return History();
    if (command_ == "setup-host") return SetupHost();
    if (command_ == "key") return KeyChange();
    return Purge();
  }

  // Gives the system's number in system when true, and the status to leave with in status when
  // false; the refusal has then already been told. Whether this system may be its own destination
  // is decided by the configuration.
  bool Destination(const std::string& wanted, int16_t& system, int& status) {
    std::string error;
    const DestinationCheck checked = CheckDestination(network_, wanted, Config.SelfSendAllowed() != 0, system, error);
    if (checked == DestinationCheck::kOk) return true;
    // A system list that cannot be read says nothing of the system: run again.
    status = Refuse(checked == DestinationCheck::kUnreadable ? kExitRetry : kExitDamaged, error);
    return false;
  }

  // The systems a send names after its file, each once, as in the dialogue;
  // false with the exit status for one that is not a destination.
  bool SendDestinations(std::vector<int16_t>& systems, int& status) {
    // Starts at 1 because args_[0] is the file. The first bad destination ends the loop, so a send
    // goes to all the systems named or to none.
    for (size_t i = 1; i < args_.size(); ++i) {
      int16_t system = 0;
      if (!Destination(args_[i], system, status)) return false;
      // Compared by number after the lookup, so a system given once by name and once by number
      // counts once. "5 7 5" gives 5 and 7, in the order typed.
      if (std::find(systems.begin(), systems.end(), system) == systems.end()) systems.push_back(system);
    }
    return true;
  }

  // A send that did not go: its text, and how badly (the file, or the packet
  // directory that could not take it), with where and why.
  int RefuseSend(SendOutcome sent, const std::string& file, const std::string& why) {
    // Called for a failed lookup, a failed trial opening and a failed write alike. The missing or
    // unreadable file gives 66, a name or size that cannot travel 65, and a packet directory that
    // could not take the send 75.
    const std::string text = SendOutcomeText(sent);
    switch (sent) {
      case SendOutcome::kNotFound:
        return Refuse(kExitNoInput, text + " (" + file + ", " + LookedInText(file) + ")");
      case SendOutcome::kReadFailed:
        return Refuse(kExitNoInput, text + " (" + SendFailureWhere(sent, network_.packetDir, file, why) + ")");
      case SendOutcome::kNameTooLong:
      case SendOutcome::kTooLarge:
        return Refuse(kExitDamaged, text + " (" + file + ")");
      case SendOutcome::kWriteFailed:
      case SendOutcome::kPacketFull:
      case SendOutcome::kLeftToFinish:
        return Refuse(kExitRetry, text + " (" + SendFailureWhere(sent, network_.packetDir, file, why) + ")");
      case SendOutcome::kBadDestinations:
        return Usage("send needs 1 to 10 systems");
      case SendOutcome::kOk:
        break;
    }
    // Reached only for kOk, for which Send does not call this method.
    return kExitOk;
  }

  // The destinations are checked before the file is looked up, so with both wrong the status is
  // that of the system, 65, and not the 66 of the file.
  int Send() {
    if (args_.size() < 2) return Usage("send needs a network, a file and 1 to 10 systems");
    // Counts the words typed, before repeated systems are joined: eleven destinations are refused
    // even when two of them are the same system. The 1 stands for the file.
    if (args_.size() > 1 + static_cast<size_t>(kMaxDestinations)) return Usage("send takes at most 10 systems");
    std::vector<int16_t> systems;
    if (int status = 0; !SendDestinations(systems, status)) return status;
    const std::string& file = args_[0];
    std::string name = file;
    std::string dir;
    // Splits name in place into a directory and a bare name, which is why it works on a copy: file
    // keeps the path as typed for the messages. The two are joined again without a separator, so
    // dir must carry its own.
    FILEPATH(name, dir);
    FoundFile found;
    // Later steps use found.name and found.size from this lookup and not the name as typed.
    SendOutcome sent = LookUpFile(dir + name, found);
    std::string why;  // what went wrong, when a read or a write failed
    std::string to;
    for (int16_t s : systems) to += NumText(s);
    // A dry run stops short of WriteSend and would otherwise miss a file that exists but cannot be
    // opened. A failure here becomes kReadFailed and goes through the same refusal as in a real
    // send.
    if (sent == SendOutcome::kOk && dryRun_) {
      // The file must also open for reading, as the send reads it.
      int16_t h;
      if (const FileStatus opened = OpenExistingFile(dir + found.name, 0, h); !opened.ok()) {
        sent = SendOutcome::kReadFailed;
        why = opened.Words();
      } else {
        FCLOSE(h);
      }
    }
    if (sent == SendOutcome::kOk && dryRun_) {
      // The block count is the whole number of full blocks plus one: an empty file counts 1, a
      // file one byte shorter than kBlockData counts 1, and a file of exactly kBlockData bytes
      // counts 2.
      out_ << "File '" << file << "' Would Be Sent On " << network_.netName << " To System(s):" << to << " ("
           << found.size << " bytes in " << (found.size / kBlockData + 1) << " blocks); nothing written\n";
      return kExitOk;
    }
    std::string logged;
    if (sent == SendOutcome::kOk) {
      SendOptions options;
      options.scramble = scramble_;
      // Logged while a signal that came meanwhile still waits.
      options.committed = [&](double transferId) {
        // The transfer id is known only inside this callback, so the log line with the KEY is made
        // here and not beside the text printed at the end.
        logged = SentLogText(found.name, found.size, network_.netName, systems, transferId, network_.ownSystem);
        LogLine(logged);
      };
      // WriteSend puts the words of a failure here, and RefuseSend shows them with the place. The
      // string must live until the send returns.
      options.failure = &why;
      sent = WriteSend(network_, systems, dir, found, options);
    }
    // Covers the lookup, the dry run's trial opening and the write, since each of them leaves its
    // outcome in sent.
    if (sent != SendOutcome::kOk) return RefuseSend(sent, file, why);
    const std::string text = "File '" + file + "' Sent!!! On " + network_.netName + " To System(s):" + to;
    out_ << text << "\n";
    // Pushes the line out before the log is closed and the files are forced to disk, so a reader
    // learns of the send without waiting for that.
    out_.flush();
    return kExitOk;
  }

  // A request or a poll: one 88-byte message to one system.
  int Ask(bool poll) {
    // Network and options are already gone from args_: a poll has just the system left, a request
    // the system and the file name.
    const size_t wanted = poll ? 1 : 2;
    if (args_.size() != wanted)
      return Usage(poll ? "poll needs a network and one system" : "request needs a network, one system and a file name");
    int16_t system = 0;
    int status = 0;
    if (!Destination(args_[0], system, status)) return status;
    PacketHeader h;
    NetFileHeader n;
    std::string text;
    if (poll) {
      MakePollRequest(h, n, network_.ownSystem, system, NowDateTime());
      text = "Poll Request Sent To System @" + NumText(system) + " On " + network_.netName;
    } else {
      const std::string name = args_[1];
      // The name is checked before anything is built or posted; an empty text means that it can
      // travel. A bad one gives 65, since the same name would fail again.
      const std::string problem = RequestNameProblem(name);
      if (!problem.empty()) return Refuse(kExitDamaged, problem + " (" + name + ")");
      MakeFileRequest(h, n, network_.ownSystem, system, name, NewRequestMoment(network_.packetDir, NowDateTime()));
      text = RequestSentText(name, system, network_.netName);
    }
    if (!PostNetMessage(h, n, network_.packetDir))
      return Refuse(kExitRetry, NothingWrittenText(network_.packetDir, poll ? "Sent" : "Requested"));
    // Printed and logged only after the message has been posted, so the line never stands for a
    // request that did not leave.
    out_ << text << "\n";
    LogLine(text);
    return kExitOk;
  }

  // This system's public key and fingerprint; the pair is made on first use.
  int KeyShow() {
    // Main branches off to this method before its own loading of the configuration, so it is done
    // here. No network is picked and no log opened, and so the problems go straight to err_ and
    // not through Refuse.
    if (!LoadConfiguration()) return configUnreadable_ ? kExitRetry : kExitConfig;
    SecretKey secret;
    std::string why;
    // The true lets the pair be made when there is none. KeyNew passes false, because there a
    // missing key must not be made up on the way.
    if (!OwnKey(secret, true, why)) {
      err_ << "MELKACMD: " << why << "\n";
      return kExitRetry;
    }
    const PublicKey pub = PublicOf(secret);
    out_ << "Public Key: " << KeyHex(pub) << "\n" << "Fingerprint: " << Fingerprint(pub) << "\n";
    return kExitOk;
  }

  // A new key pair for this system: its public key announced, signed by the
  // old key, to every system of every network whose key is known, and only
  // then put in the old key's place. Until then the new key waits in
  // MELKA.NEW, so a run that stopped (a kill, a full disk) is finished by the
  // next one with the same new key, the old key in its place meanwhile.
  int KeyNew() {
    if (!LoadConfiguration()) return configUnreadable_ ? kExitRetry : kExitConfig;
    std::string why;
    SecretKey old;
    // With no old key there is nothing that could sign the announcement, so the command stops with
    // 65 before a new key is made.
    if (!HasOwnKey()) {
      err_ << "MELKACMD: this system has no key to replace yet (MELKACMD key show makes its first)\n";
      return kExitDamaged;
    }
    SecretKey next;
    // The old key must be readable although this method uses it only for the fingerprints it
    // prints; the next key is the one already waiting, if an earlier run stopped, so that systems
    // told before and after the stop hear of the same key.
    if (!OwnKey(old, false, why) || !NextOwnKey(next, why)) {
      err_ << "MELKACMD: " << why << "\n";
      return kExitRetry;
    }
    const NetworkList list = ReadNetworkList(Config.NetDataDir());
    if (list.status == NetworkList::Status::kUnreadable) {
      err_ << "MELKACMD: " << list.problem << "\n";
      return kExitRetry;
    }
    // A damaged list stops the command, because the systems on networks it fails to show would
    // never learn of the new key. A list that simply holds no network leaves the loop nothing to
    // do, and the key is still replaced.
    if (list.status == NetworkList::Status::kDamaged) {
      err_ << "MELKACMD: " << list.Told() << "\n";
      return kExitDamaged;
    }
    const PublicKey pub = PublicOf(next);
    for (const Network& net : list.networks) {
      // Loaded afresh for each network, since the known keys differ from one to the next. It lives
      // for one turn of the loop only, so it has to be taken out again before the turn ends.
      MessageSigner signer;
      if (!signer.Load(net.netName, why)) {
        err_ << "MELKACMD: " << why << "\n";
        return kExitRetry;
      }
      // A network where no system's key is known has nobody to tell. It is skipped without opening
      // its log or touching its packet directory.
      if (!signer.peers().Any()) continue;
      const double now = NowDateTime();
      // The announcements for one network are gathered and posted in a single call, so they share
      // one outcome and one line in the log.
      std::string bytes;
      for (const int16_t system : signer.peers().Systems())
        bytes += KeyAnnouncementBytes(net.ownSystem, system, pub, now);
      // The same order as in Main: a send stopped half-way is undone before anything new is posted
      // to this packet directory.
      RecoverUnfinishedSend(net.packetDir);
      OpenRunLog(net.packetDir, "MELKACMD");
      InstallSigner(&signer);
      const bool posted = PostMessages(net.packetDir, bytes).ok();
      // Taken out straight after the posting and on both outcomes, because the signer is destroyed
      // at the end of this turn and a pointer left installed would dangle.
      InstallSigner(nullptr);
      // Built while the outcome is fresh, so the same text serves the screen and the log. On
      // failure it names the old key, which is still the one in force.
      std::string text = posted ? "Key " + Fingerprint(pub) + " Announced On " + net.netName + " To System(s):"
                                : NothingWrittenText(net.packetDir, "Sent") + " (the key stays " +
                                      Fingerprint(PublicOf(old)) + ")";
      if (posted)
        for (const int16_t system : signer.peers().Systems()) text += NumText(system);
      (posted ? out_ : err_) << (posted ? "" : "MELKACMD: ") << text << "\n";
      LogLine(text);
      CloseRunLog();
      // Leaves at the first network that could not be told, with the new key still waiting. The
      // next run goes through the list from the start, so networks already told get the
      // announcement again, with the same key.
      if (!posted) return kExitRetry;
    }
    // The switch comes last on purpose: had the old key been replaced earlier, the networks not
    // yet told could no longer get an announcement signed by it.
    if (!TakeNextOwnKey(why)) {
      err_ << "MELKACMD: " << why << " (the key stays " << Fingerprint(PublicOf(old)) << ")\n";
      return kExitRetry;
    }
    out_ << "Public Key: " << KeyHex(pub) << "\n" << "Fingerprint: " << Fingerprint(pub) << " (in place of "
         << Fingerprint(PublicOf(old)) << ")\n";
    return kExitOk;
  }

  // Sends this system's public key to a system (signed when its key is known).
  int KeyAnnounce() {
    // The network has been taken out of args_ by Main, so one word, the system, is left.
    if (args_.size() != 1) return Usage("key announce needs a network and a system");
    int16_t system = 0;
    int status = 0;
    if (!Destination(args_[0], system, status)) return status;
    SecretKey secret;
    std::string why;
    // Makes the pair when there is none, so announcing may be the first use of the key.
    if (!OwnKey(secret, true, why)) return Refuse(kExitRetry, why);
    const PublicKey pub = PublicOf(secret);
    // Signing is not done here: the signer that Main installed before Dispatch acts on what is
    // posted.
    if (!PostMessages(network_.packetDir, KeyAnnouncementBytes(network_.ownSystem, system, pub, NowDateTime())))
      return Refuse(kExitRetry, NothingWrittenText(network_.packetDir, "Sent"));
    const std::string text =
        "Key " + Fingerprint(pub) + " Announced To System @" + NumText(system) + " On " + network_.netName;
    out_ << text << "\n";
    LogLine(text);
    return kExitOk;
  }

  // key add, list, remove and accept on the network's keys.
  int KeyChange() {
    std::string why;
    // Handled before the common argument check, because it takes no system and changes nothing.
    if (keyCommand_ == "list") {
      if (!args_.empty()) return Usage("key list takes only a network");
      std::vector<PeerKey> keys;
      if (!ReadPeerKeys(keys, why)) return Refuse(kExitRetry, why);
      for (const PeerKey& k : keys) {
        // The stored keys are those of all networks together, so the ones of other networks are
        // passed over here.
        if (!SameNetwork(k.network, network_.netName)) continue;
        out_ << "key " << k.system << " " << (k.offered ? "offered" : "known") << " " << Fingerprint(k.key) << " "
             << KeyHex(k.key) << "\n";
      }
      return kExitOk;
    }
    if (keyCommand_ == "announce") return KeyAnnounce();
    // Only "add" brings a key with it; "remove" and "accept" name just the system.
    const size_t wanted = keyCommand_ == "add" ? 2 : 1;
    if (args_.size() != wanted)
      return Usage(keyCommand_ == "add" ? "key add needs a network, a system and its key (64 hex digits)"
                                        : "key " + keyCommand_ + " needs a network and a system");
    int16_t system = 0;
    int status = 0;
    if (!Destination(args_[0], system, status)) return status;
    // Filled from the argument for "add" and from the stored offer for "accept"; "remove" does not
    // use it.
    PublicKey key{};
    if (keyCommand_ == "add" && !KeyFromHex(args_[1], key))
      return Usage("a key is 64 hex digits, as MELKACMD key show prints it (" + args_[1] + ")");
    const std::string who = "System @" + NumText(system) + " On " + network_.netName;
    std::string text;
    // Kept apart from the result of ChangePeerKeys, so that a change that could not be made ends
    // with 75 and a key that is not there ends with 65.
    bool found = true;
    const bool changed = ChangePeerKeys([&](std::vector<PeerKey>& keys) {
      // All three must agree, the network included: the same system number can exist on several
      // networks with different keys.
      const auto ofSystem = [&](const PeerKey& k, bool offered) {
        return k.system == system && k.offered == offered && SameNetwork(k.network, network_.netName);
      };
      const auto drop = [&](bool offered) {
        keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const PeerKey& k) { return ofSystem(k, offered); }),
                   keys.end());
      };
      if (keyCommand_ == "remove") {
        // Known and offered keys both go, and comparing the sizes shows whether there was anything
        // to remove.
        const size_t before = keys.size();
        drop(false);
        drop(true);
        found = keys.size() != before;
        text = "Keys Of " + who + " Removed";
        return found;
      }
      if (keyCommand_ == "accept") {
        const PeerKey* offered = FindPeerKey(keys, network_.netName, system, true);
        // Assigns and returns in one step: found becomes false for the message after the call, and
        // the false returned says that the list was left as it was.
        if (offered == nullptr) return found = false;
        // Copied out before the drops below, because offered points into keys and erasing entries
        // would leave it pointing at another entry or at none.
        key = offered->key;
      }
      // Both kinds are cleared before the new entry goes in, so a system has one known key and no
      // leftover offer that could be accepted later by mistake.
      drop(false);
      drop(true);
      // The false marks the key as known. The moment goes in with it, and SignedBy compares
      // transfers with the time since when a key is known.
      keys.push_back({network_.netName, system, key, false, NowDateTime()});
      text = "Key " + Fingerprint(key) + " Of " + who + (keyCommand_ == "accept" ? " Accepted" : " Added");
      return true;
    }, why);
    if (!changed) return Refuse(kExitRetry, why);
    if (!found) return Refuse(kExitDamaged, std::string(keyCommand_ == "accept" ? "No Key Offered By " : "No Key Of ") + who);
    out_ << text << "\n";
    LogLine(text);
    return kExitOk;
  }

  int Request() { return Ask(false); }
  int Poll() { return Ask(true); }

  // The fingerprint of the known key an incoming transfer's blocks are
  // signed by (every block of a transfer begun since the key was recorded
  // was checked against it); empty when they are not.
  std::string SignedBy(const IncomingTransfer& t) {
    // The keys are read when the first transfer is shown and then kept for the rest of the
    // listing. After a failed reading the flag stays false, so the next transfer tries again.
    if (!peersRead_) {
      std::string why;
      peersRead_ = peers_.Load(network_.netName, why);  // unreadable: nothing shown as signed
    }
    const PublicKey* key = peers_.Known(t.fromSystem);
    // A transfer id doubles as the moment of sending, so it can be compared with the time the key
    // was recorded. A transfer begun before that may hold blocks that were never checked, and is
    // not shown as signed.
    return key != nullptr && t.transferId >= peers_.KnownSince(t.fromSystem) ? Fingerprint(*key) : "";
  }

  // Holds both lists whole, for the commands that search or compare entries; List reads them one
  // at a time instead. When false, the refusal has been told and status is set.
  bool ReadBoth(std::vector<PendingSend>& sends, std::vector<IncomingTransfer>& incoming, int& status) {
    std::string error;
    if (!ReadPendingSends(network_.packetDir, sends, error) ||
        !ReadIncoming(network_.packetDir, Trimmed(Config.HoldDir()), incoming, error)) {
      status = Refuse(kExitRetry, error);
      return false;
    }
    return true;
  }

  // Fills up to the width but does not cut: Field("", 6) gives "-" and five blanks, while a longer
  // text stays whole and moves the rest of the line. Scripts should split at blanks and not count
  // positions; the "-" keeps an unknown value from dropping its column.
  static std::string Field(const std::string& text, int width) {
    std::string t = text.empty() ? "-" : text;
    if (static_cast<int>(t.size()) < width) t.append(static_cast<size_t>(width) - t.size(), ' ');
    return t;
  }

  // No blanks inside a column: names with blanks (a network's) get "_";
  // and nothing a terminal would act on: what is not printable ASCII (a
  // remote names the incoming files) gets "?", as on MELKAM's screen.
  static std::string Word(std::string text) {
    // A network called "MY NET" comes out as "MY_NET". The cleaning runs first and the blanks are
    // replaced in its result, so none that it leaves can split a column.
    text = PrintableText(std::move(text));
    for (char& c : text)
      if (c == ' ') c = '_';
    return text;
  }

  // The entries are read and written one at a time: a listing of any
  // length is never held whole.
  int List() {
    if (!args_.empty()) return Usage("list takes only a network");
    // Both listings are opened before anything is printed, so a list that cannot be opened gives a
    // refusal and not half a listing.
    SendListing sends;
    IncomingListing incoming;
    std::string error;
    if (!sends.Open(network_.packetDir, error) ||
        !incoming.Open(network_.packetDir, Trimmed(Config.HoldDir()), error))
      return Refuse(kExitRetry, error);
    // Taken once, so every age and every "next run" in one listing is measured from the same
    // moment.
    const double now = NowDateTime();
    const int askAfterDays = ConfiguredAskAfterDays();
    AskTimes asks;
    asks.Load(network_.packetDir);
    // The receiver runs that failed since the sysop last looked: the host
    // that runs the receiver does not look at its status.
    std::vector<FailedRun> failed;
    // Set by the same reading that fills failed, and used for the marking at the end. Marking up
    // to this point, and not up to the end of the log at that time, keeps a run that fails
    // meanwhile from being marked without having been shown.
    LogMark logEnd;
    if (!ReadFailedRuns(network_.packetDir, failed, logEnd, error)) return Refuse(kExitRetry, error);
    if (json_) {
      const int status = ListJson(sends, incoming, asks, failed, now, askAfterDays);
      // The failed runs count as seen only when the whole document went out; after a failure the
      // next listing shows them again.
      if (status == kExitOk && !failed.empty()) MarkFailedRunsSeen(network_.packetDir, logEnd);
      return status;
    }
    // Lines written before an error stay written, so a script has to look at the status and not
    // only at the output.
    if (!sends.Each([&](const PendingSend& p) { out_ << SendLine(p, now); }, error) ||
        !incoming.Each([&](const IncomingTransfer& t) { out_ << IncomingLine(t, asks, now, askAfterDays); }, error))
      return Refuse(kExitRetry, error);
    // What still waits for the host to take it.
    std::vector<WaitingFile> waiting;
    if (!ReadWaitingFiles(network_.packetDir, waiting, error)) return Refuse(kExitRetry, error);
    for (const WaitingFile& f : waiting) {
      // A file whose messages are all marked deleted has nothing left for the host and is left
      // out: 3 messages with 1 deleted is shown, 3 with 3 deleted is not.
      if (f.messages > f.deleted)
        out_ << "host     " << f.name << " " << f.messages << " " << f.deleted << " " << f.bytes << "\n";
    }
    // A run that left no last line is shown with its start line, so the TEXT column has something
    // to say wherever the log does.
    for (const FailedRun& r : failed)
      out_ << "failed   " << r.when << " " << r.status << " " << r.pid << " "
           << PrintableText(r.reason.empty() ? r.start : r.reason) << "\n";
    // Done last, after every earlier return: a listing that broke off marks nothing as seen.
    if (!failed.empty()) MarkFailedRunsSeen(network_.packetDir, logEnd);
    return kExitOk;
  }

  std::string SendLine(const PendingSend& p, double now) const {
    std::string dests;
    // Entries that name their systems get one item for each; the others carry only a count of the
    // receipts still due.
    if (p.hasTargets) {
      for (size_t i = 0; i < p.systems.size(); ++i) {
        // The systems are joined by commas without blanks, so the whole list is one column. System
        // 5 confirmed with its file proved, and system 7 asked for 3 blocks again, give
        // "5*P,7?3@DATE_TIME".
        dests += (i ? "," : "") + std::to_string(p.systems[i]) + (p.confirmed[i] ? "*" : "");
        if (p.confirmed[i] && p.proved[i]) dests += "P";
        // "!" and "?" are shown only until the system confirms, and may stand together as
        // "7!?3@...". A confirmation makes earlier trouble uninteresting, so both vanish then.
        if (!p.confirmed[i] && p.damaged[i]) dests += "!";
        if (!p.confirmed[i] && p.askedAt[i] != 0)
          dests += "?" + std::to_string(p.askedBlocks[i]) + "@" + Word(ShortDateTime(p.askedAt[i]));
      }
    } else {
      dests = "left=" + std::to_string(p.confirmsLeft);
    }
    // The transfer id is used three ways here: in the KEY, as the date and time of sending, and
    // for the age. ShortDateTime holds a blank, so it fills two columns.
    return "send     " + TransferKey(p.transferId, network_.ownSystem) + " " + Field(Word(p.fileName), 12) + " " +
           Field(std::to_string(p.size), 10) + " " + Field(Word(p.networkName), 15) + " " +
           ShortDateTime(p.transferId) + " " + Field(std::to_string(AgeInDays(p.transferId, now)), 5) + " " + dests +
           "\n";
  }

  std::string IncomingLine(const IncomingTransfer& t, const AskTimes& asks, double now, int askAfterDays) {
    // A sending system of 0 means unknown and becomes "-". The size is also "-" while block 1 is
    // missing, although later blocks may already be counted in ARRIVED.
    std::string line = "incoming " + TransferKey(t.transferId, t.fromSystem) + " " + Field(Word(t.fileName), 12) +
                       " " + Field(t.fromSystem ? std::to_string(t.fromSystem) : "", 6) + " " +
                       Field(std::to_string(t.blocksArrived) + "/" + std::to_string(t.blocksInAll), 11) + " " +
                       Field(t.waitingForFirst ? "" : std::to_string(t.size), 10) + " " +
                       Field(ShortDateTime(t.firstBlockAt), 16) + " " + ShortDateTime(t.lastBlockAt);
    if (t.waitingForFirst) line += " waiting-for-block-1";
    double askedAt = 0;
    int16_t asked = 0;
    // Asks are found by the sending system and the transfer id together, so without a known system
    // there is nothing to look up.
    if (t.fromSystem != 0 && asks.Find(t.fromSystem, t.transferId, askedAt, asked))
      line += " asked=" + std::to_string(asked) + "@" + Word(ShortDateTime(askedAt));
    if (const std::string by = SignedBy(t); !by.empty()) line += " signed=" + by;
    // Last, so that the columns before it stay where they are.
    const std::string next = NextAskText(NextAutomaticAsk(asks, t, askAfterDays), now);
    // This text holds blanks of its own, unlike the fields before it, so a script that splits the
    // line must take everything from here as one.
    if (!next.empty()) line += " " + next;
    return line + "\n";
  }

  // The events of the network's logs, oldest first, one line (or one JSON
  // object) each as it is read: a long history is never held whole.
  int History() {
    if (!args_.empty()) return Usage("history takes only a network");
    // An empty text means no limit. The moment is a number of days, so subtracting since_ goes
    // back whole days at the same time of day; ShortDateTime ends with the minutes and ":00" adds
    // the seconds. At 14:30 with --since 1 the limit is 14:30:00 of the day before.
    const std::string since = since_ < 0 ? "" : ShortDateTime(NowDateTime() - since_) + ":00";
    // Decides between opening the first line and putting a comma after the one before; at the end
    // it tells whether any event was written.
    bool first = true;
    if (json_)
      out_ << "{\"network\": " << JsonText(network_.netName, -1)
           << ", \"events\": [";
    std::string error;
    const bool read = ReadHistory(network_.packetDir, since, [&](const HistoryEvent& e) {
      if (json_) {
        out_ << (first ? "\n  " : ",\n  ") << JsonText(HistoryJson(e), -1);
      } else {
        // Nine is the length of "confirmed", the longest of the kinds, so the texts line up.
        out_ << e.when << " " << Field(HistoryKindName(e.kind), 9) << " " << PrintableText(e.text) << "\n";
      }
      first = false;
    }, error);
    // The brackets are closed before the result is looked at, so even a reading that broke off
    // leaves a document that parses; the status 75 then says that it is not complete.
    if (json_) out_ << (first ? "]}\n" : "\n]}\n");
    if (!read) return Refuse(kExitRetry, error);
    return kExitOk;
  }

  // A JSON document fit for a terminal: the names as far as they are UTF-8
  // (bytes that are not as U+FFFD), with DEL and the C1 controls U+0080 to
  // U+009F (U+009B is a CSI) as "\u" escapes, so that no name that came in
  // a packet can start an escape sequence. Outside its strings a document
  // is ASCII, so each of them is found by its bytes alone.
  static std::string JsonText(const nlohmann::json& doc, int indent) {
    // The false keeps UTF-8 characters as they are instead of escaping all that is not ASCII. With
    // the replace handler, bytes that are not UTF-8 do not throw, which would end the listing at
    // one odd file name.
    const std::string raw = doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      const auto b = static_cast<unsigned char>(raw[i]);
      // The 0 stands for the end of the text and lies outside the range tested below, so a last
      // byte is never paired with something past the end.
      const auto next = i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) : 0;
      if (b == 0x7f) {
        text += "\\u007f";
      } else if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", next);
        text += escape;
        // The second byte has gone into the escape and must not be copied as well.
        ++i;
      } else {
        text.push_back(raw[i]);
      }
    }
    return text;
  }

  static nlohmann::json HistoryJson(const HistoryEvent& e) {
    // Turns an empty text into null, the document's sign for what is not known. The return type is
    // spelled out because the two returns would otherwise have different types.
    auto text = [](const std::string& t) -> nlohmann::json {
      if (t.empty()) return nullptr;
      return t;
    };
    // The process number is kept as text in the event and given as a number here; a text that does
    // not start with a number gives 0.
    nlohmann::json j = {{"when", e.when},       {"kind", HistoryKindName(e.kind)}, {"program", e.program},
                        {"pid", std::atol(e.pid.c_str())}, {"file", text(e.file)},          {"key", text(e.key)},
                        {"path", text(e.path)}, {"systems", e.systems},           {"text", e.text}};
    // These members are added for failed runs only, so a script must test the kind before it reads
    // them.
    if (e.kind == HistoryKind::kFailed) {
      j["status"] = e.status;
      j["started"] = text(e.started);
      j["start"] = text(e.start);
    }
    return j;
  }

  // The text falls back on the start line just as in the plain listing, so both forms tell the
  // same about a run.
  static nlohmann::json FailedJson(const FailedRun& r) {
    return {{"when", r.when}, {"status", r.status}, {"pid", std::atol(r.pid.c_str())}, {"start", r.start},
            {"text", r.reason.empty() ? r.start : r.reason}};
  }

  // A value of the listing's JSON document as it stands at its depth in
  // the document (indent 2): its lines after the first indented by depth.
  static std::string Nested(const nlohmann::json& value, size_t depth) {
    // At depth 4 the closing brace, which the dump puts at the left edge, lands in column 4 below
    // its opening line. Line feeds inside strings are escaped in JSON, so each one found here
    // belongs to the layout and indenting after it changes no value.
    const std::string text = JsonText(value, 2);
    std::string out;
    out.reserve(text.size() + depth);
    for (const char c : text) {
      out.push_back(c);
      if (c == '\n') out.append(depth, ' ');
    }
    return out;
  }

  // The same entries as one JSON document, written entry by entry as the
  // whole document would be written (its keys in order); what is not known
  // is null, the names as they are (no "_" for blanks). A name that is not
  // UTF-8 (a remote's code page) is given with U+FFFD for its bytes rather
  // than failing the listing.
  int ListJson(SendListing& sends, IncomingListing& incoming, const AskTimes& asks,
               const std::vector<FailedRun>& failed, double now, int askAfterDays) {
    // A moment of 0 means that it is not known and becomes null, so that no script takes it for a
    // real date.
    auto moment = [](double dateTime) -> nlohmann::json {
      if (dateTime == 0) return nullptr;
      return ShortDateTime(dateTime);
    };
    // An array of the document, member of it at depth 2.
    bool first = true;
    // Opens the array with the first element and puts a comma before each later one. Nothing is
    // written before an element exists, and so an empty array can still come out as "[]".
    auto element = [&](const nlohmann::json& e) {
      out_ << (first ? "[\n    " : ",\n    ") << Nested(e, 4);
      first = false;
    };
    // Must be called once after each array, also an empty one: it writes the closing bracket and
    // sets first back for the next array, which would otherwise begin with a comma.
    auto end = [&] {
      out_ << (first ? "[]" : "\n  ]");
      first = true;
    };
    // The top-level members are written by hand in alphabetical order, the order in which the
    // library writes an object's keys: failed, incoming, network, sends, waitingForHost. A new
    // member belongs in its place in that order.
    nlohmann::json failedRuns = nlohmann::json::array();
    for (const FailedRun& r : failed) failedRuns.push_back(FailedJson(r));
    out_ << "{\n  \"failed\": " << Nested(failedRuns, 2) << ",\n  \"incoming\": ";
    std::string error;
    const bool incomingRead = incoming.Each(
        [&](const IncomingTransfer& t) {
          // The members about an earlier ask start as null and are filled in below when one is
          // found, so they are present in each entry.
          nlohmann::json e = {{"key", TransferKey(t.transferId, t.fromSystem)},
                              {"file", t.fileName},
                              {"from", t.fromSystem ? nlohmann::json(t.fromSystem) : nlohmann::json(nullptr)},
                              {"blocksArrived", t.blocksArrived},
                              {"blocks", t.blocksInAll},
                              {"size", t.waitingForFirst ? nlohmann::json(nullptr) : nlohmann::json(t.size)},
                              {"firstBlock", moment(t.firstBlockAt)},
                              {"lastBlock", moment(t.lastBlockAt)},
                              {"waitingForBlock1", t.waitingForFirst},
                              {"askedBlocks", nullptr},
                              {"askedAt", nullptr}};
          double askedAt = 0;
          int16_t asked = 0;
          if (t.fromSystem != 0 && asks.Find(t.fromSystem, t.transferId, askedAt, asked)) {
            e["askedBlocks"] = asked;
            e["askedAt"] = moment(askedAt);
          }
          // Unlike the other members this one is left out when there is nothing to say, so a
          // script has to test whether it is there.
          if (const std::string by = SignedBy(t); !by.empty()) e["signedBy"] = by;
          const NextAsk next = NextAutomaticAsk(asks, t, askAfterDays);
          // An at of 0 means that no automatic ask is coming, and both members are then null. The
          // first ten characters are the date; the time is cut off because asks are planned by the
          // day.
          e["nextAskOn"] =
              next.at == 0 ? nlohmann::json(nullptr) : nlohmann::json(ShortDateTime(next.at).substr(0, 10));
          e["nextAskBlocks"] = next.at == 0 ? nlohmann::json(nullptr) : nlohmann::json(next.blocks);
          element(e);
        },
        error);
    // The document is already partly written here, so it breaks off; the status is what tells a
    // script not to parse it.
    if (!incomingRead) return Refuse(kExitRetry, error);
    end();
    out_ << ",\n  \"network\": " << Nested(network_.netName, 2) << ",\n  \"sends\": ";
    const bool sendsRead = sends.Each(
        [&](const PendingSend& p) {
          nlohmann::json e = {{"key", TransferKey(p.transferId, network_.ownSystem)},
                              {"file", p.fileName},
                              {"size", p.size},
                              {"network", p.networkName},
                              {"sent", moment(p.transferId)},
                              {"ageDays", AgeInDays(p.transferId, now)}};
          // One of "destinations" and "receiptsLeft" has a value and the other is null, depending
          // on whether the entry names its systems.
          if (p.hasTargets) {
            nlohmann::json dests = nlohmann::json::array();
            for (size_t i = 0; i < p.systems.size(); ++i) {
              const bool confirmed = p.confirmed[i];
              // The same rules as the marks of SendLine: "proved" needs a confirmation, while
              // "damaged" and the blocks sent again are told only until there is one.
              nlohmann::json d = {{"system", p.systems[i]},
                                  {"confirmed", confirmed},
                                  {"proved", confirmed && p.proved[i]},
                                  {"damaged", !confirmed && p.damaged[i]},
                                  {"resentBlocks", nullptr},
                                  {"resentAt", nullptr}};
              if (!confirmed && p.askedAt[i] != 0) {
                d["resentBlocks"] = p.askedBlocks[i];
                d["resentAt"] = moment(p.askedAt[i]);
              }
              dests.push_back(d);
            }
            e["destinations"] = dests;
            e["receiptsLeft"] = nullptr;
          } else {
            e["destinations"] = nullptr;  // an older sender's entry names none
            e["receiptsLeft"] = p.confirmsLeft;
          }
          element(e);
        },
        error);
    if (!sendsRead) return Refuse(kExitRetry, error);
    end();
    out_ << ",\n  \"waitingForHost\": ";
    std::vector<WaitingFile> waiting;
    if (ReadWaitingFiles(network_.packetDir, waiting, error)) {
      for (const WaitingFile& f : waiting)
        if (f.messages > f.deleted)
          element({{"file", f.name}, {"messages", f.messages}, {"deleted", f.deleted}, {"bytes", f.bytes}});
    }
    end();
    out_ << "\n}\n";
    return kExitOk;
  }

  // A from of 0 means that the KEY named no system. The purge of sends comes through here as well,
  // so a send is dropped and reported in the same way whether it was named or found by its age.
  int DropOne(bool send, double id, int16_t from, const std::string& key) {
    std::string error;
    SendDropped dropped;
    // Starting as not found covers the send KEY of another system: it is never looked up, and the
    // user is told that there is no such entry.
    DropOutcome d = DropOutcome::kNotFound;
    if (!send) {
      d = DropIncoming(network_.packetDir, Trimmed(Config.HoldDir()), id, from, error);
    } else if (from == 0 || from == network_.ownSystem) {  // this system sent it
      d = DropSend(network_.packetDir, id, error, &dropped);
    }
    return DropSaid(send, d, error, key, dropped);
  }

  // What a drop says, and its status.
  int DropSaid(bool send, DropOutcome d, const std::string& error, const std::string& key,
               const SendDropped& dropped) {
    // Failures that a later run may overcome give 75; an ambiguous or unknown KEY gives 65. The
    // text for a missing entry is made here from the KEY, since error is filled for the other two.
    if (d == DropOutcome::kFailed) return Refuse(kExitRetry, error);
    if (d == DropOutcome::kAmbiguous) return Refuse(kExitDamaged, error);
    if (d == DropOutcome::kNotFound)
      return Refuse(kExitDamaged, std::string("no ") + (send ? "send list" : "incoming") + " entry " + key);
    std::string text = std::string("Dropped ") + (send ? "send list entry " : "incoming transfer ") + key;
    // Only a send has blocks that the host may not have taken yet, so dropped is used for sends
    // alone; for incoming transfers callers pass it empty.
    if (send) text += ": " + TakenBackText(dropped);
    out_ << text << "\n";
    return kExitOk;
  }

  int Drop() {
    double id = 0;
    int16_t from = 0;
    // The word between network and KEY is required, because it decides which of the two lists is
    // searched.
    if (args_.size() != 2 || (args_[0] != "send" && args_[0] != "incoming"))
      return Usage("drop needs a network, send or incoming, and the KEY that list shows");
    // Splits the KEY into the transfer id and the system. A text that does not have that form is a
    // wrong command line, 64, while a well-formed KEY without an entry is refused with 65.
    if (!ParseTransferKey(args_[1], id, from))
      return Usage("\"" + args_[1] + "\" is not a KEY (16 hex digits, \"-\" and the system, as list shows it)");
    return DropOne(args_[0] == "send", id, from, args_[1]);
  }

  int AskForBlocksNow() {
    double id = 0;
    int16_t from = 0;
    if (args_.size() != 1) return Usage("ask needs a network and the KEY of an incoming transfer, as list shows it");
    if (!ParseTransferKey(args_[0], id, from))
      return Usage("\"" + args_[0] + "\" is not a KEY (16 hex digits, \"-\" and the system, as list shows it)");
    std::vector<PendingSend> sends;
    std::vector<IncomingTransfer> incoming;
    int status = 0;
    if (!ReadBoth(sends, incoming, status)) return status;
    const IncomingTransfer* found = nullptr;
    for (const IncomingTransfer& t : incoming)
      if (SameTransferId(t.transferId, id) && (from == 0 || t.fromSystem == from)) found = &t;
    if (found == nullptr) return Refuse(kExitDamaged, "no incoming entry " + args_[0]);
    // The file name may still be missing while only later blocks have come, and the KEY then
    // stands in for it. The name was given by another system, so it is made printable first.
    const std::string what =
        found->fileName.empty() ? "Transfer " + args_[0] : "File '" + PrintableText(found->fileName) + "'";
    int16_t to = 0;
    int32_t blocks = 0;
    // Fills to and blocks with the system asked and the number of blocks, which the text below
    // reports. The two outcomes that a repeat would not change give 65; a message that could not
    // be written gives 75.
    switch (AskForBlocks(network_.packetDir, Trimmed(Config.HoldDir()), network_.ownSystem, id, found->keySystem,
                         NowDateTime(), to, blocks)) {
      case AskOutcome::kAsked:
        break;
      case AskOutcome::kUnknown:
        return Refuse(kExitDamaged, "the sending system of " + what + " is not known: nothing asked");
      case AskOutcome::kNothingMissing:
        return Refuse(kExitDamaged, "every block of " + what + " has arrived: nothing asked");
      case AskOutcome::kFailed:
        return Refuse(kExitRetry, NothingWrittenText(network_.packetDir, "Asked"));
    }
    const std::string text = "Asked System @" + NumText(to) + " For" + NumText(blocks) + " Missing Block(s) Of " + what;
    out_ << text << "\n";
    LogLine(text);
    return kExitOk;
  }

  // This system's line in the network's eprogs.net, the one file of programs
  // the host reads: the wrapper's whole path and "398 398", in place of the
  // line that took 398 or after the others; the file replaced whole.
  int SetupHost() {
    if (!args_.empty()) return Usage("setup-host takes nothing after the network but its options");
    std::error_code ec;
    // The default is looked for beside the program and not in the current directory, which is the
    // one that holds MELKA.CFG.
    const std::string given = wrapper_.empty() ? OwnDirectory() + "/melka-host.sh" : wrapper_;
    // The host may start the wrapper from another directory, so a relative path would not do.
    // Steps like ".." are resolved as text alone: "/a/b/../w.sh" becomes "/a/w.sh".
    const std::string wrapper = std::filesystem::absolute(given, ec).lexically_normal().string();
    if (wrapper.find_first_of(" \t\r\n") != std::string::npos)
      return Refuse(kExitDamaged, "the wrapper " + wrapper + " holds a blank, which a line of eprogs.net cannot hold");
    const std::string path = HostProgramsPath(network_.packetDir);
    struct stat st;
    // Only a warning, so the line can be written before the wrapper is put in place. The later
    // tests read st and rely on the first one having succeeded; any one of the three execute bits
    // is enough.
    if (CurrentFileSys().StatPath(wrapper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
      err_ << "MELKACMD: warning: the wrapper " << wrapper
           << " is not an executable file: the host cannot run it (chmod +x it, or give --wrapper PATH)\n";
    for (const std::string& other : OtherCaseHostPrograms(network_.packetDir))
      err_ << "MELKACMD: warning: the host does not read " << other << ", only " << path
           << ": move the lines you need from it into " << kHostProgramsName << " and remove it\n";
    // Separates a file that is not there from an empty one, for which the text would be the same;
    // the message and the test for an unchanged file need the difference.
    bool exists = false;
    std::string text, error;
    if (!ReadHostPrograms(network_.packetDir, exists, text, error)) return Refuse(kExitRetry, error);
    const std::string line = OwnProgramLine(wrapper);
    bool replaced = false;
    std::string old;
    // Works on the text in memory only. It sets replaced and gives the former line in old, so the
    // sysop can see what was there before.
    const std::string updated = WithOwnProgramLine(text, line, replaced, old);
    const std::string how = replaced   ? " in place of \"" + old + "\""
                            : exists   ? " after its other lines"
                                       : " (a new file)";
    // Comes after the checks and the reading, so a dry run gives the same warnings and refusals as
    // a real one.
    if (dryRun_) {
      out_ << "Would write the line \"" << line << "\" to " << path << how << "\n";
      return kExitOk;
    }
    // Running the command a second time writes nothing and leaves the file's date alone.
    if (exists && updated == text) {
      out_ << path << " already holds the line \"" << line << "\": nothing written\n";
      return kExitOk;
    }
    if (!ReplaceHostPrograms(network_.packetDir, updated, error)) return Refuse(kExitRetry, error);
    const std::string done = "Wrote the line \"" + line + "\" to " + path + how;
    out_ << done << "\n";
    LogLine("MELKACMD setup-host: " + done);
    return kExitOk;
  }

  // The directory of the running program.
  static std::string OwnDirectory() {
    // Asks the system for the program's real path and not argv[0], which may be a bare name found
    // through PATH. With the error code it does not throw; if the link cannot be read, the current
    // directory is taken.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
  }

  int Purge() {
    // The options have been taken out before, so any word left over here is a mistake, such as a
    // KEY meant for drop.
    if (!args_.empty()) return Usage("purge takes a network, --older-than DAYS and --sends");
    // A drop stopped before is finished first: its files go too.
    if (const FileStatus finished = FinishDrop(network_.packetDir); !finished.ok())
      return Refuse(kExitRetry, "cannot finish the drop stopped before: " + finished.Words());
    std::vector<PendingSend> sends;
    std::vector<IncomingTransfer> incoming;
    int status = 0;
    if (!ReadBoth(sends, incoming, status)) return status;
    const double now = NowDateTime();
    // Stays 0 or becomes 75. An entry that is gone when its turn comes is told as not found but
    // does not spoil the status, since a purge wants it gone anyway.
    int worst = kExitOk;
    if (purgeSends_) {
      // Sends never confirmed, by the age of their sending.
      for (const PendingSend& p : sends) {
        // An age equal to the limit is dropped: with --older-than 3 a send of 3 days goes and one
        // of 2 days stays. With 0 every age qualifies.
        if (AgeInDays(p.transferId, now) < olderThan_) continue;
        const int s =
            DropOne(true, p.transferId, network_.ownSystem, TransferKey(p.transferId, network_.ownSystem));
        if (s == kExitRetry) worst = s;
      }
      // One run purges either sends or incoming transfers; with --sends the incoming ones are not
      // touched.
      return worst;
    }
    // The transfers to drop in the order of the listing, each said as it
    // goes; all of them dropped with one reading of the lists.
    std::vector<IncomingDropAsk> asks;
    // before[i] holds the unreadable transfers listed ahead of the transfer asks[i], so that all
    // messages come in the order of the listing. For unreadable U1 and U2 in the listing U1 A B U2
    // C, asks is A B C and before is [U1], [], [U2].
    std::vector<std::vector<const IncomingTransfer*>> before;
    // The unreadable transfers met since the last one to drop. These are pointers into incoming,
    // so that vector must keep its elements in place until the last message is out.
    std::vector<const IncomingTransfer*> pending;
    for (const IncomingTransfer& t : incoming) {
      if (t.arrivalsUnreadable) {
        pending.push_back(&t);
        continue;
      }
      // The age counts from the last block, or from the first when the last is not known. With
      // neither known the age is unknown, and the transfer is kept.
      const double last = t.lastBlockAt != 0 ? t.lastBlockAt : t.firstBlockAt;
      if (last == 0 || AgeInDays(last, now) < olderThan_) continue;
      asks.push_back({t.transferId, t.fromSystem});
      // Grows together with asks, so one index serves both. After the move the state of pending is
      // not specified, hence the clear that follows.
      before.push_back(std::move(pending));
      pending.clear();
    }
    // Neither its age nor its files are known: a failure, not a pass.
    const auto sayUnreadable = [&](const std::vector<const IncomingTransfer*>& list) {
      // The status that Refuse returns is not needed here; it is used for its message on standard
      // error and in the log, and worst records the failure.
      for (const IncomingTransfer* t : list) {
        Refuse(kExitRetry, "cannot read " + t->arrivalsFile + ", the arrivals of incoming transfer " +
                               TransferKey(t->transferId, t->fromSystem) + " ('" + PrintableText(t->fileName) +
                               "'): not purged");
        worst = kExitRetry;
      }
    };
    if (!asks.empty()) {
      DropIncomingOfListing(network_.packetDir, Trimmed(Config.HoldDir()), incoming, asks,
                            [&](size_t i, DropOutcome d, const std::string& error) {
                              // Comes before this transfer's own line, since these entries stand
                              // ahead of it in the listing.
                              sayUnreadable(before[i]);
                              const std::string key = TransferKey(asks[i].transferId, asks[i].fromSystem);
                              if (DropSaid(false, d, error, key, SendDropped{}) == kExitRetry) worst = kExitRetry;
                            });
    }
    // What is left are the unreadable transfers after the last one dropped, or all of them when
    // there was nothing to drop.
    sayUnreadable(pending);
    return worst;
  }

  std::ostream& out_;
  std::ostream& err_;
  // Shrinks as Main works through the line; the command's method finds only its own arguments
  // here.
  std::vector<std::string> args_;
  std::string command_;
  std::string keyCommand_;  // show, add, list, remove, accept
  // Installed by address for the commands that post messages, so it must live as long as the
  // command. KeyNew uses a signer of its own for each network.
  MessageSigner signer_;
  PeerKeys peers_;  // for list
  bool peersRead_ = false;
  bool scramble_ = false;
  // Set by LoadConfiguration, whose callers choose between 75 and 78 by it.
  bool configUnreadable_ = false;
  bool purgeSends_ = false;
  bool dryRun_ = false;
  bool json_ = false;
  std::string wrapper_;  // setup-host --wrapper
  // Days from --older-than; -1 means not given, which ParseOptions refuses for purge.
  int olderThan_ = -1;
  // Days from --since; -1 means not given, and the history is then shown from its beginning.
  int since_ = -1;
  // Filled by PickNetwork in Main. The doctor, key show and key new run before that and must not
  // use it.
  Network network_;
};

}  // namespace

// The one entry for callers. It may turn a success into 75, although the command has already
// printed that it was done, so a script has to trust the status over the text.
int CommandMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const int status = Run(out, err).Main(args);
  // Status 0 says that what the command did is on the disk.
  if (status == 0 && !ForceWritten()) {
    err << "MELKACMD: could not flush its files to the disk: " << ErrnoInWords(errno) << "\n";
    return kExitRetry;
  }
  return status;
}

}  // namespace melka
