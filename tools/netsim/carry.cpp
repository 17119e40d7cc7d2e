#include "tools/netsim/carry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "toolkit/strings.h"
#include "toolkit/fsys.h"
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
  FileSys& sys = CurrentFileSys();
  const int fd = sys.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != ENOENT) err << "netsim: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  bool ok = true;
  while (sys.Lock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      err << "netsim: cannot lock " << path << ": " << std::strerror(errno) << "\n";
      ok = false;
      break;
    }
  }
  uint8_t buf[65536];
  while (ok) {
    const ssize_t n = sys.Read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err << "netsim: cannot read " << path << ": " << std::strerror(errno) << "\n";
      ok = false;
      break;
    }
    data.insert(data.end(), buf, buf + n);
  }
  sys.Lock(fd, LOCK_UN);
  sys.Close(fd);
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
  if (m.msgKind() == kMsgKindLetterNotice) {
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

// Forces the entries of the directory that holds path to disk.
bool SyncDirectoryOf(const std::string& path) {
  const std::string dir = fs::path(path).parent_path().string();
  FileSys& sys = CurrentFileSys();
  const int fd = sys.Open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = sys.Sync(fd) == 0;
  sys.Close(fd);
  return ok;
}

// Appends the bytes (or writes them as the whole file) and forces them to
// disk (a file made anew also by its directory's entry). False with errno
// set.
bool WriteDurably(const std::string& path, const std::vector<uint8_t>& bytes, bool append) {
  FileSys& sys = CurrentFileSys();
  struct stat before;
  const bool existed = sys.StatPath(path.c_str(), &before) == 0;
  const int fd = sys.Open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = sys.Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      sys.Close(fd);
      errno = e;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (sys.Sync(fd) != 0) {
    const int e = errno;
    sys.Close(fd);
    errno = e;
    return false;
  }
  if (sys.Close(fd) != 0) return false;
  return existed || SyncDirectoryOf(path);
}

bool AppendDurably(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteDurably(path, bytes, true);
}

// Removes a file; true when it is gone (also when it was not there).
bool RemoveFile(const std::string& path) {
  return CurrentFileSys().Remove(path.c_str()) == 0 || errno == ENOENT;
}

// FNV-1a over the bytes: tells the file a journal speaks of from another.
uint64_t Fingerprint(const uint8_t* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// The signal that asked carry to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
volatile sig_atomic_t gStopSignal = 0;

void AskToStop(int signal) { gStopSignal = signal; }

// The handlers for the time of a carry, and the ones before it put back after.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = AskToStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[std::size(kSignals)] {};
};

// What carry appends for one outbound file before it removes it: the bytes
// for each file (a destination's queue, a mailbox, the dead-letter files).
using Staged = std::map<std::string, std::vector<uint8_t>>;

// A system's queue, NETSIM/QUEUE.NET: the net-file messages carried to it
// and not yet handed to its program, behind a header line of kQueueHeader
// bytes that gives how many bytes of messages behind it are handed already.
constexpr size_t kQueueHeader = 16;
constexpr const char* kQueueName = "QUEUE.NET";
// The journal of the file being taken: which file, and how long each file
// carry appends to was before (a file that was not there: -1).
constexpr const char* kJournalName = "CARRYING.JNL";
constexpr const char* kJournalTitle = "netsim carry journal";

class Carrier {
 public:
  Carrier(const Network& net, const CarryOptions& options, std::ostream& out, std::ostream& err)
      : net_(net), options_(options), out_(out), err_(err) {}

  CarryResult Run() {
    if (!FinishJournal()) {
      result_.mailLeft = true;
      return result_;
    }
    for (int round = 1; round <= options_.maxRounds && !Stopping() && !halted_; ++round) {
      round_ = round;
      const bool collected = CollectRound();
      if (!collected && !QueuesWaiting()) break;
      if (collected) ++result_.rounds;
      // A journal still open speaks of the queues as they are: no program
      // takes from them until it is finished.
      if (halted_) break;
      RunReceivers();
    }
    if (halted_) {
      result_.mailLeft = true;
      err_ << "netsim: carry stopped after the failure above; the next carry finishes what it left\n";
      return result_;
    }
    if (Stopping()) {
      result_.stopped = gStopSignal;
      result_.mailLeft = true;
      err_ << "netsim: stopped by signal " << gStopSignal << " (" << strsignal(gStopSignal)
           << "); what was taken waits in the systems' NETSIM/" << kQueueName
           << " and the rest in their packet directories: run carry again\n";
      return result_;
    }
    for (const NetSystem& s : net_.systems) {
      std::error_code ec;
      for (const std::string& path : OutboundFiles(net_.PacketDir(s.number)))
        if (fs::file_size(path, ec) > 0 && !ec) result_.mailLeft = true;
    }
    if (QueuesWaiting()) result_.mailLeft = true;
    if (result_.mailLeft && round_ >= options_.maxRounds)
      err_ << "netsim: mail is still waiting after " << options_.maxRounds << " rounds; run carry again\n";
    else if (result_.mailLeft)
      err_ << "netsim: mail that could not be carried (see above) waits for the next carry\n";
    return result_;
  }

 private:
  static bool Stopping() { return gStopSignal != 0; }

  std::string QueuePath(int to) const { return net_.SystemDir(to) + "/NETSIM/" + kQueueName; }
  std::string JournalPath() const { return net_.dir + "/" + kJournalName; }

  bool QueuesWaiting() const {
    std::error_code ec;
    for (const NetSystem& s : net_.systems) {
      const auto size = fs::file_size(QueuePath(s.number), ec);
      if (!ec && size > kQueueHeader) return true;
    }
    return false;
  }

  // Takes every outbound file, delivers what it holds (to the queues, the
  // mailboxes, the dead-letter files, forced to disk) and only then removes
  // it; false when there was no mail at all. A stop asked for ends it after
  // the file it is on.
  bool CollectRound() {
    bool any = false;
    for (const NetSystem& s : net_.systems) {
      for (const std::string& path : OutboundFiles(net_.PacketDir(s.number))) {
        if (Stopping() || halted_) return any;
        std::vector<uint8_t> data;
        if (!TakeFile(path, data, err_)) continue;
        if (data.empty()) {
          Pause(path);
          if (!RemoveTaken(path)) return any;
          continue;
        }
        any = true;
        const Scan scan = ScanPacket(data);
        out_ << "round " << round_ << ": system " << s.number << " sends " << scan.messages.size() << " message"
             << (scan.messages.size() == 1 ? "" : "s") << " (" << data.size() << " bytes)\n";
        staged_.clear();
        const CarryResult before = result_;
        const auto lostBefore = lost_;
        for (const Message& m : scan.messages) {
          if (m.complete && m.msgKind() == kMsgKindDeleted) {
            ++result_.passedOver;
            continue;
          }
          if (m.complete)
            Route(m, s.number);
          else
            DeadLetter(m, s.number, "cut short at byte " + std::to_string(scan.errorOffset) + ": " + scan.error);
        }
        if (!Deliver(path, data)) {
          result_ = before;  // nothing of it went anywhere: it is carried again
          lost_ = lostBefore;
          result_.mailLeft = true;
          continue;
        }
        Pause(path);
        // Everything in it is now delivered or kept as a dead letter, on disk.
        // A file that cannot be removed would be taken again: carry stops,
        // and its next start finishes the journal.
        if (!RemoveTaken(path)) return any;
        RemoveFile(JournalPath());
      }
    }
    return any;
  }

  // Writes what one outbound file holds where it goes, each file forced,
  // under the journal that undoes it should carry end before the outbound
  // file is removed. False with a message when a write failed: what was
  // written is cut back and the outbound file is left.
  bool Deliver(const std::string& source, const std::vector<uint8_t>& data) {
    std::ostringstream journal;
    journal << kJournalTitle << "\n"
            << "source " << data.size() << " " << std::hex << Fingerprint(data.data(), data.size()) << std::dec << " "
            << source << "\n";
    std::map<std::string, long long> sizes;
    for (const auto& [path, bytes] : staged_) {
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      sizes[path] = ec ? -1 : static_cast<long long>(size);
      journal << "output " << sizes[path] << " " << path << "\n";
    }
    journal << "end\n";
    const std::string text = journal.str();
    std::error_code ec;
    if (!WriteDurably(JournalPath(), std::vector<uint8_t>(text.begin(), text.end()), false)) {
      err_ << "netsim: cannot write " << JournalPath() << ": " << std::strerror(errno) << "; " << source
           << " is left for the next carry\n";
      RemoveFile(JournalPath());
      return false;
    }
    for (auto& [path, bytes] : staged_) {
      // A queue begins with its header; one cut back to nothing begins anew.
      if (path.ends_with(std::string("/") + kQueueName) && sizes[path] < static_cast<long long>(kQueueHeader)) {
        RemoveFile(path);
        std::vector<uint8_t> header = QueueHeader(0);
        bytes.insert(bytes.begin(), header.begin(), header.end());
        sizes[path] = -1;
      }
      fs::create_directories(fs::path(path).parent_path(), ec);
      if (!AppendDurably(path, bytes)) {
        err_ << "netsim: cannot write " << path << ": " << std::strerror(errno) << "; " << source
             << " is left for the next carry\n";
        // Cut back, the file is taken again; else the journal does it at the
        // next start, and this carry ends.
        if (CutBack(sizes))
          RemoveFile(JournalPath());
        else
          halted_ = true;
        return false;
      }
    }
    return true;
  }

  // Puts every file back to the size it had (one that was not there is
  // removed). False when one could not be.
  bool CutBack(const std::map<std::string, long long>& sizes) {
    bool all = true;
    for (const auto& [path, size] : sizes) {
      std::error_code ec;
      bool ok = true;
      if (size < 0) {
        ok = RemoveFile(path);
      } else if (fs::exists(path, ec) && fs::file_size(path, ec) > static_cast<uintmax_t>(size)) {
        FileSys& sys = CurrentFileSys();
        const int fd = sys.Open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
        ok = fd >= 0 && sys.Truncate(fd, size) == 0 && sys.Sync(fd) == 0;
        if (fd >= 0) sys.Close(fd);
      }
      if (!ok || ec) {
        err_ << "netsim: cannot put " << path << " back to " << size << " bytes\n";
        all = false;
      }
    }
    return all;
  }

  // A journal left by a carry that ended before it removed the file it
  // names: when that file is still there as it was read (its first bytes
  // the same), what was written for it is cut back, and the file is taken
  // again; when it is gone, its delivery was whole. A journal without its
  // end was written before anything else. False when it cannot be finished.
  bool FinishJournal() {
    std::ifstream in(JournalPath());
    if (!in) return true;
    std::string line, title;
    std::getline(in, title);
    bool whole = false, same = false;
    std::map<std::string, long long> sizes;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "end") {
        whole = true;
      } else if (word == "source") {
        size_t size = 0;
        uint64_t print = 0;
        std::string path;
        words >> size >> std::hex >> print >> std::dec;
        std::getline(words >> std::ws, path);
        std::vector<uint8_t> now;
        same = TakeFile(path, now, err_) && now.size() >= size && Fingerprint(now.data(), size) == print;
      } else if (word == "output") {
        long long size = 0;
        std::string path;
        words >> size;
        std::getline(words >> std::ws, path);
        sizes[path] = size;
      }
    }
    in.close();
    if (title == kJournalTitle && whole && same) {
      out_ << "netsim: an earlier carry ended before it removed a file it had delivered; delivered again\n";
      if (!CutBack(sizes)) {
        err_ << "netsim: cannot finish " << JournalPath() << "; nothing is carried until it is\n";
        return false;
      }
    }
    return RemoveFile(JournalPath());
  }

  // False (and carry halts) when the file cannot be removed.
  bool RemoveTaken(const std::string& path) {
    if (CurrentFileSys().Remove(path.c_str()) != 0 && errno != ENOENT) {
      err_ << "netsim: cannot remove " << path << ": " << std::strerror(errno) << "\n";
      halted_ = true;
      return false;
    }
    if (!SyncDirectoryOf(path)) {
      err_ << "netsim: cannot force the removal of " << path << ": " << std::strerror(errno) << "\n";
      halted_ = true;
      return false;
    }
    return true;
  }

  // Between reading a file and removing it: with --pause, writes the marker
  // (the file's path in it) and waits until it is removed, or a stop is
  // asked for.
  void Pause(const std::string& path) {
    if (options_.pauseMarker.empty()) return;
    const std::string text = path + "\n";
    if (!WriteDurably(options_.pauseMarker, std::vector<uint8_t>(text.begin(), text.end()), false)) {
      err_ << "netsim: cannot write the pause marker " << options_.pauseMarker << "\n";
      return;
    }
    std::error_code ec;
    while (fs::exists(options_.pauseMarker, ec) && !Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::remove(options_.pauseMarker, ec);
  }

  static std::vector<uint8_t> QueueHeader(uint64_t handed) {
    char text[kQueueHeader + 1];
    std::snprintf(text, sizeof text, "%015llu\n", static_cast<unsigned long long>(handed));
    return std::vector<uint8_t>(text, text + kQueueHeader);
  }

  void Stage(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& to = staged_[path];
    to.insert(to.end(), bytes.begin(), bytes.end());
  }
  void Stage(const std::string& path, const std::string& text) {
    Stage(path, std::vector<uint8_t>(text.begin(), text.end()));
  }

  void Route(const Message& m, int from) {
    std::vector<int> targets;
    if (!m.destinations.empty())
      targets.assign(m.destinations.begin(), m.destinations.end());
    else
      targets.push_back(m.toSystem());
    for (int to : targets) {
      Message copy = m;
      PutI16(copy.header.data() + PacketHeader::kToSystem, static_cast<int16_t>(to));
      if (!copy.destinations.empty()) {
        copy.destinations.clear();
        PutI16(copy.header.data() + PacketHeader::kDestCount, 0);
        if (copy.HasNetHeader()) PutI16(copy.body.data() + NetFileHeader::kToSystem, static_cast<int16_t>(to));
      }
      if (!net_.Find(to)) {
        DeadLetter(copy, from, "addressed to system " + std::to_string(to) + ", which is not on the network");
        continue;
      }
      switch (m.msgKind()) {
        case kMsgKindNetFile:
          // The receiver steps by the NetFileHeader's blockLength; a message whose
          // body says otherwise would put it out of step with the packet.
          // A signed message's body ends with its 76-byte trailer, tagged "MSIG".
          if (!copy.HasNetHeader() ||
              (copy.bodyLength() != 64 + copy.NetI32(NetFileHeader::kBlockLength) &&
               !(copy.bodyLength() == 64 + 76 + copy.NetI32(NetFileHeader::kBlockLength) &&
                 std::equal(copy.body.end() - 4, copy.body.end(), "MSIG")))) {
            DeadLetter(copy, from, "net-file message whose bodyLength does not match its blockLength");
            continue;
          }
          if (Lose(copy, to)) continue;
          if (ProgramOf(to, copy.I16(PacketHeader::kAppNumber)).empty()) {
            DeadLetter(copy, from, "no program in " + std::string(kPrograms) + " of system " + std::to_string(to) +
                                       " takes appNumber " + std::to_string(copy.I16(PacketHeader::kAppNumber)));
            continue;
          }
          Stage(QueuePath(to), copy.Bytes());
          break;
        case kMsgKindOneLineNotice:
        case kMsgKindLetterNotice:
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
    const int netCase = m.NetI16(NetFileHeader::kNetCase);
    if (netCase != 1 && netCase != 2) return false;
    const int block = m.NetI16(NetFileHeader::kBlockNumber);
    for (const LostBlock& l : options_.lose) {
      if (l.block != block || (l.system != 0 && l.system != to)) continue;
      const auto key = std::make_tuple(m.NetF64(NetFileHeader::kTransferId), to, block);
      if (std::find(lost_.begin(), lost_.end(), key) != lost_.end()) return false;
      lost_.push_back(key);
      ++result_.lost;
      out_ << "round " << round_ << ": block " << block << " for system " << to << " lost on the way (--lose)\n";
      return true;
    }
    return false;
  }

  void Mail(const Message& m, int to) {
    const bool letter = m.msgKind() == kMsgKindLetterNotice;
    const uint32_t written = static_cast<uint32_t>(m.I32(PacketHeader::kWrittenAt));
    std::string entry = "--- " + std::string(letter ? "Letter" : "Notice") + " from system @" +
                        std::to_string(m.fromSystem()) + ", " + UnixTimeText(written) + " UTC" + "\n" +
                        NoticeText(m) + "\n";
    Stage(net_.MailboxPath(to), entry);
    out_ << "round " << round_ << ": " << (letter ? "letter" : "notice") << " for the sysop of system " << to << "\n";
  }

  void DeadLetter(const Message& m, int from, const std::string& why) {
    ++result_.deadLetters;
    const std::string line = "round " + std::to_string(round_) + ", outbound of system " + std::to_string(from) +
                             ", message at byte " + std::to_string(m.offset) + ": " + why + "\n";
    err_ << "netsim: kept as a dead letter: " << line;
    Stage(net_.DeadLetterPacket(), m.Bytes());
    Stage(net_.DeadLetterLog(), line);
  }

  // The program for appNumber at a system: --melka's, else its eprogs.net's.
  std::string ProgramOf(int to, int appNumber) const {
    if (!options_.melka.empty()) return Quoted(options_.melka);
    return ProgramFor(net_.PacketDir(to), appNumber);
  }

  // The host's incoming file for a message's program, "TEMP<appNumber>.NET".
  static std::string IncomingName(const Message& m) {
    return "TEMP" + std::to_string(m.I16(PacketHeader::kAppNumber)) + ".NET";
  }

  // Hands each system's queue to its program: each message appended to the
  // host's incoming file and the program run at once (the older host's way:
  // all the messages waiting, one run per incoming file, the file removed
  // after it). The queue's header moves on after each; a whole queue is
  // removed. A stop asked for ends it after the message it is on.
  void RunReceivers() {
    for (const NetSystem& s : net_.systems) {
      if (Stopping() || halted_) return;
      const int to = s.number;
      const std::string queue = QueuePath(to);
      std::vector<uint8_t> bytes;
      if (!ReadWholeFile(queue, bytes)) continue;
      uint64_t handed = 0;
      if (bytes.size() >= kQueueHeader) handed = std::strtoull(reinterpret_cast<const char*>(bytes.data()), nullptr, 10);
      if (bytes.size() < kQueueHeader || handed > bytes.size() - kQueueHeader) {
        err_ << "netsim: " << queue << " is damaged; it is left as it is\n";
        result_.mailLeft = true;
        continue;
      }
      const std::vector<uint8_t> rest(bytes.begin() + static_cast<long>(kQueueHeader + handed), bytes.end());
      Scan scan = ScanPacket(rest);
      bool whole = true;
      // Only whole messages are handed; a queue cut short stays for the sysop.
      if (!scan.messages.empty() && !scan.messages.back().complete) {
        err_ << "netsim: " << queue << " ends in a message cut short at byte "
             << kQueueHeader + handed + scan.messages.back().offset << "; it is left there\n";
        scan.messages.pop_back();
        whole = false;
      }
      if (options_.olderHost) {
        std::map<std::string, std::vector<const Message*>> byFile;
        for (const Message& m : scan.messages) byFile[IncomingName(m)].push_back(&m);
        for (const auto& [name, group] : byFile) {
          std::vector<uint8_t> gathered;
          for (const Message* m : group) AppendBytes(gathered, m->Bytes());
          if (!Hand(to, *group.front(), name, gathered, static_cast<int>(group.size()))) {
            whole = false;
            break;
          }
          const std::string incoming = FindNamed(net_.PacketDir(to), name);
          if (!incoming.empty()) RemoveFile(incoming);
        }
      } else {
        for (const Message& m : scan.messages) {
          if (!Hand(to, m, IncomingName(m), m.Bytes(), 1)) {
            whole = false;
            break;
          }
          handed += m.Bytes().size();
          if (!MarkHanded(queue, handed) || Stopping()) {
            whole = false;
            break;
          }
        }
      }
      if (whole) {
        RemoveFile(queue);
        SyncDirectoryOf(queue);
      } else {
        result_.mailLeft = true;
      }
    }
  }

  // The queue's header: so many bytes of it are handed.
  bool MarkHanded(const std::string& queue, uint64_t handed) {
    const std::vector<uint8_t> header = QueueHeader(handed);
    FileSys& sys = CurrentFileSys();
    const int fd = sys.Open(queue.c_str(), O_WRONLY | O_CLOEXEC, 0);
    const bool ok = fd >= 0 && sys.Seek(fd, 0, SEEK_SET) == 0 &&
                    sys.Write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    if (fd >= 0) sys.Close(fd);
    if (!ok) err_ << "netsim: cannot write " << queue << ": " << std::strerror(errno) << "\n";
    return ok;
  }

  static void AppendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
  }

  // Appends the bytes to the incoming file (forced), keeps a copy in NETSIM/
  // for the sysop (numbered over all runs) and runs the program on the file.
  // False when the file could not be written (nothing was run).
  bool Hand(int to, const Message& first, const std::string& name, const std::vector<uint8_t>& bytes, int messages) {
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
    if (!AppendDurably(incoming, bytes)) {
      err_ << "netsim: cannot write " << incoming << ": " << std::strerror(errno) << "\n";
      ++result_.failedRuns;
      return false;
    }
    if (!AppendFile(keep, bytes)) err_ << "netsim: cannot keep a copy in " << keep << "\n";
    const std::string command =
        ProgramOf(to, first.I16(PacketHeader::kAppNumber)) + " " + dirText + name + " ." + std::to_string(index);
    const int status = RunProgramOf(to, command);
    out_ << "round " << round_ << ": " << (messages == 1 ? "" : std::to_string(messages) + " messages, ") << "system "
         << to << " runs " << command << " (" << bytes.size() << " bytes): "
         << (status == 0 ? "done" : "FAILED, status " + std::to_string(status)) << "\n";
    if (status != 0) ++result_.failedRuns;
    return true;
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
      // A group of its own: a Ctrl-C at the terminal stops carry, which lets
      // the run on hand finish, and not the run.
      setpgid(0, 0);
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
  Staged staged_;  // what the outbound file being taken delivers
  bool halted_ = false;  // a step failed that a later round must not pass over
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
  const StopSignals stop;
  gStopSignal = 0;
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
        // Named by the sending system: "?" for what a terminal would act on.
        out << "\n    " << PrintableText(e.path().filename().string()) << "  " << e.file_size() << " bytes";
        any = true;
      }
      out << (any ? "\n" : " none\n");
    }
    const std::string packets = net.PacketDir(s.number);
    ShowFile("send list (" + shown(packets + "MELKATMP.SND") + ")", packets + "MELKATMP.SND", ListSendList, out);
    ShowFile("hold list (" + shown(packets + "MELKATMP.REC") + ")", packets + "MELKATMP.REC", ListHoldList, out);
    // Every file the pick-up would take, and what it took and did not yet
    // hand to the system's program.
    const std::vector<std::string> outbound = OutboundFiles(packets);
    if (outbound.empty()) ShowFile("outbound mail (" + shown(packets + kOutbound) + ")", packets + kOutbound, ListPacket, out);
    for (const std::string& path : outbound) ShowFile("outbound mail (" + shown(path) + ")", path, ListPacket, out);
    const std::string queue = dir + "/NETSIM/" + kQueueName;
    std::vector<uint8_t> queued;
    if (ReadWholeFile(queue, queued) && queued.size() > kQueueHeader) {
      const uint64_t handed = std::strtoull(reinterpret_cast<const char*>(queued.data()), nullptr, 10);
      if (handed < queued.size() - kQueueHeader) {
        out << "  carried, not yet handed to its program (" << shown(queue) << "):\n";
        std::ostringstream listing;
        ListPacket(std::vector<uint8_t>(queued.begin() + static_cast<long>(kQueueHeader + handed), queued.end()), listing);
        std::istringstream lines(listing.str());
        for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
      }
    }
    std::ifstream mail(net.MailboxPath(s.number));
    out << "  mailbox, the notices (" << shown(net.MailboxPath(s.number)) << "):";
    std::string line;
    bool any = false;
    while (std::getline(mail, line)) {
      out << "\n    " << PrintableText(line);
      any = true;
    }
    out << (any ? "\n" : " empty\n");
  }
  std::vector<uint8_t> dead;
  if (ReadWholeFile(net.DeadLetterLog(), dead) && !dead.empty())
    out << "== Dead letters (" << net.DeadLetterLog() << "):\n" << std::string(dead.begin(), dead.end());
}

}  // namespace melka::tools
