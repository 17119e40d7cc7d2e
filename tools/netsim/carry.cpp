#include "tools/netsim/carry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "formats/configrecord.h"
#include "toolkit/bytes.h"
#include "toolkit/dospath.h"
#include "tools/packet/packet.h"
#include "tools/pktlist/listing.h"

namespace fs = std::filesystem;

namespace melka::tools {
namespace {

constexpr const char* kOutbound = "P398.NET";
constexpr const char* kInbound = "INBOUND.PKT";         // in the packet directory while the receiver runs
constexpr const char* kInboundDos = "NET\\INBOUND.PKT";  // the same, as the receiver is given it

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
      if (fs::file_size(net_.PacketDir(s.number) + kOutbound, ec) > 0 && !ec) result_.mailLeft = true;
    }
    if (result_.mailLeft)
      err_ << "netsim: mail is still waiting after " << options_.maxRounds << " rounds; run carry again\n";
    return result_;
  }

 private:
  // Takes every outbound file; false when there was no mail at all.
  bool CollectRound() {
    bool any = false;
    for (const NetSystem& s : net_.systems) {
      const std::string path = net_.PacketDir(s.number) + kOutbound;
      std::vector<uint8_t> data;
      if (!ReadWholeFile(path, data) || data.empty()) continue;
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
      std::ofstream(path, std::ios::binary | std::ios::trunc);
    }
    return any;
  }

  void Route(const Message& m, int from) {
    std::vector<int> targets;
    if (m.destCount() >= 2)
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
          // Staged on disk before the outbound file is emptied.
          if (!AppendFile(net_.PacketDir(to) + kInbound, copy.Bytes())) {
            DeadLetter(copy, from, "cannot write the incoming packet of system " + std::to_string(to));
            continue;
          }
          ++inbound_[to];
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

  void Mail(const Message& m, int to) {
    std::string entry = "--- " + std::string(m.msgKind() == kMsgLetter ? "Letter" : "Notice") + " from system @" +
                        std::to_string(m.fromSystem()) + ", " + DayText(m.I32(hdr::kDayNumber)) + "\n" +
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

  void RunReceivers() {
    for (const auto& [to, messages] : inbound_) {
      const std::string packetPath = net_.PacketDir(to) + kInbound;
      std::error_code ec;
      const uintmax_t bytes = fs::file_size(packetPath, ec);
      const int status = RunReceiver(to);
      out_ << "round " << round_ << ": MELKA at system " << to << " on " << messages << " message"
           << (messages == 1 ? "" : "s") << " (" << bytes << " bytes): "
           << (status == 0 ? "done" : "FAILED, status " + std::to_string(status)) << "\n";
      if (status != 0) ++result_.failedRuns;
      // Kept for the sysop to look at with pktlist, numbered over all runs.
      std::string keep;
      for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/NETSIM/IN%04d.PKT", n);
        keep = net_.SystemDir(to) + name;
        if (!fs::exists(keep, ec)) break;
      }
      fs::rename(packetPath, keep, ec);
      if (ec) err_ << "netsim: cannot keep " << packetPath << " as " << keep << ": " << ec.message() << "\n";
    }
    inbound_.clear();
  }

  // The receiver in the system's directory, on the packet in its packet
  // directory; its output goes to NETSIM/RUNS.TXT. Killed when it takes
  // longer than the timeout. Gives its exit status, or -1.
  int RunReceiver(int to) {
    const std::string dir = net_.SystemDir(to);
    const std::string log = dir + "/NETSIM/RUNS.TXT";
    std::error_code made;
    fs::create_directories(dir + "/NETSIM", made);
    // A hand-made system is given the packet by its whole path; the demo
    // layout's by the path its receiver expects.
    const NetSystem* placed = net_.Find(to);
    const std::string packet =
        placed != nullptr && !placed->placedDir.empty() ? net_.PacketDir(to) + kInbound : kInboundDos;
    AppendText(log, "=== round " + std::to_string(round_) + "\n");
    const pid_t pid = fork();
    if (pid < 0) {
      err_ << "netsim: cannot start " << options_.melka << ": " << std::strerror(errno) << "\n";
      return -1;
    }
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int outFd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (in < 0 || outFd < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(outFd, 1);
      dup2(outFd, 2);
      execl(options_.melka.c_str(), "MELKA", packet.c_str(), static_cast<char*>(nullptr));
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
        err_ << "netsim: MELKA at system " << to << " took longer than " << options_.timeoutSeconds
             << " seconds and was stopped\n";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 127) err_ << "netsim: cannot run " << options_.melka << "\n";
      return WEXITSTATUS(status);
    }
    err_ << "netsim: MELKA at system " << to << " ended by signal " << WTERMSIG(status) << "\n";
    return -1;
  }

  const Network& net_;
  const CarryOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  int round_ = 0;
  std::map<int, int> inbound_;  // messages staged for each system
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
