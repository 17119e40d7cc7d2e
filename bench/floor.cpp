// Prototypes of the floors: the bytes that the sender and the receiver put
// down, put down to the same places with the file layer's fast operations
// (FREADAHD, FWRITEV, FOPENC, COPYF) and nothing else, so that the benchmarks
// can say what the programs could reach. Not the programs: no checks, no
// screen, no lists beyond what the bytes need.
//   bench_floor send <file> <packet dir>
//       the send: the file read once through a 2 MiB window and hashed, 32
//       messages (header and block) gathered into one write at the end of
//       P398.NET, the first message's header and FileEntry written last at
//       its place (the hash is known only then)
//   bench_floor recv <packet> <hold dir> <upload dir>
//       the receive of a packet of one file: 2 MiB reads of the packet, runs
//       of up to 32 consecutive blocks gathered into one write of the hold
//       file, the arrivals bytes and the 64-byte FileEntry written once per
//       run, the file hashed as it comes, then moved (rename, or COPYF and
//       delete for another file system) and the receipt appended
//   bench_floor files <n> <hold dir> <upload dir> <packet dir>
//       n one-block files of 100 bytes: for each, the hold file created
//       exclusively, written, given its date and closed, moved into the
//       upload directory, and its receipt and notice appended to P398.NET in
//       one write (P398.NET held open for the run)
//   bench_floor send-nohash ..., recv-nohash ...
//       the same without the hash, to show its share
//   bench_floor fsync <n> <dir> none|file|run
//       n files of 100 bytes and an 88-byte append to one list file each:
//       no forced writes, an FSYNC of both per file, or all of them forced
//       together at the end of the run (each file, then the list and the
//       directory once)
// Each prints the seconds it took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/filehash.h"
#include "toolkit/dirs.h"
#include "toolkit/fileio.h"
#include "toolkit/filemaint.h"

namespace melka {
namespace {

constexpr uint32_t kWindow = 2u << 20;
constexpr int kRun = 32;  // blocks gathered into one write
constexpr uint32_t kBlock = 32000;
constexpr uint32_t kHeaders = 24 + 64;  // PacketHeader and NetFileHeader
constexpr uint32_t kFirstExtra = 128;   // FileEntry and FileNote

std::string Dir(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

void Put32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The name of the i-th small file: the letter and seven digits.
std::string NameOf(char lead, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%07d.DAT", lead, i);
  return name;
}

int16_t Get16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

bool Failed(const char* what) {
  if (ErrorWord == 0) return false;
  std::fprintf(stderr, "bench_floor: %s failed (%d)\n", what, ErrorWord);
  return true;
}

int Send(const std::string& file, const std::string& packetDir, bool hashed) {
  int32_t size = 0;
  int16_t mode = 0;
  const int16_t in = OPENFILE(file, mode, size);
  if (in == 0 || FREADAHD(in, kWindow) != 0) return Failed("open of the file"), 1;
  int32_t end = 0;
  const int16_t out = FOPENC(Dir(packetDir) + "P398.NET", 2, end);
  if (out == 0) return Failed("open of P398.NET"), 1;
  const int32_t first = end;
  const int blocks = size / static_cast<int32_t>(kBlock) + 1;
  std::vector<uint8_t> data(static_cast<size_t>(kRun) * kBlock);
  std::vector<uint8_t> heads(static_cast<size_t>(kRun) * (kHeaders + kFirstExtra));
  std::vector<FPiece> pieces;
  FileHasher hash;
  int32_t at = end;
  for (int k = 1; k <= blocks;) {
    pieces.clear();
    int32_t run = 0;
    for (int j = 0; j < kRun && k <= blocks; ++j, ++k) {
      const int32_t offset = (k - 1) * static_cast<int32_t>(kBlock);
      const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(size - offset, kBlock));
      uint8_t* d = data.data() + static_cast<size_t>(j) * kBlock;
      ErrorWord = 0;
      if (n > 0) FREAD(in, d, static_cast<uint16_t>(n));
      if (Failed("read of the file")) return 1;
      if (hashed) hash.Add(d, n);
      uint8_t* h = heads.data() + static_cast<size_t>(j) * (kHeaders + kFirstExtra);
      const uint32_t headLength = kHeaders + (k == 1 ? kFirstExtra : 0);
      std::memset(h, 0, headLength);
      Put32(h + 18, static_cast<int32_t>(headLength - 24 + n));
      Put32(h + 24 + 22, static_cast<int32_t>(headLength - kHeaders + n));
      Put32(h + 24 + 40, offset);
      pieces.push_back({h, headLength});
      pieces.push_back({d, n});
      run += static_cast<int32_t>(headLength + n);
    }
    FWRITEV(out, at, pieces);
    if (Failed("write of P398.NET")) return 1;
    at += run;
  }
  // The first message's headers and FileEntry, now with the hash.
  uint8_t head[kHeaders + kFirstExtra] = {};
  const uint64_t digest = hash.Digest();
  std::memcpy(head + kHeaders + 40, &digest, 8);
  const FPiece first1[] = {{head, sizeof head}};
  FWRITEV(out, first, first1);
  if (Failed("write of the first message")) return 1;
  FCLOSE(out);
  FCLOSE(in);
  return 0;
}

int Receive(const std::string& packet, const std::string& holdDir, const std::string& uploadDir, bool hashed) {
  int16_t mode = 0;
  int32_t length = 0;
  const int16_t in = OPENFILE(packet, mode, length);
  if (in == 0 || FREADAHD(in, kWindow) != 0) return Failed("open of the packet"), 1;
  const std::string hold = Dir(holdDir) + "BENCH.DAT";
  const std::string arrivals = Dir(holdDir) + "BENCH.ARV";
  const std::string list = Dir(holdDir) + "MELKATMP.REC";
  const int16_t file = FCREATEX(hold);
  int32_t ignored = 0;
  const int16_t marks = FOPENC(arrivals, 2, ignored);
  const int16_t entries = FOPENC(list, 2, ignored);
  if (file == 0 || marks == 0 || entries == 0) return Failed("create of the hold files"), 1;
  std::vector<uint8_t> data(static_cast<size_t>(kRun) * kBlock);
  std::vector<uint8_t> bits;
  std::vector<FPiece> pieces;
  FileHasher hash;
  uint8_t entry[64] = {};
  int32_t read = 0;
  bool more = true;
  while (more) {
    pieces.clear();
    int32_t runStart = -1, firstBlock = 0;
    size_t used = 0;
    while (pieces.size() < static_cast<size_t>(kRun)) {
      uint8_t head[kHeaders];
      if (read >= length) {
        more = false;
        break;
      }
      ErrorWord = 0;
      FREAD(in, head, kHeaders);
      if (Failed("read of the packet")) return 1;
      const int32_t body = Get32(head + 18);
      const int16_t netCase = Get16(head + 24 + 2);
      const int32_t offset = Get32(head + 24 + 40);
      uint32_t n = static_cast<uint32_t>(body - 64);
      if (netCase == 1) {
        uint8_t extra[kFirstExtra];
        FREAD(in, extra, kFirstExtra);
        n -= kFirstExtra;
      }
      uint8_t* d = data.data() + used;
      if (n > 0) FREAD(in, d, static_cast<uint16_t>(n));
      if (Failed("read of the packet")) return 1;
      read += static_cast<int32_t>(kHeaders + body - 64);
      if (runStart < 0) {
        runStart = offset;
        firstBlock = offset / static_cast<int32_t>(kBlock);
      }
      if (hashed) hash.Add(d, n);
      pieces.push_back({d, n});
      used += n;
      if (n < kBlock) {
        more = read < length;
        break;
      }
    }
    if (pieces.empty()) break;
    FWRITEV(file, runStart, pieces);
    if (Failed("write of the hold file")) return 1;
    // The run's marks and the entry, once per run, after its bytes.
    const int lastBlock = firstBlock + static_cast<int>(pieces.size()) - 1;
    bits.assign(static_cast<size_t>(lastBlock / 8 - firstBlock / 8 + 1), 0xFF);
    const FPiece mark[] = {{bits.data(), static_cast<uint32_t>(bits.size())}};
    FWRITEV(marks, firstBlock / 8, mark);
    Put32(entry + 36, lastBlock + 1);
    const FPiece e[] = {{entry, sizeof entry}};
    FWRITEV(entries, 0, e);
    if (Failed("write of the marks")) return 1;
  }
  FCLOSE(file);
  FCLOSE(marks);
  FCLOSE(entries);
  FCLOSE(in);
  if (hashed && hash.Digest() == 0) std::fprintf(stderr, "bench_floor: a hash of 0\n");
  const std::string upload = Dir(uploadDir) + "BENCH.DAT";
  int16_t result = 0;
  RENAMEF(hold, upload, result);
  if (result != 0) {
    MOVEFILE(hold, upload);
    if (Failed("move to the upload directory")) return 1;
    DELFILE(hold);
  }
  DELFILE(arrivals);
  DELFILE(list);
  int32_t end = 0;
  const int16_t net = FOPENC(packet.substr(0, packet.rfind('/') + 1) + "P398.NET", 2, end);
  uint8_t receipt[kHeaders] = {};
  const FPiece r[] = {{receipt, sizeof receipt}};
  FWRITEV(net, end, r);
  FCLOSE(net);
  return Failed("append of the receipt") ? 1 : 0;
}

int Files(int n, const std::string& holdDir, const std::string& uploadDir, const std::string& packetDir) {
  int32_t end = 0;
  const int16_t net = FOPENC(Dir(packetDir) + "P398.NET", 2, end);
  if (net == 0) return Failed("open of P398.NET"), 1;
  char data[100];
  std::memset(data, 'x', sizeof data);
  uint8_t receipt[kHeaders] = {};
  uint8_t notice[24 + 280] = {};
  for (int i = 0; i < n; ++i) {
    const std::string name = NameOf('F', i);
    const std::string hold = Dir(holdDir) + name;
    const int16_t h = FCREATEX(hold);
    FWRITE(h, data, sizeof data);
    if (Failed("write of a hold file")) return 1;
    FCLOSE(h);
    SetFileDateTime(hold, 46000, 0.5f);
    int16_t result = 0;
    RENAMEF(hold, Dir(uploadDir) + name, result);
    if (result != 0) return std::fprintf(stderr, "bench_floor: rename failed (%d)\n", result), 1;
    const FPiece both[] = {{receipt, sizeof receipt}, {notice, sizeof notice}};
    FWRITEV(net, end, both);
    if (Failed("append to P398.NET")) return 1;
    end += static_cast<int32_t>(sizeof receipt + sizeof notice);
  }
  FCLOSE(net);
  return 0;
}

int Fsync(int n, const std::string& dir, const std::string& how) {
  int32_t end = 0;
  const int16_t list = FOPENC(Dir(dir) + "LIST.DAT", 2, end);
  if (list == 0) return Failed("open of the list"), 1;
  char data[100];
  std::memset(data, 'y', sizeof data);
  uint8_t record[kHeaders] = {};
  for (int i = 0; i < n; ++i) {
    const std::string name = NameOf('S', i);
    const int16_t h = FCREATEX(Dir(dir) + name);
    FWRITE(h, data, sizeof data);
    if (how == "file") FSYNC(h);
    FCLOSE(h);
    const FPiece r[] = {{record, sizeof record}};
    FWRITEV(list, end, r);
    end += static_cast<int32_t>(sizeof record);
    if (how == "file") FSYNC(list);
    if (Failed("write")) return 1;
  }
  if (how == "run") {
    // The run's files forced to the disk together at its end, then the list
    // and the directory once.
    for (int i = 0; i < n; ++i) {
      const std::string name = NameOf('S', i);
      const int16_t h = FOPEN(Dir(dir) + name, 0);
      FSYNC(h);
      FCLOSE(h);
    }
    FSYNC(list);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) return std::perror("fsync of the directory"), 1;
    ::close(fd);
    if (Failed("sync")) return 1;
  }
  FCLOSE(list);
  return 0;
}

}  // namespace
}  // namespace melka

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  // "send-nohash" and "recv-nohash": the same without the file's hash, to
  // show its share.
  const bool hashed = what.find("-nohash") == std::string::npos;
  if (!hashed) what.resize(what.size() - 7);
  const auto start = std::chrono::steady_clock::now();
  int rc = 2;
  if (what == "send" && argc == 4) {
    rc = melka::Send(argv[2], argv[3], hashed);
  } else if (what == "recv" && argc == 5) {
    rc = melka::Receive(argv[2], argv[3], argv[4], hashed);
  } else if (what == "files" && argc == 6) {
    rc = melka::Files(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
  } else if (what == "fsync" && argc == 5) {
    rc = melka::Fsync(std::atoi(argv[2]), argv[3], argv[4]);
  } else {
    std::fprintf(stderr,
                 "usage: bench_floor send <file> <packet dir> | recv <packet> <hold dir> <upload dir> |\n"
                 "       files <n> <hold dir> <upload dir> <packet dir> | fsync <n> <dir> none|file|run\n");
  }
  if (rc == 0) {
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return rc;
}
