// Writes the data of the receiver's scale benchmarks into a run directory
// (the directory MELKA runs in): "MELKA.CFG" with the hold directory
// MELKHOLD\ and the upload directory DLOADS\SYSOP\, and in NET\ the packet
// P1.PKT with, for the case asked for:
//   files    n one-block files (100 bytes each), all new;
//   hold     a hold list MELKATMP.REC of n transfers in progress (3 blocks,
//            block 1 arrived, with their hold and arrival files) and a packet
//            of one further block for each, in a shuffled order;
//   receipts a send list MELKATMP.SND of n sends to one system each and a
//            packet of one receipt for each, in the order of the list;
//   complete a hold list of n transfers of 2 blocks, block 1 arrived, and a
//            packet of block 2 of each, in the order they began: each
//            message completes a file;
//   runs     no P1.PKT: the n blocks of one file of n blocks, one message a
//            file, in MSGS/M00001.PKT ... (block 1 first), and the file's
//            bytes in FILE.DAT; DATA/NETWORKS.DAT with the network NET\ as
//            its record 0 and NET/BBSDATA.IND, for runs as the host makes
//            them ("MELKA NET\TEMP398.NET .0");
//   lists    beside the packet: a completed list MELKATMP.DON of n records
//            (done, from other transfers, recent) and a send list
//            MELKATMP.SND of n / 10 records;
//   config   nothing but the configuration and the directories.
//   bench_scale_gen <files|hold|complete|receipts|runs|lists|config> <run dir> <n>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/testsupport/configfile.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/wholefile.h"

namespace pw = melka::testpkt;

namespace {

constexpr int kLocal = 3;    // the receiving system
constexpr int kRemote = 12;  // the system that sent the files
constexpr double kFirstId = 34337.25;

using melka::WriteFile;

// Transfer i began i seconds after the first: every id differs.
double TransferId(int i) { return kFirstId + i / 86400.0; }

std::string NameOf(char lead, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%07d.DAT", lead, i);
  return name;
}

// The arrival file's name: the 8 bytes of the id as they lie on disk, in hex.
std::string ArrivalsName(double id) {
  uint8_t b[8];
  std::memcpy(b, &id, 8);  // little-endian host, as the format
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
  return std::string(hex, 16) + ".ARV";
}

// A deterministic shuffle of 0 .. n-1.
std::vector<int> Shuffled(int n) {
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  uint64_t x = 88172645463325252ull;
  for (int i = n - 1; i > 0; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(x % static_cast<uint64_t>(i + 1))]);
  }
  return order;
}

// A hold list of n transfers of `blocks` blocks (32000 bytes each, the last
// 100), block 1 arrived, with their hold and arrival files; and the messages
// of each transfer's last block, in the order given, appended to packet.
bool HeldTransfers(const std::string& dir, int n, char lead, int blocks, const std::vector<int>& order,
                   std::string& packet) {
  const int64_t size = 32000LL * (blocks - 1) + 100;
  std::string list;
  for (int i = 0; i < n; ++i) {
    const double id = TransferId(i);
    list += pw::FileEntryBytes(id, NameOf(lead, i), 32, size, 34335, 0.5f, 1, blocks - 1, 0);
    list += pw::FileNoteBytes();
    std::string arrivals(17, '\0');
    pw::PutDouble(arrivals, 0, id);
    pw::Put16(arrivals, 8, blocks);
    arrivals[16] = 1;  // block 1 is in
    if (!WriteFile(dir + "/MELKHOLD/" + ArrivalsName(id), arrivals)) return false;
    if (!WriteFile(dir + "/MELKHOLD/" + NameOf(lead, i), std::string(32000, static_cast<char>(lead | 0x20)))) return false;
  }
  if (!WriteFile(dir + "/NET/MELKATMP.REC", list)) return false;
  for (int i : order) {
    pw::Block b;
    b.to = kLocal;
    b.from = kRemote;
    b.netCase = 2;
    b.madeAt = b.transferId = TransferId(i);
    b.blockCount = blocks;
    b.blockNumber = blocks;
    b.blockOffset = 32000LL * (blocks - 1);
    b.data = std::string(100, 'z');
    packet += pw::Message(b);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_scale_gen <files|hold|complete|receipts|runs|lists|config> <run dir> <n>\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string dir = argv[2];
  const int n = std::atoi(argv[3]);
  for (const char* sub : {"/NET", "/MELKHOLD", "/DLOADS", "/DLOADS/SYSOP", "/DLOADS/TRAVO", "/MSGS"}) {
    ::mkdir((dir + sub).c_str(), 0777);
  }
  if (!WriteFile(dir + "/MELKA.CFG", melka::ConfigBytes({}))) return 1;
  if (kind == "config") return 0;
  std::string packet;
  if (kind == "files") {
    for (int i = 0; i < n; ++i) {
      pw::Block b;
      b.to = kLocal;
      b.from = kRemote;
      b.madeAt = b.transferId = TransferId(i);
      b.fileName = NameOf('F', i);
      b.data = std::string(100, static_cast<char>('a' + i % 26));
      b.fileSize = 100;
      packet += pw::Message(b);
    }
  } else if (kind == "hold") {
    if (!HeldTransfers(dir, n, 'H', 3, Shuffled(n), packet)) return 1;
  } else if (kind == "complete") {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    if (!HeldTransfers(dir, n, 'C', 2, order, packet)) return 1;
  } else if (kind == "runs") {
    std::string content;
    uint64_t x = 2463534242ull;
    content.reserve(static_cast<size_t>(n - 1) * 32000 + 100);
    while (content.size() < static_cast<size_t>(n - 1) * 32000 + 100) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      content.push_back(static_cast<char>(x));
    }
    if (!WriteFile(dir + "/FILE.DAT", content)) return 1;
    // Record 0 of NETWORKS.DAT: kind 0, its name, its packet directory and
    // this system's number; BBSDATA.IND lists the two systems.
    std::string network(100, ' ');
    network[0] = 0;
    network.replace(1, 9, std::string("BENCHNET") + '\0');
    network.replace(17, 5, std::string("NET\\") + '\0');
    pw::Put16(network, 86, kLocal);
    ::mkdir((dir + "/DATA").c_str(), 0777);
    std::string index(4, '\0');
    pw::Put16(index, 0, kLocal);
    pw::Put16(index, 2, kRemote);
    if (!WriteFile(dir + "/DATA/NETWORKS.DAT", network) || !WriteFile(dir + "/NET/BBSDATA.IND", index)) return 1;
    int k = 0;
    for (pw::Block& b : pw::FileBlocks("RUNS.DAT", content, kFirstId - 1)) {
      b.to = kLocal;
      b.from = kRemote;
      char name[32];
      std::snprintf(name, sizeof name, "/MSGS/M%05d.PKT", ++k);
      if (!WriteFile(dir + name, pw::Message(b))) return 1;
    }
    return 0;
  } else if (kind == "lists") {
    // Completed a day ago: never old enough for the list to be rewritten.
    const double yesterday = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0 - 1;
    std::string done;
    done.reserve(static_cast<size_t>(n) * 128);
    for (int i = 0; i < n; ++i) {
      std::string r(128, '\0');
      pw::PutDouble(r, 0, TransferId(i) + 7);
      pw::Put16(r, 8, kRemote);
      pw::Put16(r, 10, 2);
      pw::PutDouble(r, 12, yesterday);
      pw::PutText(r, 20, 12, NameOf('D', i));
      pw::PutText(r, 36, 30, NameOf('D', i));
      done += r;
    }
    if (!WriteFile(dir + "/NET/MELKATMP.DON", done)) return 1;
    std::string sends;
    for (int i = 0; i < n / 10; ++i) sends += pw::SendRecord(TransferId(i) + 9, NameOf('S', i), 1, "BENCHNET");
    return WriteFile(dir + "/NET/MELKATMP.SND", sends) ? 0 : 1;
  } else if (kind == "receipts") {
    std::string list;
    for (int i = 0; i < n; ++i) list += pw::SendRecord(TransferId(i), NameOf('S', i), 1, "BENCHNET");
    if (!WriteFile(dir + "/NET/MELKATMP.SND", list)) return 1;
    for (int i = 0; i < n; ++i) packet += pw::Receipt(kRemote, kLocal, TransferId(i), 34340.5);
  } else {
    std::fprintf(stderr, "bench_scale_gen: unknown case %s\n", kind.c_str());
    return 2;
  }
  return WriteFile(dir + "/NET/P1.PKT", packet) ? 0 : 1;
}
