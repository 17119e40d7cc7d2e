/*
 * Checks whether this system is ready to run MELKA and tells the sysop what to mend, each finding
 * with a remedy beside it. A single Doctor object goes through the configuration, its directories,
 * the host's networks and the wrapper's options, writing one "ok:" or "needs you:" line per
 * finding to the caller's stream. The configuration comes first, because the later steps read the
 * global Config; when it cannot be used, they are skipped. Each problem raises one shared counter,
 * and that counter alone decides the closing line and the exit status. The checks themselves
 * report and repair nothing.
 */
#include "command/doctor.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/configrecord.h"
#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "store/dropincoming.h"
#include "store/dropsend.h"
#include "store/failedruns.h"
#include "store/hostprograms.h"
#include "store/netlist.h"
#include "store/nextask.h"
#include "store/pending.h"
#include "store/sendjournal.h"
#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// Also the limit WaitingSends holds sends against, so a change here alters both its count and its
// message.
constexpr int kAskPeriodDays = 3;                        // MELKA's --ask-after unless told otherwise
// 32 << 20 is 33554432 bytes; the ull suffix keeps the type the same as the free space it is
// compared with.
constexpr unsigned long long kLittleSpace = 32ull << 20;  // below this a large file cannot arrive

// A failed stat gives false too, so a path that cannot be looked up is reported like a missing
// one.
bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return CurrentFileSys().StatPath(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular file test matters because directories carry execute bits as well. The mode test asks
// whether anyone may execute the file, access() whether the user running this check may.
bool IsExecutableFile(const std::string& hostPath) {
  struct stat st;
  return CurrentFileSys().StatPath(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(hostPath.c_str(), X_OK) == 0;
}

// The shift rounds down: 33000000 bytes print as "31 MiB".
std::string Mebibytes(unsigned long long bytes) { return std::to_string(bytes >> 20) + " MiB"; }

class Doctor {
 public:
  explicit Doctor(std::ostream& out) : out_(out) {}

  // Returns 0 when no problem was counted, else 1, however many there were. A failed
  // Configuration() has already counted its own problem, so the "all is well" line cannot follow
  // it.
  int Run() {
    if (Configuration()) {
      Directories();
      Networks();
      WrapperOptions();
    }
    if (problems_ == 0) {
      out_ << "all is well\n";
      return 0;
    }
    out_ << problems_ << (problems_ == 1 ? " thing needs" : " things need") << " the sysop\n";
    return 1;
  }

 private:
  void Ok(const std::string& text) { out_ << "ok: " << text << "\n"; }
  // Every problem must pass through here: a line written straight to out_ would leave the exit
  // status at 0.
  void Problem(const std::string& text, const std::string& fix) {
    ++problems_;
    out_ << "needs you: " << text << " - " << fix << "\n";
  }

  // True only when Config has been loaded and may be read by the other checks. The file's own
  // problem is asked for first, since it gives the sysop a more exact text than a failed load.
  bool Configuration() {
    const std::string problem = ConfigFileProblem();
    if (!problem.empty()) {
      Problem(problem, "run MELKACFG in this directory (the one the host runs MELKA from) and save its settings");
      return false;
    }
    if (!LoadConfig(0)) {
      Problem(WholeHostPath(kConfigFileName) + " cannot be read", "check the disk and the file's permissions");
      return false;
    }
    Ok(WholeHostPath(kConfigFileName) + " is valid");
    return true;
  }

  // Each directory of MELKA.CFG: written with its final "\", there, and
  // writable where the programs write; the space left where files arrive.
  void Directories() {
    // The flags steer one common loop: "made" turns a missing directory into an ok line, "written"
    // adds the permission test, and "receives" adds the free space test.
    struct Dir {
      const char* what;
      std::string text;
      bool written;    // the programs write there
      bool made;       // MELKA makes it when it is missing
      bool receives;   // received files land there: its free space counts
    } dirs[] = {
        {"the network data directory", Trimmed(Config.NetDataDir()), false, false, false},
        {"the hold directory", Trimmed(Config.HoldDir()), true, false, true},
        {"the upload directory", Trimmed(Config.SysopUploadDir()), true, true, true},
        {"the shareware directory", Trimmed(Config.SharewareDir()), false, false, false},
    };
    for (const Dir& d : dirs) {
      const std::string named = std::string(d.what) + " " + (d.text.empty() ? "(the current one)" : d.text);
      // An empty text stands for the current directory and needs no separator; testing for it
      // first also keeps back() off an empty string. Either slash is accepted.
      if (!d.text.empty() && d.text.back() != '\\' && d.text.back() != '/') {
        Problem(named + " lacks its final \\, so file names are joined to it wrongly",
                "write it as " + d.text + "\\ in MELKACFG");
        // Each directory gets one line at most: the first problem ends its checks, as the later
        // ones would only repeat the same cause.
        continue;
      }
      const std::string path = WholeHostPath(d.text.empty() ? "." : d.text);
      if (!IsDirectory(path)) {
        if (d.made) {
          Ok(named + " (" + path + ") is made when the first file arrives");
        } else {
          Problem(named + " (" + path + ") is missing", "make it: mkdir -p " + path);
        }
        continue;
      }
      if (d.written && ::access(path.c_str(), W_OK) != 0) {
        Problem(named + " (" + path + ") cannot be written by this user",
                "give the user that runs MELKA write permission");
        continue;
      }
      std::string space;
      struct statvfs fsInfo;
      if (d.receives && ::statvfs(path.c_str(), &fsInfo) == 0) {
        // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize.
        // The cast comes before the multiplication so that the product is computed in the wide
        // type.
        const unsigned long long left = static_cast<unsigned long long>(fsInfo.f_bavail) * fsInfo.f_frsize;
        if (left < kLittleSpace) {
          Problem(named + " (" + path + ") has only " + Mebibytes(left) + " left", "make room on its file system");
          continue;
        }
        space = ", " + Mebibytes(left) + " free";
      }
      // When statvfs fails, space stays empty and the directory is still reported as there,
      // without a figure.
      Ok(named + " (" + path + ") is there" + space);
    }
  }

  // Stops when the list cannot be read or holds no network of kOwnKind; otherwise each network of
  // that kind gets its own checks.
  void Networks() {
    const NetworkList list = ReadNetworkList(Trimmed(Config.NetDataDir()));
    const std::string fix = "let the host's network software write it (its network settings), or correct the path "
                            "of the network data directory in MELKACFG";
    if (!list.Read()) {
      Problem("the host's network list: " + list.problem,
              list.status == NetworkList::Status::kUnreadable ? "check the disk and the file's permissions" : fix);
      return;
    }
    // A fallback counts as a problem but does not end the check: the networks that were read are
    // still examined.
    if (!list.fellBack.empty()) Problem(list.fellBack, "let the host write networks.json again, or correct it");
    std::string own;
    // Builds entries such as "a) BENCHNET (.0)" for index 0, separated by commas; an empty result
    // means no network matched.
    for (const Network& n : list.networks)
      if (n.kind == kOwnKind)
        own += (own.empty() ? "" : ", ") + Letter(n) + " " + n.netName + " (." + std::to_string(n.index) + ")";
    if (own.empty()) {
      Problem(list.path + " lists no network of this system's mail format", fix);
      return;
    }
    Ok(list.path + " lists " + std::to_string(list.networks.size()) +
       (list.networks.size() == 1 ? " network" : " networks") + "; of this system's format: " + own);
    for (const Network& n : list.networks)
      if (n.kind == kOwnKind) Network1(n);
  }

  // Index 0 gives "a)", index 2 "c)"; from kMaxListedNetworks on there is no letter and "-)" is
  // shown.
  static std::string Letter(const Network& n) {
    return n.index < kMaxListedNetworks ? std::string(1, static_cast<char>('a' + n.index)) + ")" : "-)";
  }

  // One network of this system's format.
  void Network1(const Network& n) {
    const std::string name = "network ." + std::to_string(n.index) + " " + n.netName;
    const std::string dir = WholeHostPath(n.packetDir.empty() ? "." : n.packetDir);
    if (!IsDirectory(dir)) {
      Problem(name + ": its packet directory " + dir + " is missing",
              "make it, or correct the network's directory in the host's settings");
      return;
    }
    if (::access(dir.c_str(), W_OK) != 0) {
      Problem(name + ": its packet directory " + dir + " cannot be written by this user",
              "give the user that runs MELKA write permission");
    }
    // Numbers from 1 to 32766 pass; 0, negative numbers and 32767 are reported.
    if (n.ownSystem < 1 || n.ownSystem > 32766) {
      Problem(name + ": this system's number on it is" + std::string(n.ownSystem < 0 ? "" : " ") +
                  std::to_string(n.ownSystem) + ", no system number",
              "set this system's number in the host's network settings");
    } else {
      Ok(name + ": this system is @" + std::to_string(n.ownSystem) + ", its packet directory " + dir);
    }
    std::vector<int16_t> index;
    std::string error;
    // A failed read and an empty index are kept apart because their remedies differ: the disk or
    // permissions in one case, the host's system lists in the other.
    if (!ReadSystemIndex(n.packetDir, index, error)) {
      Problem(name + ": " + error, "check the disk and the file's permissions");
    } else if (index.empty()) {
      Problem(name + ": BBSDATA.IND in " + dir + " lists no system, so no file can be sent",
              "let the host's network software update the network's system lists");
    }
    HostPrograms(n, name);
    Journals(n, name);
    FailedRuns(n, name);
    WaitingSends(n, name);
  }

  // Follows the path a message takes: the host's program file, its line for kAppNumber, then the
  // program named there. Each step needs the one before, so the first failure returns. Files whose
  // name differs only in case are reported beforehand, whether or not the right one exists.
  void HostPrograms(const Network& n, const std::string& name) {
    const std::string path = HostProgramsPath(n.packetDir);
    const std::string setup = "run MELKACMD setup-host " + n.netName;
    for (const std::string& other : OtherCaseHostPrograms(n.packetDir))
      Problem(name + ": the host does not read " + other + ", only " + path,
              "move the lines you need into " + std::string(kHostProgramsName) + " and remove it (" + setup + ")");
    bool exists = false;
    std::string text, error;
    if (!ReadHostPrograms(n.packetDir, exists, text, error)) {
      Problem(name + ": " + error, "check the disk and the file's permissions");
      return;
    }
    if (!exists) {
      Problem(name + ": " + path +
                  " is missing: the host hands this system's messages to no program, and they are lost",
              setup);
      return;
    }
    const std::string program = HostProgramFor(text, kAppNumber);
    if (program.empty()) {
      Problem(name + ": no line of " + path + " takes appNumber 398: this system's messages are lost", setup);
      return;
    }
    // A name starting with "/" is used as it stands; any other is resolved through WholeHostPath
    // before the file is tested.
    const std::string whole = program.front() == '/' ? program : WholeHostPath(program);
    if (!IsExecutableFile(whole)) {
      Problem(name + ": " + path + " names " + program + " for 398, which is not an executable file",
              setup + " (or chmod +x " + whole + ")");
      return;
    }
    Ok(name + ": " + path + " runs " + program + " for 398");
  }

  // The mere presence of one of these files is the sign of an unfinished run; their contents are
  // not read. Each one found is a problem of its own.
  void Journals(const Network& n, const std::string& name) {
    for (const char* journal : {kSendJournalName, kDropJournalName, kIncomingDropName}) {
      const std::string path = WholeHostPath(n.packetDir + journal);
      struct stat st;
      if (CurrentFileSys().StatPath(path.c_str(), &st) != 0) continue;
      Problem(name + ": " + path + " was left by a run that stopped half-way",
              "any start on the network finishes it: run MELKACMD list " + n.netName);
    }
  }

  // Only counts the runs and quotes the last one in the list; they are not marked seen here, so
  // running the check again reports them again.
  void FailedRuns(const Network& n, const std::string& name) {
    std::vector<FailedRun> runs;
    uint64_t end = 0;
    std::string error;
    if (!ReadFailedRuns(n.packetDir, runs, end, error)) {
      Problem(name + ": " + error, "check the disk and the file's permissions");
      return;
    }
    if (runs.empty()) return;
    Problem(name + ": " + std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") +
                " of MELKA failed since you last looked, the last " + FailedRunText(runs.back()),
            "see MELKACMD list " + n.netName + " (or [L] in MELKAM), which marks them seen");
  }

  void WaitingSends(const Network& n, const std::string& name) {
    std::vector<PendingSend> sends;
    std::string error;
    if (!ReadPendingSends(n.packetDir, sends, error)) {
      Problem(name + ": " + error, "check the disk and the file's permissions");
      return;
    }
    const double now = NowDateTime();
    int waiting = 0;
    // The comparison is strict: an age of exactly 3 days is not yet counted.
    for (const PendingSend& p : sends)
      if (AgeInDays(p.transferId, now) > kAskPeriodDays) ++waiting;
    if (waiting == 0) return;
    Problem(name + ": " + std::to_string(waiting) + (waiting == 1 ? " send waits" : " sends wait") +
                " for receipts longer than " + std::to_string(kAskPeriodDays) + " days",
            "see MELKACMD list " + n.netName + "; ask the systems' sysops, or drop what will not come");
  }

  // The options the wrapper puts before the host's arguments: those of
  // MELKA_OPTIONS when it is set, else of MELKA.OPT here; each must be one
  // MELKA takes, or it would be taken for the packet.
  void WrapperOptions() {
    std::string from;
    std::vector<std::string> list;
    switch (ReadWrapperOptions(list, from)) {
      case WrapperWords::kNone:
        Ok("the wrapper gives MELKA no options (no MELKA.OPT here, no MELKA_OPTIONS)");
        return;
      case WrapperWords::kUnreadable:
        Problem(from + " cannot be read", "check the disk and the file's permissions");
        return;
      case WrapperWords::kRead:
        break;
    }
    // Collected for the ok line, each word with a space before it, so the text follows the colon
    // directly.
    std::string given;
    for (const std::string& w : list) given += " " + w;
    std::string bad;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string& w = list[i];
      if (w == "--quiet") continue;
      // An option with a separate value needs a word after it; as the last word it falls through
      // to the bad ones. The value is skipped by ++i, or it would be judged as an option itself.
      // So "--ask-after 5 -C DIR" passes, while "--ask-after x" names only "--ask-after" as bad.
      if ((w == "--ask-after" || w == "-C") && i + 1 < list.size()) {
        if (w == "--ask-after" && list[i + 1].find_first_not_of("0123456789") != std::string::npos) bad += " " + w;
        ++i;
        continue;
      }
      // Takes the joined form, such as "-CDIR"; the length test keeps a lone "-C" from passing
      // here.
      if (w.size() > 2 && w.rfind("-C", 0) == 0) continue;
      bad += " " + w;
    }
    if (!bad.empty()) {
      Problem(from + " gives MELKA words it does not take:" + bad,
              "leave only --quiet, --ask-after DAYS and -C DIR there");
      return;
    }
    Ok("the wrapper's options (" + from + "):" + (list.empty() ? std::string(" none") : given));
  }

  // Held by reference, so the stream must outlive the Doctor; in RunDoctor the object lasts only
  // for the one call.
  std::ostream& out_;
  int problems_ = 0;
};

}  // namespace

int RunDoctor(std::ostream& out) { return Doctor(out).Run(); }

}  // namespace melka
