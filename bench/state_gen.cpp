// Writes the state of a system with a long history, for the benchmark of
// what a run costs whatever the system holds (bench/state_bench.sh): a BBS
// directory with the configuration, the host's network list, and in the
// packet, hold and upload directories as many records and files as asked,
// every record made through the programs' own record layouts; and the
// messages the benchmark runs one per run, each about its own part of the
// state, so that a state of none (every count 0) is the same runs with
// nothing else around them.
//   bench_state_gen <BBS dir> [what=n ...]
// what:
//   held        transfers of 3 blocks, block 1 arrived: hold list records,
//               arrivals records and hold files (sparse)
//   sends       send list records, each waiting for one receipt
//   done        completed list records (done yesterday: never old enough
//               for the list to be rewritten)
//   answered    answered requests of yesterday (the list keeps at most
//               kAnsweredKept * 2: more are cut to that)
//   uploads     files in the upload directory
//   holdfiles   other files in the hold directory
//   netfiles    other files in the packet directory
//   log         lines in MELKA.LOG
//   all         each of the above
// and the messages, MSGS/<kind>NNNNN.PKT from 00001:
//   block       block 2 of a transfer of 3 blocks of its own (held for it)
//   complete    block 2 of a transfer of 2 blocks of its own: completes it
//   receipt     the receipt of a send of its own
//   notice      a one-line notice
//   request     a request for REQ.DAT in the shareware directory (from 5
//               systems in turn; at most 50 are answered a day)
//   newfile     block 1 of a transfer of 3 blocks not seen before
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "formats/configrecord.h"
#include "formats/filehash.h"
#include "formats/hostfiles.h"
#include "formats/netformat.h"
#include "formats/requests.h"
#include "store/answeredrequests.h"
#include "store/arrivals.h"
#include "store/completed.h"
#include "store/holdlist.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "tools/testsupport/wholefile.h"

namespace {

using namespace melka;

constexpr int16_t kLocal = 3;    // the receiving system
constexpr int16_t kRemote = 12;  // the system that sends the files
constexpr int16_t kAskers[] = {20, 21, 22, 23, 24};
constexpr double kFirstId = 46000.25;  // far from today: no id of a run collides

// The ids of each group of records are apart: group g, item i.
double IdOf(int group, int i) { return kFirstId + group * 1000.0 + i / 86400.0; }

std::string NameOf(char lead, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%07d.DAT", lead, i);
  return name;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
template <size_t N>
std::string Bytes(const Record<N>& r) {
  return Bytes(r.data(), N);
}

// An empty file, or one of `size` bytes with no data blocks.
bool Touch(const std::string& path, off_t size = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = size == 0 || ::ftruncate(fd, size) == 0;
  return ::close(fd) == 0 && ok;
}

FileEntry EntryOf(double id, const std::string& name, int32_t size, int16_t blocksLeft) {
  FileEntry e;
  e.SetF64(FileEntry::kTransferId, id);
  e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  e.SetI16(FileEntry::kFileAttr, 32);
  e.SetI32(FileEntry::kFileSize, size);
  e.SetI32(FileEntry::kFileDate, 46000);
  e.SetF32(FileEntry::kFileTime, 0.5f);
  e.SetI16(FileEntry::kConfirmsLeft, 1);
  e.SetI16(FileEntry::kBlocksLeft, blocksLeft);
  e.SetI16(FileEntry::kTargetDir, 0);
  return e;
}

FileNote BlankNote() {
  FileNote n;
  n.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");
  return n;
}

// A block message of a transfer of `count` blocks from the remote.
std::string BlockMessage(double id, int16_t count, int16_t number, const FileEntry* entry, const std::string& data) {
  const bool first = number == 1;
  const int32_t length = static_cast<int32_t>(data.size()) + (first ? FileEntry::kSize + FileNote::kSize : 0);
  PacketHeader h;
  NetFileHeader n;
  MakePacketHeader(h, NetFilePacket(kLocal, kRemote, static_cast<int16_t>(NetFileHeader::kSize + length)));
  h.SetI32(PacketHeader::kBodyLength, static_cast<int32_t>(NetFileHeader::kSize) + length);
  MakeNetFileHeaderAt(n,
                      {.netType = kNetType,
                       .netCase = first ? kCaseFirstBlock : kCaseFurtherBlock,
                       .toSystem = kLocal,
                       .fromSystem = kRemote,
                       .blockCount = count,
                       .blockNumber = number,
                       .transferId = id,
                       .destTotal = 1,
                       .blockOffset = kBlockData * (number - 1)},
                      id);
  n.SetI32(NetFileHeader::kBlockLength, length);
  std::string m = NetMessageBytes(h, n);
  if (first) m += Bytes(*entry) + Bytes(BlankNote());
  return m + data;
}

struct State {
  std::string dir;
  std::string holdList, sendList, doneList, answered;
  std::map<std::string, int> counts;
  int Count(const std::string& what) const {
    auto it = counts.find(what);
    if (it != counts.end()) return it->second;
    it = counts.find("all");
    return it != counts.end() ? it->second : 0;
  }
};

// A transfer of `count` blocks, block 1 in: its hold record, arrivals
// record and hold file (of `data`, or sparse when data is empty).
bool Held(State& s, double id, const std::string& name, int16_t count, const std::string& data) {
  const int32_t size = kBlockData * (count - 1) + 100;
  FileEntry e = EntryOf(id, name, size, static_cast<int16_t>(count - 1));
  SetHeldFrom(e, kRemote);
  s.holdList += Bytes(e) + Bytes(BlankNote());
  Arrivals a;
  a.Start(id, count, false, kRemote);
  a.fromSystem = kRemote;
  a.Mark(1);
  std::string arv(Arrivals::kBits + a.bits.size(), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(arv.data());
  PutF64(p + Arrivals::kTransferId, a.transferId);
  PutI16(p + Arrivals::kBlockCount, a.blockCount);
  PutI16(p + Arrivals::kHoldName, 0);
  PutI16(p + Arrivals::kFromSystem, a.fromSystem);
  std::copy(a.bits.begin(), a.bits.end(), arv.begin() + Arrivals::kBits);
  const std::string hold = s.dir + "/MELKHOLD/";
  if (!WriteFile(ArrivalsFileName(hold, id, kRemote), arv)) return false;
  return data.empty() ? Touch(hold + name, kBlockData) : WriteFile(hold + name, data);
}

// A send of one file to the remote, waiting for its receipt.
void Send(State& s, double id, const std::string& name) {
  FileEntry e = EntryOf(id, name, 100, 1);
  SendInfo info;
  info.SetText(SendInfo::kSourceDir, SendInfo::kSourceDirWidth, "C:\\FILES\\");
  info.SetText(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth, "BENCHNET");
  SendTargets t;
  t.bytes.fill(' ');
  t.SetText(SendTargets::kTag, SendTargets::kTagWidth, kSendTargetsTag);
  t.SetI16(SendTargets::kCount, 1);
  for (int k = 0; k < kMaxDestinations; ++k) t.SetI16(SendTargets::kSystems + 2 * k, k == 0 ? kRemote : 0);
  t.SetI16(SendTargets::kConfirmed, 0);
  t.SetText(SendTargets::kProofTag, 4, kSendProofTag);
  t.SetI16(SendTargets::kProved, 0);
  t.SetI16(SendTargets::kDamaged, 0);
  s.sendList += Bytes(e) + Bytes(info) + Bytes(BlankNote()) + Bytes(t);
}

bool Message(const State& s, const std::string& kind, int i, const std::string& bytes) {
  char name[64];
  std::snprintf(name, sizeof name, "/MSGS/%s%05d.PKT", kind.c_str(), i + 1);
  return WriteFile(s.dir + name, bytes);
}

bool WriteConfig(const std::string& dir) {
  ConfigRecord c;
  c.SetText(ConfigRecord::kNetDataDir, ConfigRecord::kPathWidth, "DATA\\");
  c.SetText(ConfigRecord::kHoldDir, ConfigRecord::kPathWidth, "MELKHOLD\\");
  c.SetText(ConfigRecord::kSysopUploadDir, ConfigRecord::kPathWidth, "DLOADS\\SYSOP\\");
  c.SetText(ConfigRecord::kSharewareDir, ConfigRecord::kPathWidth, "DLOADS\\TRAVO\\");
  c.SetI16(ConfigRecord::kSelfSendAllowed, 0);
  if (!WriteFile(dir + "/" + kConfigFileName, Bytes(c))) return false;
  // Network a: this format, its packet directory NET\, this system 3.
  std::string network(kNetworkRecordSize, '\0');
  network[kNetKindOffset] = static_cast<char>(kOwnKind);
  network.replace(kNetNameOffset, 8, "BENCHNET");
  network.replace(kNetDataPathOffset, 4, "NET\\");
  PutI16(reinterpret_cast<uint8_t*>(network.data()) + kNetOwnSystemOffset, kLocal);
  std::string index;
  for (int16_t sys : {kLocal, kRemote, kAskers[0], kAskers[1], kAskers[2], kAskers[3], kAskers[4]}) {
    uint8_t b[2];
    PutI16(b, sys);
    index += Bytes(b, 2);
  }
  return WriteFile(dir + "/DATA/" + kNetworksDatName, network) && WriteFile(dir + "/NET/BBSDATA.IND", index) &&
         WriteFile(dir + "/DLOADS/TRAVO/REQ.DAT", std::string(4000, 'r'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_state_gen <BBS dir> [what=n ...]\n");
    return 2;
  }
  State s;
  s.dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "bench_state_gen: not what=n: %s\n", a.c_str());
      return 2;
    }
    s.counts[a.substr(0, eq)] = std::atoi(a.c_str() + eq + 1);
  }
  for (const char* sub : {"", "/NET", "/DATA", "/MELKHOLD", "/DLOADS", "/DLOADS/SYSOP", "/DLOADS/TRAVO", "/MSGS"}) {
    ::mkdir((s.dir + sub).c_str(), 0777);
  }
  if (!WriteConfig(s.dir)) return 1;
  const double yesterday = NowDateTime() - 1;
  bool ok = true;
  // The bulk of the state, oldest first; then what the messages concern.
  for (int i = 0, n = s.Count("held"); ok && i < n; ++i) ok = Held(s, IdOf(0, i), NameOf('H', i), 3, "");
  for (int i = 0, n = s.Count("sends"); i < n; ++i) Send(s, IdOf(1, i), NameOf('S', i));
  for (int i = 0, n = s.Count("done"); i < n; ++i) {
    CompletedRecord r;
    r.SetF64(CompletedRecord::kTransferId, IdOf(2, i));
    r.SetI16(CompletedRecord::kFromSystem, kRemote);
    r.SetI16(CompletedRecord::kState, CompletedRecord::kDone);
    r.SetF64(CompletedRecord::kCompletedAt, yesterday);
    r.SetText(CompletedRecord::kFileName, CompletedRecord::kFileNameWidth, NameOf('D', i));
    r.SetI16(CompletedRecord::kTargetDir, 0);
    r.SetI16(CompletedRecord::kPlace, CompletedRecord::kInDestination);
    r.SetText(CompletedRecord::kStoredName, CompletedRecord::kStoredNameWidth, NameOf('D', i));
    s.doneList += Bytes(r);
  }
  for (int i = 0, n = std::min<int>(s.Count("answered"), static_cast<int>(kAnsweredKept) * 2); i < n; ++i) {
    uint8_t r[24] = {};
    PutI16(r + 0, kAskers[i % 5]);
    PutI16(r + 2, static_cast<int16_t>(RequestState::kAnswered));
    PutF64(r + 8, IdOf(3, i));
    PutF64(r + 16, yesterday);
    s.answered += Bytes(r, sizeof r);
  }
  for (int i = 0, n = s.Count("uploads"); ok && i < n; ++i) ok = Touch(s.dir + "/DLOADS/SYSOP/" + NameOf('U', i));
  for (int i = 0, n = s.Count("holdfiles"); ok && i < n; ++i) ok = Touch(s.dir + "/MELKHOLD/" + NameOf('O', i));
  for (int i = 0, n = s.Count("netfiles"); ok && i < n; ++i) ok = Touch(s.dir + "/NET/" + NameOf('N', i));
  if (const int n = s.Count("log"); ok && n > 0) {
    std::string log;
    for (int i = 0; i < n; ++i) log += "01/02/27 10:00:00 MELKA 1234 Received Block 2 Of 3 Of 'H0000001.DAT'\r\n";
    ok = WriteFile(s.dir + "/NET/MELKA.LOG", log);
  }
  if (!ok) {
    std::perror("bench_state_gen");
    return 1;
  }
  // The messages, each with what it concerns.
  const std::string tail(100, 'z');
  for (int i = 0, n = s.counts["block"]; ok && i < n; ++i) {
    ok = Held(s, IdOf(4, i), NameOf('B', i), 3, "") &&
         Message(s, "block", i, BlockMessage(IdOf(4, i), 3, 2, nullptr, std::string(kBlockData, 'b')));
  }
  for (int i = 0, n = s.counts["complete"]; ok && i < n; ++i) {
    const std::string first(kBlockData, static_cast<char>('a' + i % 26));
    ok = Held(s, IdOf(5, i), NameOf('C', i), 2, first) &&
         Message(s, "complete", i, BlockMessage(IdOf(5, i), 2, 2, nullptr, tail));
  }
  for (int i = 0, n = s.counts["receipt"]; ok && i < n; ++i) {
    Send(s, IdOf(6, i), NameOf('R', i));
    PacketHeader h;
    NetFileHeader net;
    MakePacketHeader(h, NetFilePacket(kLocal, kRemote, NetFileHeader::kSize));
    MakeNetFileHeaderAt(net, {.netType = kNetType, .netCase = kCaseReceipt, .toSystem = kLocal, .fromSystem = kRemote,
                              .transferId = IdOf(6, i), .destTotal = 1}, NowDateTime());
    ok = Message(s, "receipt", i, NetMessageBytes(h, net));
  }
  for (int i = 0, n = s.counts["notice"]; ok && i < n; ++i) {
    PacketHeader h;
    ok = Message(s, "notice", i, NoticeBytes(h, kMsgKindOneLineNotice, kLocal, kRemote, "Bench notice " + std::to_string(i)));
  }
  for (int i = 0, n = s.counts["request"]; ok && i < n; ++i) {
    PacketHeader h;
    NetFileHeader net;
    MakeFileRequest(h, net, kAskers[i % 5], kLocal, "REQ.DAT", NowDateTime() - 0.5 + i / 86400.0);
    ok = Message(s, "request", i, NetMessageBytes(h, net));
  }
  for (int i = 0, n = s.counts["newfile"]; ok && i < n; ++i) {
    const FileEntry e = EntryOf(IdOf(7, i), NameOf('W', i), kBlockData * 2 + 100, 3);
    ok = Message(s, "newfile", i, BlockMessage(IdOf(7, i), 3, 1, &e, std::string(kBlockData, 'w')));
  }
  const std::string net = s.dir + "/NET/";
  if (ok && !s.holdList.empty()) ok = WriteFile(net + kHoldListName, s.holdList);
  if (ok && !s.sendList.empty()) ok = WriteFile(net + kSendListName, s.sendList);
  if (ok && !s.doneList.empty()) ok = WriteFile(net + kCompletedListName, s.doneList);
  if (ok && !s.answered.empty()) ok = WriteFile(net + kAnsweredListName, s.answered);
  if (!ok) {
    std::perror("bench_state_gen");
    return 1;
  }
  return 0;
}
