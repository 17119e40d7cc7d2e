#include "tools/netsim/carry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/configrecord.h"
#include "formats/hostfiles.h"
#include "store/netlist.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "toolkit/dospath.h"
#include "tools/packet/packet.h"
#include "tools/pktlist/listing.h"

namespace fs = std::filesystem;

namespace melka::tools {
namespace {

constexpr const char* kOutbound = "P398.NET";
constexpr const char* kPrograms = "eprogs.net";  // the host opens this name alone

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// The entry of a directory named so in any case; empty when there is none.
std::string FindNamed(const std::string& dir, const std::string& name) {
  std::error_code ec;
  if (fs::exists(dir + name, ec)) return dir + name;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (Upper(e.path().filename().string()) == Upper(name)) return e.path().string();
  return "";
}

// The outbound packet files of a packet directory as the host's pick-up
// matches them: every regular file "p*.net" in any case, in name order.
std::vector<std::string> OutboundFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::string upper = Upper(name);
    if (e.is_regular_file(ec) && upper.size() >= 5 && upper[0] == 'P' && upper.ends_with(".NET")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = (fs::path(dir) / name).string();
  return names;
}

// Reads an outbound file as the host's pick-up does: open, an exclusive
// flock while it reads to the end, unlock, close. The caller removes it
// afterwards (a writer may slip in between, as on the host). False with a
// message when it cannot be read; the file is then left for the next round.
bool TakeFile(const std::string& path, std::vector<uint8_t>& data, std::ostream& err) {
  data.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) err << "netsim: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  bool ok = true;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      err << "netsim: cannot lock " << path << ": " << std::strerror(errno) << "\n";
      ok = false;
      break;
    }
  }
  uint8_t buf[65536];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err << "netsim: cannot read " << path << ": " << std::strerror(errno) << "\n";
      ok = false;
      break;
    }
    data.insert(data.end(), buf, buf + n);
  }
  flock(fd, LOCK_UN);
  close(fd);
  return ok;
}

// The program that a packet directory's eprogs.net names for appNumber:
// the first line "PROGRAM LOW HIGH" whose range holds it; empty for none.
// The host opens that name alone: an "EPROGS.NET" is not read.
std::string ProgramFor(const std::string& packetDir, int appNumber) {
  std::ifstream in((fs::path(packetDir) / kPrograms).string());
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string program;
    long low = 0, high = 0;
    if (words >> program >> low >> high && appNumber >= low && appNumber <= high) return program;
  }
  return "";
}

// The network of a system's network list (in the network data directory its
// MELKA.CFG names; store/netlist.h) whose packet directory is packetDir: its
// index and the directory text as the list writes it. Index 0 and packetDir
// when none is.
void NetworkRecordOf(const std::string& systemDir, const std::string& packetDir, int& index, std::string& dirText) {
  index = 0;
  dirText = packetDir;
  std::vector<uint8_t> cfgBytes;
  ConfigRecord cfg;
  if (!ReadWholeFile(systemDir + "/" + kConfigFileName, cfgBytes) || cfgBytes.size() != cfg.bytes.size()) return;
  std::copy(cfgBytes.begin(), cfgBytes.end(), cfg.bytes.begin());
  const auto inSystem = [&systemDir](const std::string& dos) {
    return HostPath(PlainPath(dos).rfind('/', 0) == 0 ? dos : systemDir + "/" + dos);
  };
  std::string dataDir = inSystem(cfg.NetDataDir());
  if (!dataDir.ends_with("/")) dataDir += "/";
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(packetDir, ec);
  for (const melka::Network& n : ReadNetworkList(dataDir).networks) {
    if (n.packetDir.empty()) continue;
    std::error_code ec2;
    if (fs::weakly_canonical(inSystem(n.packetDir), ec2) == wanted) {
      index = n.index;
      dirText = n.dirText;
      return;
    }
  }
}

// A word for the shell, as it stands.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool AppendFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool AppendText(const std::string& path, const std::string& text) {
  return AppendFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Mailbox text as it came, but for control characters, shown as \xNN.
std::string Readable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c != 127) {
      out += static_cast<char>(c);
    } else {
      AppendHexByte(out, c);
    }
  }
  return out;
}

// A notice body as mailbox text: a letter's title ends at its first NUL;
// CR LF ends a line.
std::string NoticeText(const Message& m) {
  std::string body(m.body.begin(), m.body.end());
  std::string text;
  if (m.msgKind() == kMsgLetter) {
    const size_t nul = body.find('\0');
    if (nul != std::string::npos) {
      text = "Title: " + Readable(body.substr(0, nul)) + "\n";
      body = body.substr(nul + 1);
    }
  }
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find("\r\n", start);
    if (end == std::string::npos) end = body.size();
    text += Readable(body.substr(start, end - start)) + "\n";
    start = end + 2;
  }
  return text;
}

class Carrier {
 public:
  Carrier(const Network& net, const CarryOptions& options, std::ostream& out, std::ostream& err)
      : net_(net), options_(options), out_(out), err_(err) {}

  CarryResult Run() {
    for (int round = 1; round <= options_.maxRounds; ++round) {
      round_ = round;
      if (!CollectRound()) return result_;
      ++result_.rounds;
      RunReceivers();
    }
    for (const NetSystem& s : net_.systems) {
      std::error_code ec;
      for (const std::string& path : OutboundFiles(net_.PacketDir(s.number)))
        if (fs::file_size(path, ec) > 0 && !ec) result_.mailLeft = true;
    }
    if (result_.mailLeft)
      err_ << "netsim: mail is still waiting after " << options_.maxRounds << " rounds; run carry again\n";
    return result_;
  }

 private:
  // Takes every outbound file and removes it; false when there was no mail
  // at all.
  bool CollectRound() {
    bool any = false;
    for (const NetSystem& s : net_.systems) {
      for (const std::string& path : OutboundFiles(net_.PacketDir(s.number))) {
      std::vector<uint8_t> data;
      std::error_code ec;
      if (!TakeFile(path, data, err_)) continue;
      if (data.empty()) {
        fs::remove(path, ec);
        continue;
      }
      any = true;
      const Scan scan = ScanPacket(data);
      out_ << "round " << round_ << ": system " << s.number << " sends " << scan.messages.size() << " message"
           << (scan.messages.size() == 1 ? "" : "s") << " (" << data.size() << " bytes)\n";
      for (const Message& m : scan.messages) {
        if (m.complete && m.msgKind() == kMsgDeleted) {
          ++result_.passedOver;
          continue;
        }
        if (m.complete)
          Route(m, s.number);
        else
          DeadLetter(m, s.number, "cut short at byte " + std::to_string(scan.errorOffset) + ": " + scan.error);
      }
      // Everything in it is now delivered or kept as a dead letter.
      fs::remove(path, ec);
      if (ec) err_ << "netsim: cannot remove " << path << ": " << ec.message() << "\n";
      }
    }
    return any;
  }

  void Route(const Message& m, int from) {
    std::vector<int> targets;
    if (!m.destinations.empty())
      targets.assign(m.destinations.begin(), m.destinations.end());
    else
      targets.push_back(m.toSystem());
    for (int to : targets) {
      Message copy = m;
      PutI16(copy.header.data() + hdr::kToSystem, static_cast<int16_t>(to));
      if (!copy.destinations.empty()) {
        copy.destinations.clear();
        PutI16(copy.header.data() + hdr::kDestCount, 0);
        if (copy.HasNetHeader()) PutI16(copy.body.data() + net::kToSystem, static_cast<int16_t>(to));
      }
      if (!net_.Find(to)) {
        DeadLetter(copy, from, "addressed to system " + std::to_string(to) + ", which is not on the network");
        continue;
      }
      switch (m.msgKind()) {
        case kMsgNetFile:
          // The receiver steps by the NetFileHeader's blockLength; a message whose
          // body says otherwise would put it out of step with the packet.
          if (!copy.HasNetHeader() || copy.bodyLength() != 64 + copy.NetI32(net::kBlockLength)) {
            DeadLetter(copy, from, "net-file message whose bodyLength does not match its blockLength");
            continue;
          }
          if (Lose(copy, to)) continue;
          if (ProgramOf(to, copy.I16(hdr::kAppNumber)).empty()) {
            DeadLetter(copy, from, "no program in " + std::string(kPrograms) + " of system " + std::to_string(to) +
                                       " takes appNumber " + std::to_string(copy.I16(hdr::kAppNumber)));
            continue;
          }
          inbound_[to].push_back(copy);
          break;
        case kMsgOneLine:
        case kMsgLetter:
          Mail(copy, to);
          break;
        default:
          DeadLetter(copy, from, "message kind " + std::to_string(m.msgKind()) + " is not carried");
          continue;
      }
      ++result_.delivered;
    }
  }

  // Whether the copy for `to` is a block that the options lose: the first
  // copy of that block of its transfer for that system.
  bool Lose(const Message& m, int to) {
    const int netCase = m.NetI16(net::kNetCase);
    if (netCase != 1 && netCase != 2) return false;
    const int block = m.NetI16(net::kBlockNumber);
    for (const LostBlock& l : options_.lose) {
      if (l.block != block || (l.system != 0 && l.system != to)) continue;
      const auto key = std::make_tuple(m.NetF64(net::kTransferId), to, block);
      if (std::find(lost_.begin(), lost_.end(), key) != lost_.end()) return false;
      lost_.push_back(key);
      ++result_.lost;
      out_ << "round " << round_ << ": block " << block << " for system " << to << " lost on the way (--lose)\n";
      return true;
    }
    return false;
  }

  void Mail(const Message& m, int to) {
    std::string entry = "--- " + std::string(m.msgKind() == kMsgLetter ? "Letter" : "Notice") + " from system @" +
                        std::to_string(m.fromSystem()) + ", " + UnixTimeText(static_cast<uint32_t>(m.I32(hdr::kWrittenAt))) + " UTC" + "\n" +
                        NoticeText(m) + "\n";
    if (!AppendText(net_.MailboxPath(to), entry))
      err_ << "netsim: cannot write the mailbox of system " << to << "\n";
    out_ << "round " << round_ << ": " << (m.msgKind() == kMsgLetter ? "letter" : "notice") << " for the sysop of system "
         << to << "\n";
  }

  void DeadLetter(const Message& m, int from, const std::string& why) {
    ++result_.deadLetters;
    const std::string line = "round " + std::to_string(round_) + ", outbound of system " + std::to_string(from) +
                             ", message at byte " + std::to_string(m.offset) + ": " + why + "\n";
    err_ << "netsim: kept as a dead letter: " << line;
    if (!AppendFile(net_.DeadLetterPacket(), m.Bytes()) || !AppendText(net_.DeadLetterLog(), line))
      err_ << "netsim: cannot write the dead-letter files in " << net_.dir << "\n";
  }

  // The program for appNumber at a system: --melka's, else its eprogs.net's.
  std::string ProgramOf(int to, int appNumber) const {
    if (!options_.melka.empty()) return Quoted(options_.melka);
    return ProgramFor(net_.PacketDir(to), appNumber);
  }

  // The host's incoming file for a message's program, "TEMP<appNumber>.NET".
  static std::string IncomingName(const Message& m) { return "TEMP" + std::to_string(m.I16(hdr::kAppNumber)) + ".NET"; }

  // Each message appended to the host's incoming file and its program run at
  // once (the older host's way: all of a system's messages of a round, one
  // run, the file removed after it).
  void RunReceivers() {
    for (const auto& [to, messages] : inbound_) {
      if (options_.olderHost) {
        std::map<std::string, std::vector<const Message*>> byFile;
        for (const Message& m : messages) byFile[IncomingName(m)].push_back(&m);
        for (const auto& [name, group] : byFile) {
          std::vector<uint8_t> bytes;
          for (const Message* m : group) AppendBytes(bytes, m->Bytes());
          Hand(to, *group.front(), name, bytes, static_cast<int>(group.size()));
          std::error_code ec;
          const std::string incoming = FindNamed(net_.PacketDir(to), name);
          if (!incoming.empty()) fs::remove(incoming, ec);
        }
      } else {
        for (const Message& m : messages) Hand(to, m, IncomingName(m), m.Bytes(), 1);
      }
    }
    inbound_.clear();
  }

  static void AppendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  }

  // Appends the bytes to the incoming file, keeps a copy in NETSIM/ for the
  // sysop (numbered over all runs) and runs the program on the file.
  void Hand(int to, const Message& first, const std::string& name, const std::vector<uint8_t>& bytes, int messages) {
    const std::string dir = net_.SystemDir(to);
    const std::string packetDir = net_.PacketDir(to);
    std::error_code ec;
    fs::create_directories(dir + "/NETSIM", ec);
    std::string keep;
    for (int n = 1;; ++n) {
      char kept[32];
      std::snprintf(kept, sizeof kept, "/NETSIM/IN%04d.PKT", n);
      keep = dir + kept;
      if (!fs::exists(keep, ec)) break;
    }
    int index = 0;
    std::string dirText;
    NetworkRecordOf(dir, packetDir, index, dirText);
    // The host joins the list's directory text and the name as they stand: a
    // directory without its final "/" puts the file beside it.
    const std::string incoming =
        HostPath(PlainPath(dirText).rfind('/', 0) == 0 ? dirText + name : dir + "/" + dirText + name);
    if (!AppendFile(incoming, bytes) || !AppendFile(keep, bytes)) {
      err_ << "netsim: cannot write " << incoming << "\n";
      ++result_.failedRuns;
      return;
    }
    const std::string command =
        ProgramOf(to, first.I16(hdr::kAppNumber)) + " " + dirText + name + " ." + std::to_string(index);
    const int status = RunProgramOf(to, command);
    out_ << "round " << round_ << ": " << (messages == 1 ? "" : std::to_string(messages) + " messages, ") << "system "
         << to << " runs " << command << " (" << bytes.size() << " bytes): "
         << (status == 0 ? "done" : "FAILED, status " + std::to_string(status)) << "\n";
    if (status != 0) ++result_.failedRuns;
  }

  // The command through the shell in the system's directory; its output goes
  // to NETSIM/RUNS.TXT. Killed when it takes longer than the timeout. Gives
  // its exit status, or -1.
  int RunProgramOf(int to, const std::string& command) {
    const std::string dir = net_.SystemDir(to);
    const std::string log = dir + "/NETSIM/RUNS.TXT";
    AppendText(log, "=== round " + std::to_string(round_) + ": " + command + "\n");
    const pid_t pid = fork();
    if (pid < 0) {
      err_ << "netsim: cannot start " << command << ": " << std::strerror(errno) << "\n";
      return -1;
    }
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int outFd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (in < 0 || outFd < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(outFd, 1);
      dup2(outFd, 2);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeoutSeconds);
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        err_ << "netsim: " << command << " at system " << to << " took longer than " << options_.timeoutSeconds
             << " seconds and was stopped\n";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 127) err_ << "netsim: cannot run " << command << "\n";
      return WEXITSTATUS(status);
    }
    err_ << "netsim: " << command << " at system " << to << " ended by signal " << WTERMSIG(status) << "\n";
    return -1;
  }

  const Network& net_;
  const CarryOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  int round_ = 0;
  std::map<int, std::vector<Message>> inbound_;  // net-file messages for each system, in order
  std::vector<std::tuple<double, int, int>> lost_;  // transferId, system, block
  CarryResult result_;
};

void ShowFile(const std::string& title, const std::string& path, bool (*list)(const std::vector<uint8_t>&, std::ostream&),
              std::ostream& out) {
  std::vector<uint8_t> data;
  out << "  " << title << ":";
  if (!ReadWholeFile(path, data) || data.empty()) {
    out << " none\n";
    return;
  }
  out << "\n";
  std::ostringstream listing;
  list(data, listing);
  std::istringstream lines(listing.str());
  for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
}

// The sysop upload directory that the system's MELKA.CFG names, as a host
// path: relative to the system's directory, where the receiver runs, unless
// it is absolute (a drive letter is dropped). False with the reason when
// MELKA.CFG is missing or invalid or names none.
bool UploadDirectory(const std::string& systemDir, std::string& path, std::string& problem) {
  std::vector<uint8_t> bytes;
  ConfigRecord cfg;
  if (!ReadWholeFile(systemDir + "/" + kConfigFileName, bytes) || bytes.size() != cfg.bytes.size()) {
    problem = std::string(kConfigFileName) + " is missing or not " + std::to_string(cfg.bytes.size()) + " bytes long";
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), cfg.bytes.begin());
  const std::string dos = cfg.SysopUploadDir();
  if (dos.empty() || dos[0] == '\0') {
    problem = std::string(kConfigFileName) + " names no sysop upload directory";
    return false;
  }
  path = HostPath(PlainPath(dos).rfind('/', 0) == 0 ? dos : systemDir + "/" + dos);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return true;
}

}  // namespace

CarryResult Carry(const Network& net, const CarryOptions& options, std::ostream& out, std::ostream& err) {
  return Carrier(net, options, out, err).Run();
}

void ShowNetwork(const Network& net, std::ostream& out) {
  for (const NetSystem& s : net.systems) {
    const std::string dir = net.SystemDir(s.number);
    // Paths inside the system's directory are shown from there.
    const auto shown = [&dir](const std::string& path) {
      return path.rfind(dir + "/", 0) == 0 ? path.substr(dir.size() + 1) : path;
    };
    out << "== System " << s.number << " \"" << s.name << "\" (" << dir << ")\n";
    std::string upload, problem;
    if (!UploadDirectory(dir, upload, problem)) {
      out << "  received files: " << problem << "\n";
    } else {
      out << "  received files (" << shown(upload) << "):";
      std::error_code ec;
      bool any = false;
      for (const auto& e : fs::directory_iterator(upload, ec)) {
        if (!e.is_regular_file()) continue;
        out << "\n    " << e.path().filename().string() << "  " << e.file_size() << " bytes";
        any = true;
      }
      out << (any ? "\n" : " none\n");
    }
    const std::string packets = net.PacketDir(s.number);
    ShowFile("send list (" + shown(packets + "MELKATMP.SND") + ")", packets + "MELKATMP.SND", ListSendList, out);
    ShowFile("hold list (" + shown(packets + "MELKATMP.REC") + ")", packets + "MELKATMP.REC", ListHoldList, out);
    ShowFile("outbound mail (" + shown(packets + kOutbound) + ")", packets + kOutbound, ListPacket, out);
    std::ifstream mail(net.MailboxPath(s.number));
    out << "  mailbox, the notices (" << shown(net.MailboxPath(s.number)) << "):";
    std::string line;
    bool any = false;
    while (std::getline(mail, line)) {
      out << "\n    " << line;
      any = true;
    }
    out << (any ? "\n" : " empty\n");
  }
  std::vector<uint8_t> dead;
  if (ReadWholeFile(net.DeadLetterLog(), dead) && !dead.empty())
    out << "== Dead letters (" << net.DeadLetterLog() << "):\n" << std::string(dead.begin(), dead.end());
}

}  // namespace melka::tools
