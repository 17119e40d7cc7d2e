#include "receiver/fuzz/walk_entry.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "formats/configrecord.h"
#include "store/arrivals.h"
#include "store/completed.h"
#include "formats/framing.h"
#include "formats/netformat.h"
#include "receiver/melka.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "toolkit/console.h"
#include "toolkit/fileio.h"
#include "toolkit/memconsole.h"
#include "tools/testsupport/configfile.h"
#include "tools/testsupport/wholefile.h"
#include "tools/testsupport/waiting.h"

namespace melka {

namespace {

namespace fs = std::filesystem;

// A run over one packet of at most 70000 bytes, beside hold files of 32000
// bytes, has no cause to put more than this on disk in one file.
constexpr long long kMaxFileBytes = 16LL << 20;
// No file of the process may grow beyond this: a write past it fails (EFBIG)
// instead of filling the shared temporary file system.
constexpr rlim_t kFileSizeLimit = 64LL << 20;

constexpr int16_t kLocal = 3;
constexpr int16_t kRemote = 12;

class FixedClock : public Clock {
 public:
  LocalTime Now() override { return LocalTime{1994, 1, 3, 10, 30, 0, 0}; }
};

// What a file that was there before the run may have become.
enum class Keep {
  kBytes,   // the same file, byte for byte
  kPrefix,  // the same file, its old bytes first (appended to)
  kFile,    // the same file, changed in place
  kList,    // a list file: changed in place or replaced whole (by a rename)
};

struct Guarded {
  std::string rel;  // below the system directory
  Keep keep;
  std::string bytes;
  ino_t inode = 0;
};

struct Root {
  fs::path top;  // the temporary root
  fs::path sys;  // top/A/B/C/SYS
  fs::path share;  // where SYS/SHARE leads: on another file system when there is one
  std::set<std::string> rootEntries;  // of "/", when the root was made
};

Root* root = nullptr;

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

Root& TheRoot() {
  if (root != nullptr) return *root;
  std::error_code ec;
  const std::string base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  // The process id in the name tells tools/fuzz.sh which roots a killed run left.
  std::string pattern = base + "/melka-walk-" + std::to_string(::getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = new Root;
  root->top = pattern;
  root->sys = root->top / "A" / "B" / "C" / "SYS";
  root->rootEntries = Entries("/");
  // The shareware directory lies under /tmp, another file system than
  // /dev/shm, so that a finished file moved there cannot be renamed and is
  // copied.
  std::string sharePattern = "/tmp/melka-walk-" + std::to_string(::getpid()) + "-XXXXXX";
  if (mkdtemp(sharePattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root->share = sharePattern;
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kFileSizeLimit)) {
    limit.rlim_cur = kFileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::atexit(RemoveWalkRoot);
  return *root;
}

template <size_t N>
std::string Bytes(const Record<N>& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), N);
}

std::string Pattern(size_t size, char first) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

FileEntry Entry(double id, const std::string& name, int32_t size, int16_t confirmsLeft, int16_t blocksLeft,
                int16_t targetDir) {
  FileEntry e;
  e.SetF64(FileEntry::kTransferId, id);
  e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  e.SetI16(FileEntry::kFileAttr, 32);
  e.SetI32(FileEntry::kFileSize, size);
  e.SetI32(FileEntry::kFileDate, 34330);
  e.SetF32(FileEntry::kFileTime, 0.5f);
  e.SetI16(FileEntry::kConfirmsLeft, confirmsLeft);
  e.SetI16(FileEntry::kBlocksLeft, blocksLeft);
  e.SetI16(FileEntry::kTargetDir, targetDir);
  return e;
}

std::string Note() {
  FileNote n;
  n.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");
  return Bytes(n);
}

std::string SendRecordBytes(double id, const std::string& name, int16_t confirmsLeft) {
  SendInfo info;
  info.SetText(SendInfo::kSourceDir, SendInfo::kSourceDirWidth, "C:\\FILES\\");
  info.SetText(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth, "TESTNET");
  return Bytes(Entry(id, name, 1000, confirmsLeft, 1, 0)) + Bytes(info) + Note() + std::string(64, ' ');
}

// A poll return that an earlier run posted: P398.NET is not new.
std::string EarlierMessage() {
  PacketHeader h;
  h.SetI16(PacketHeader::kToSystem, kRemote);
  h.SetI16(PacketHeader::kFromSystem, kLocal);
  h.SetI16(PacketHeader::kMsgKind, kMsgKindNetFile);
  h.SetI16(PacketHeader::kAppNumber, kAppNumber);
  h.SetI32(PacketHeader::kWrittenAt, 34336);
  h.SetI32(PacketHeader::kBodyLength, NetFileHeader::kSize);
  NetFileHeader n;
  n.SetI16(NetFileHeader::kNetType, kNetType);
  n.SetI16(NetFileHeader::kNetCase, kCasePollReturn);
  n.SetF64(NetFileHeader::kTransferId, 6);
  return Bytes(h) + Bytes(n);
}

constexpr double kDeltaId = 34335.25, kEpsilonId = 34336.25;

// A record of the completed list: a file from system 12 stored in UP.
std::string Completed(double id, const std::string& name, int16_t state, double at) {
  CompletedRecord c;
  c.SetF64(CompletedRecord::kTransferId, id);
  c.SetI16(CompletedRecord::kFromSystem, 12);
  c.SetI16(CompletedRecord::kState, state);
  c.SetF64(CompletedRecord::kCompletedAt, at);
  c.SetText(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth, name);
  c.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth, name);
  return Bytes(c);
}

const char* const kDirs[] = {"HOLD", "UP", "SHARE", "PKT"};  // SHARE is a link to Root::share

// Lays the system directory afresh; gives the files that must survive.
std::vector<Guarded> Lay(const Root& r, const uint8_t* data, size_t size) {
  std::error_code ec;
  for (const std::string& name : Entries(r.top)) fs::remove_all(r.top / name, ec);
  for (const std::string& name : Entries(r.share)) fs::remove_all(r.share / name, ec);
  for (const char* d : kDirs) {
    if (std::string(d) == "SHARE") {
      fs::create_directories(r.sys);
      fs::create_directory_symlink(r.share, r.sys / d);
    } else {
      fs::create_directories(r.sys / d);
    }
  }

  const std::string holdList = Bytes(Entry(34336.5, "ALPHA.TXT", 70000, 1, 2, 0)) + Note() +
                               Bytes(Entry(34336.75, "BETA.DAT", 40000, 1, 1, -3)) + Note() +
                               Bytes(Entry(34337.125, "GAMMA.BIN", 33000, 1, 1, -2)) + Note();
  WriteFile(r.sys / "HOLD" / "ALPHA.TXT", Pattern(32000, 'a'));
  // EPSILON.DAT's completion was stopped before its move: its hold file waits.
  WriteFile(r.sys / "HOLD" / (TransferKey(kEpsilonId) + ".HLD"), Pattern(700, 'e'));
  WriteFile(r.sys / "HOLD" / "BETA.DAT", Pattern(32000, 'b'));
  WriteFile(r.sys / "HOLD" / "GAMMA.BIN", Pattern(32000, 'g'));

  std::vector<Guarded> g = {
      {"MELKA.CFG", Keep::kBytes, ConfigBytes({"NETDATA\\", "HOLD\\", "UP\\", "SHARE\\"})},
      {"GAMMA.BIN", Keep::kBytes, "already in the system directory\r\n"},
      {"UP/ALPHA.TXT", Keep::kBytes, "already uploaded\r\n"},
      {"UP/REPORT.TXT", Keep::kBytes, "an older report\r\n"},
      {"SHARE/BETA.DAT", Keep::kBytes, "already shared\r\n"},
      {"PKT/GAMMA.BIN", Keep::kBytes, "already in the packet directory\r\n"},
      {"PKT/IN.PKT", Keep::kBytes, std::string(reinterpret_cast<const char*>(data), size)},
      {"PKT/P398.NET", Keep::kPrefix, EarlierMessage()},
      {"PKT/POLLDATA.MLK", Keep::kPrefix, "Poll Return - Node @ 7  Reg#: 0  Ver: 6\r\n"},
      {"PKT/MELKATMP.REC", Keep::kList, holdList},
      {"UP/DELTA.TXT", Keep::kBytes, "delivered two days ago\r\n"},
      {"PKT/MELKATMP.DON", Keep::kFile,
       Completed(kDeltaId, "DELTA.TXT", CompletedRecord::kDone, 34335.5) +
           Completed(kEpsilonId, "EPSILON.DAT", CompletedRecord::kCompleting, 34337.0)},
      {"PKT/MELKATMP.SND", Keep::kList,
       SendRecordBytes(34330.5, "REPORT.TXT", 2) + SendRecordBytes(34331.25, "NOTES.DOC", 1)},
  };
  for (Guarded& f : g) {
    WriteFile(r.sys / f.rel, f.bytes);
    struct stat st;
    if (::stat((r.sys / f.rel).c_str(), &st) == 0) f.inode = st.st_ino;
  }
  return g;
}

// Block 1 of ALPHA.TXT and of GAMMA.BIN has arrived, as their arrivals
// files say; BETA.DAT's record is one of an older run, without them.
void LayArrivals() {
  Arrivals a;
  a.Start(34336.5, 3, false);
  a.Mark(1);
  SaveArrivals("HOLD\\", a);
  Arrivals c;
  c.Start(34337.125, 2, false);
  c.Mark(1);
  SaveArrivals("HOLD\\", c);
}

// The messages of a file that waits for the host after its old bytes
// must be whole:
// net-file messages of 88 bytes, notices of 24 bytes and their text.
std::string CheckAppended(const std::string& bytes, size_t from) {
  size_t pos = from;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  while (pos < bytes.size()) {
    const FramedMessage m = ReadFrame(data, bytes.size(), pos);
    if (m.cut == FrameCut::kHeader) return "P398.NET ends inside a message header";
    const int16_t kind = GetI16(data + pos + PacketHeader::kMsgKind);
    const int32_t body = m.frame.bodyLength;
    if (kind == kMsgKindNetFile) {
      if (body != NetFileHeader::kSize) return "P398.NET got a net-file message of body length " + std::to_string(body);
    } else if (kind != kMsgKindOneLineNotice && kind != kMsgKindLetterNotice) {
      return "P398.NET got a message of kind " + std::to_string(kind);
    }
    if (!m.Whole()) return "P398.NET ends inside a message body";
    pos = m.End();
  }
  return "";
}

std::string CheckGuarded(const Root& r, const std::vector<Guarded>& g) {
  for (const Guarded& f : g) {
    const fs::path p = r.sys / f.rel;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return f.rel + " is gone";
    if (!S_ISREG(st.st_mode) || (f.keep != Keep::kList && st.st_ino != f.inode)) return f.rel + " was replaced";
    if (f.keep == Keep::kFile || f.keep == Keep::kList) continue;
    const std::string now = ReadFile(p);
    if (f.keep == Keep::kBytes && now != f.bytes) return f.rel + " was changed";
    if (f.keep == Keep::kPrefix && now.compare(0, f.bytes.size(), f.bytes) != 0)
      return f.rel + " lost or changed its old bytes";
    if (f.rel == "PKT/P398.NET") {
      const std::string bad = CheckAppended(now, f.bytes.size());
      if (!bad.empty()) return bad;
    }
  }
  // Every batch handed to the host is whole.
  for (const std::string& path : WaitingPaths((r.sys / "PKT").string())) {
    if (fs::path(path).filename() == "P398.NET") continue;
    const std::string bad = CheckAppended(ReadFile(path), 0);
    if (!bad.empty()) return fs::path(path).filename().string() + ": " + bad;
  }
  const auto holdList = fs::file_size(r.sys / "PKT" / kHoldListName);
  if (holdList % kHoldRecordSize != 0) return "hold list of " + std::to_string(holdList) + " bytes";
  const auto completed = fs::file_size(r.sys / "PKT" / kCompletedListName);
  if (completed % CompletedRecord::kSize != 0) return "completed list of " + std::to_string(completed) + " bytes";
  const auto sendList = fs::file_size(r.sys / "PKT" / kSendListName);
  if (sendList % kSendRecordSize != 0) return "send list of " + std::to_string(sendList) + " bytes";
  return "";
}

std::string CheckFileSize(const fs::path& path, const std::string& name) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && static_cast<long long>(st.st_blocks) * 512 > kMaxFileBytes)
    return "file of " + std::to_string(static_cast<long long>(st.st_blocks) * 512) + " bytes on disk: " + name;
  return "";
}

// Nothing may exist under the root but the way down to the system
// directory, the system directory's files and the files of its four
// directories (SHARE being the link to the shareware directory, which holds
// files only).
std::string CheckTree(const Root& r) {
  const fs::path sys = "A/B/C/SYS";
  std::set<fs::path> ways = {"A", "A/B", "A/B/C", sys};
  std::set<fs::path> fileDirs = {sys};
  for (const char* d : kDirs) {
    ways.insert(sys / d);
    fileDirs.insert(sys / d);
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(r.top, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) return "cannot walk the tree: " + ec.message();
    const fs::path rel = it->path().lexically_relative(r.top);
    const auto status = it->symlink_status();
    if (fs::is_symlink(status) && rel == sys / "SHARE") continue;
    if (fs::is_directory(status)) {
      if (ways.count(rel) == 0) return "directory made: " + rel.string();
    } else if (!fs::is_regular_file(status)) {
      return "something not a file made: " + rel.string();
    } else if (fileDirs.count(rel.parent_path()) == 0) {
      return "file written outside the system's directories: " + rel.string();
    } else {
      const std::string big = CheckFileSize(it->path(), rel.string());
      if (!big.empty()) return big;
    }
  }
  for (const auto& e : fs::directory_iterator(r.share, ec)) {
    const std::string rel = "A/B/C/SYS/SHARE/" + e.path().filename().string();
    if (!fs::is_regular_file(e.symlink_status())) return "something not a file made: " + rel;
    const std::string big = CheckFileSize(e.path(), rel);
    if (!big.empty()) return big;
  }
  if (Entries("/") != r.rootEntries) return "the root directory / changed";
  return "";
}

}  // namespace

void RemoveWalkRoot() {
  if (root == nullptr) return;
  std::error_code ec;
  fs::remove_all(root->top, ec);
  fs::remove_all(root->share, ec);
  delete root;
  root = nullptr;
}

std::string RunWalk(const uint8_t* data, size_t size) { return RunWalk(data, size, [] {}); }

std::string RunWalk(const uint8_t* data, size_t size, const std::function<void()>& afterRun) {
  static FixedClock clock;
  static MemoryConsole console;
  Root& r = TheRoot();
  const std::vector<Guarded> guarded = Lay(r, data, size);

  std::error_code ec;
  const fs::path oldDir = fs::current_path(ec);
  fs::current_path(r.sys);
  LayArrivals();
  console = MemoryConsole();
  InstallConsole(&console);
  InstallClock(&clock);
  MelkaMain("PKT\\IN.PKT");
  InstallClock(nullptr);
  InstallConsole(nullptr);
  afterRun();
  std::string problem;
  if (OpenHandleCount() != 0) {
    problem = std::to_string(OpenHandleCount()) + " file handles left open";
    CLOSEFIL(-1);
  }
  fs::current_path(oldDir, ec);
  if (problem.empty()) problem = CheckTree(r);
  if (problem.empty()) problem = CheckGuarded(r, guarded);
  return problem;
}

}  // namespace melka
