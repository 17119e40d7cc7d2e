// Test support: builds packet messages and send records byte by byte at the
// literal offsets of their formats, independent of the programs' own
// records. Their little-endian field readers serve the packet reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace melka::testpkt {

inline void Put16(std::string& b, size_t off, int v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, size_t off, int64_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutDouble(std::string& b, size_t off, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
inline void PutSingle(std::string& b, size_t off, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
inline void PutText(std::string& b, size_t off, size_t width, const std::string& t) {
  for (size_t i = 0; i < width; ++i) b[off + i] = i < t.size() ? t[i] : ' ';
}
inline int Get16(const std::string& b, size_t off) {
  return static_cast<int16_t>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8));
}
inline int32_t Get32(const std::string& b, size_t off) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(b[off + i])) << (8 * i);
  return static_cast<int32_t>(u);
}
inline double GetDouble(const std::string& b, size_t off) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<uint8_t>(b[off + i])) << (8 * i);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// A PacketHeader (24 bytes).
inline std::string Header(int to, int textFlag, int from, int msgKind, int app, int destCount, int32_t writtenAt,
                          int32_t bodyLength) {
  std::string b(24, '\0');
  Put16(b, 0, to);
  Put16(b, 2, textFlag);
  Put16(b, 4, from);
  Put16(b, 8, msgKind);
  Put16(b, 10, app);
  Put16(b, 12, destCount);
  Put32(b, 14, writtenAt);
  Put32(b, 18, bodyLength);
  return b;
}

// One block message of a send, with every field a test may damage.
struct Block {
  int to = 3, from = 12;
  int netType = 12, netCase = 1;
  double madeAt = 34337.25;
  int scrambled = 0;
  std::optional<int64_t> blockLength;  // unset: data + 128 for a first block, data for a further one
  int blockCount = 1, blockNumber = 1;
  double transferId = 34337.25;
  int destTotal = 1;
  int64_t blockOffset = 0;
  // FileEntry (first block only)
  std::string fileName = "REPORT.TXT";  // as it travels (scrambled when the test scrambled it)
  int fileAttr = 32;
  int64_t fileSize = 0;
  int32_t fileDate = 34335;
  float fileTime = 0.5f;
  int confirmsLeft = 1;
  int blocksLeft = 1;
  int targetDir = 0;
  std::string data;  // as it travels
};

inline std::string FileEntryBytes(double transferId, const std::string& name, int attr, int64_t size, int32_t date,
                                  float time, int confirms, int blocksLeft, int targetDir) {
  std::string e(64, '\0');
  PutDouble(e, 0, transferId);
  PutText(e, 8, 12, name);
  Put16(e, 20, attr);
  Put32(e, 22, size);
  Put32(e, 26, date);
  PutSingle(e, 30, time);
  Put16(e, 34, confirms);
  Put16(e, 36, blocksLeft);
  Put16(e, 38, targetDir);
  return e;
}

inline std::string FileNoteBytes() {
  std::string n(64, '\0');
  PutText(n, 0, 59, "");
  return n;
}

// The NetFileHeader (64 bytes) of the block, with the block length given.
inline std::string NetHeaderBytes(const Block& k, int64_t length) {
  std::string n(64, '\0');
  Put16(n, 0, k.netType);
  Put16(n, 2, k.netCase);
  Put16(n, 4, k.to);
  Put16(n, 8, k.from);
  PutDouble(n, 12, k.madeAt);
  Put16(n, 20, k.scrambled);
  Put32(n, 22, length);
  Put16(n, 26, k.blockCount);
  Put16(n, 28, k.blockNumber);
  PutDouble(n, 30, k.transferId);
  Put16(n, 38, k.destTotal);
  Put32(n, 40, k.blockOffset);
  return n;
}

inline std::string Message(const Block& k) {
  const bool first = k.netCase == 1;
  const int64_t length = k.blockLength ? *k.blockLength : static_cast<int64_t>(k.data.size()) + (first ? 128 : 0);
  std::string m = Header(k.to, 0, k.from, 27, 398, 0, 34337, static_cast<int32_t>(64 + length));
  m += NetHeaderBytes(k, length);
  if (first) {
    m += FileEntryBytes(k.transferId, k.fileName, k.fileAttr, k.fileSize, k.fileDate, k.fileTime, k.confirmsLeft,
                        k.blocksLeft, k.targetDir);
    m += FileNoteBytes();
  }
  m += k.data;
  return m;
}

// The blocks of a whole file, cut as the sender cuts it: blockCount =
// size / 32000 + 1, block k at offset 32000 * (k - 1).
inline std::vector<Block> FileBlocks(const std::string& name, const std::string& content, double transferId,
                                     int targetDir = 0) {
  const int count = static_cast<int>(content.size() / 32000 + 1);
  std::vector<Block> blocks;
  for (int k = 1; k <= count; ++k) {
    Block b;
    b.netCase = k == 1 ? 1 : 2;
    b.madeAt = transferId;
    b.transferId = transferId;
    b.blockCount = count;
    b.blockNumber = k;
    b.blockOffset = 32000LL * (k - 1);
    b.fileName = name;
    b.fileSize = static_cast<int64_t>(content.size());
    b.blocksLeft = count;
    b.targetDir = targetDir;
    b.data = content.substr(static_cast<size_t>(b.blockOffset), 32000);
    blocks.push_back(b);
  }
  return blocks;
}

inline std::string NetOnly(int to, int from, int netCase, double transferId, int32_t blockOffset, double madeAt) {
  Block k;
  k.netCase = netCase;
  k.to = netCase == 11 ? 0 : to;
  k.from = netCase == 11 ? 0 : from;
  k.madeAt = madeAt;
  k.blockCount = k.blockNumber = k.destTotal = 0;
  k.transferId = transferId;
  k.blockOffset = blockOffset;
  return Header(to, 0, from, 27, 398, 0, 34337, 64) + NetHeaderBytes(k, 0);
}
inline std::string PollRequest(int to, int from) { return NetOnly(to, from, 10, 0, 0, 34337.0); }
inline std::string PollReturn(int to, int from, double version, int32_t reg) {
  return NetOnly(to, from, 11, version, reg, 34337.0);
}
inline std::string Receipt(int to, int from, double transferId, double madeAt) {
  return NetOnly(to, from, 4, transferId, 0, madeAt);
}

// A SendRecord (256 bytes) of the send list.
inline std::string SendRecord(double transferId, const std::string& name, int confirmsLeft,
                              const std::string& network, const std::string& sourceDir = "C:\\FILES\\") {
  std::string r = FileEntryBytes(transferId, name, 32, 100, 34335, 0.5f, confirmsLeft, 1, 0);
  std::string info(64, '\0');
  PutText(info, 0, 40, sourceDir);
  PutText(info, 44, 15, network);
  r += info;
  r += FileNoteBytes();
  r += std::string(64, ' ');
  return r;
}

// An older SendRecord (blanks where the destinations go) once the systems
// in `seen` have confirmed it: the receiver keeps them there, "SEEN", their
// count and the systems, the rest blanks.
inline std::string SendRecordSeen(const std::string& record, const std::vector<int>& seen) {
  std::string r = record;
  r.replace(192, 4, "SEEN");
  Put16(r, 196, static_cast<int>(seen.size()));
  for (size_t i = 0; i < 10; ++i) Put16(r, 198 + 2 * i, i < seen.size() ? seen[i] : 0);
  return r;
}

// Messages with every header field chosen, as vectors of bytes: a whole
// message (PacketHeader, destination list, body), the body of a net-file
// message (NetFileHeader and what follows it), and the FileEntry with a
// blank FileNote that a first block carries.
struct MessageSpec {
  int16_t toSystem = 0, fromSystem = 0, msgKind = 27, textFlag = 0, appNumber = 398;
  std::vector<int16_t> list;  // destination list (2 or more)
  std::vector<uint8_t> body;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

inline std::vector<uint8_t> BuildMessage(const MessageSpec& m) {
  std::string out = Header(m.toSystem, m.textFlag, m.fromSystem, m.msgKind, m.appNumber,
                           static_cast<int>(m.list.size()), 45000, static_cast<int32_t>(m.body.size()));
  for (int16_t d : m.list) {
    std::string b(2, '\0');
    Put16(b, 0, d);
    out += b;
  }
  out.append(m.body.begin(), m.body.end());
  return Bytes(out);
}

// A net-file message (kind 27) and a notice (kind 15 or 2).
inline MessageSpec NetMessage(int16_t to, int16_t from, std::vector<uint8_t> body, std::vector<int16_t> list = {}) {
  MessageSpec m;
  m.toSystem = to;
  m.fromSystem = from;
  m.list = std::move(list);
  m.body = std::move(body);
  return m;
}
inline MessageSpec Notice(int16_t kind, int16_t to, int16_t from, const std::string& text) {
  MessageSpec m;
  m.msgKind = kind;
  m.textFlag = 1;
  m.appNumber = 0;
  m.toSystem = to;
  m.fromSystem = from;
  m.body.assign(text.begin(), text.end());
  return m;
}

struct NetSpec {
  int16_t netCase = 1, toSystem = 0, fromSystem = 0, scrambled = 0, blockCount = 1, blockNumber = 1, destTotal = 1;
  double transferId = 45000.5;
  int32_t blockOffset = 0;
  std::vector<uint8_t> after;  // FileEntry and FileNote (first block) and data
};

inline std::vector<uint8_t> BuildNetBody(const NetSpec& n) {
  Block k;
  k.netCase = n.netCase;
  k.to = n.toSystem;
  k.from = n.fromSystem;
  k.madeAt = n.transferId;
  k.scrambled = n.scrambled;
  k.blockCount = n.blockCount;
  k.blockNumber = n.blockNumber;
  k.transferId = n.transferId;
  k.destTotal = n.destTotal;
  k.blockOffset = n.blockOffset;
  std::vector<uint8_t> out = Bytes(NetHeaderBytes(k, static_cast<int64_t>(n.after.size())));
  Append(out, n.after);
  return out;
}

inline std::vector<uint8_t> BuildEntryAndNote(const std::string& name, int32_t size, double transferId, int16_t blocks,
                                              int16_t confirms) {
  const float at = static_cast<float>((14 * 3600 + 30 * 60 + 20) / 86400.0);  // 14:30:20
  return Bytes(FileEntryBytes(transferId, name, 32, size, 45000, at, confirms, blocks, 0) + FileNoteBytes());
}

}  // namespace melka::testpkt
