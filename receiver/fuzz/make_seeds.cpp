// Writes the walk fuzzer's seed packets into the directory given as the one
// argument: good messages of every kind the receiver handles, for the laid
// hold list and send list (walk_entry.h) and for new transfers, and damaged
// variants of them. Run it again after a change of the format and commit
// what it writes:  make_walk_seeds receiver/fuzz/seeds
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "formats/filehash.h"
#include "formats/netformat.h"
#include "formats/netkinds.h"
#include "keys/announce.h"
#include "keys/signature.h"
#include "toolkit/bytes.h"
#include "toolkit/strings.h"
#include "tools/testsupport/wholefile.h"

namespace melka {
namespace {

constexpr int16_t kLocal = 3, kRemote = 12;

template <size_t N>
std::string Bytes(const Record<N>& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), N);
}

std::string Data(size_t size, char first) {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

// One message with every field a seed may set or damage.
struct Msg {
  int16_t to = kLocal, from = kRemote;
  int16_t netType = kNetType, netCase = kCaseFirstBlock;
  int16_t scrambled = 0;
  bool ownLength = false;
  int32_t blockLength = 0;  // used when ownLength, else data (+ 128 for a first block)
  int16_t blockCount = 1, blockNumber = 1;
  double id = 34337.25;
  int32_t offset = 0;
  std::string name = "ONE.TXT";  // as it travels
  int32_t fileSize = -1;         // -1: the data's size
  int16_t targetDir = 0;
  bool tagged = false;  // the FileEntry carries the XXH3 hash of hashed
  std::string hashed;
  std::string data;

  // Lays the message out as it travels: packet header, net header, for a first block the file
  // entry and note, then the data. One length feeds both blockLength and bodyLength, so 500 bytes
  // of data in a first block give a blockLength of 628, and ownLength falsifies both alike while
  // the data stay as they are.
  std::string Bytes() const {
    const bool first = netCase == kCaseFirstBlock;
    const int32_t length = ownLength ? blockLength
                                     : static_cast<int32_t>(data.size()) + (first ? kFirstBlockExtra : 0);
    PacketHeader h;
    h.SetI16(PacketHeader::kToSystem, to);
    h.SetI16(PacketHeader::kFromSystem, from);
    h.SetI16(PacketHeader::kMsgKind, kMsgKindNetFile);
    h.SetI16(PacketHeader::kAppNumber, kAppNumber);
    h.SetI32(PacketHeader::kWrittenAt, 34337);
    h.SetI32(PacketHeader::kBodyLength, NetFileHeader::kSize + length);
    NetFileHeader n;
    n.SetI16(NetFileHeader::kNetType, netType);
    n.SetI16(NetFileHeader::kNetCase, netCase);
    n.SetI16(NetFileHeader::kToSystem, to);
    n.SetI16(NetFileHeader::kFromSystem, from);
    n.SetF64(NetFileHeader::kMadeAt, id);
    n.SetI16(NetFileHeader::kScrambled, scrambled);
    n.SetI32(NetFileHeader::kBlockLength, length);
    n.SetI16(NetFileHeader::kBlockCount, blockCount);
    n.SetI16(NetFileHeader::kBlockNumber, blockNumber);
    n.SetF64(NetFileHeader::kTransferId, id);
    n.SetI16(NetFileHeader::kDestTotal, 1);
    n.SetI32(NetFileHeader::kBlockOffset, offset);
    std::string out = melka::Bytes(h) + melka::Bytes(n);
    if (netType == kNetType && (netCase == kCaseFirstBlock)) {
      FileEntry e;
      e.SetF64(FileEntry::kTransferId, id);
      e.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
      e.SetI16(FileEntry::kFileAttr, 32);
      e.SetI32(FileEntry::kFileSize, fileSize >= 0 ? fileSize : static_cast<int32_t>(data.size()));
      e.SetI32(FileEntry::kFileDate, 34335);
      e.SetF32(FileEntry::kFileTime, 0.25f);
      e.SetI16(FileEntry::kConfirmsLeft, 1);
      // blockCount is also the entry's count of blocks left, so a damaged count is the same in
      // both records and disagrees only with the file size and the other blocks.
      e.SetI16(FileEntry::kBlocksLeft, blockCount);
      e.SetI16(FileEntry::kTargetDir, targetDir);
      // The hash is taken over hashed, not data, because a first block holds just the start of a
      // longer file: a seed that sets tagged must set hashed to the whole file.
      if (tagged) {
        FileHasher h;
        h.Add(hashed.data(), hashed.size());
        SetFileHash(e, h.Digest());
      }
      FileNote note;
      note.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");
      out += melka::Bytes(e) + melka::Bytes(note);
    }
    // Scrambles a copy, and the data alone: the name was written above as given, so a seed that
    // sets scrambled to -1 has to scramble its name itself.
    std::string d = data;
    if (scrambled == -1) SCRAMBLE(d);
    return out + d;
  }
};

Msg Simple(int16_t netCase, double id = 0) {
  Msg m;
  m.netCase = netCase;
  m.id = id;
  m.blockCount = 0;
  m.blockNumber = 0;
  return m;
}

// The blocks of a whole send of the given size, block 1 first.
std::vector<Msg> Send(const std::string& name, size_t size, double id, int16_t targetDir = 0) {
  const std::string all = Data(size, 'A');
  // Whole blocks plus one, so the last block may be empty: 0 bytes give 1 block, 32000 give 2 with
  // nothing in the second, 64001 give 3 with 1 byte in the last. No offset passes the end of the
  // data, so substr below does not throw.
  const int16_t count = static_cast<int16_t>(size / kBlockData + 1);
  std::vector<Msg> blocks;
  for (int16_t k = 1; k <= count; ++k) {
    Msg m;
    m.netCase = k == 1 ? kCaseFirstBlock : kCaseFurtherBlock;
    m.blockCount = count;
    m.blockNumber = k;
    m.id = id;
    m.offset = kBlockData * (k - 1);
    m.name = name;
    m.fileSize = static_cast<int32_t>(size);
    m.targetDir = targetDir;
    m.data = all.substr(static_cast<size_t>(m.offset), kBlockData);
    blocks.push_back(m);
  }
  return blocks;
}

// A further block of one of the transfers in the laid hold list.
Msg Further(double id, int16_t count, int16_t number, size_t size) {
  Msg m;
  m.netCase = kCaseFurtherBlock;
  m.id = id;
  m.blockCount = count;
  m.blockNumber = number;
  // The offset follows from the number, so a damaged number damages the offset too: 0 gives
  // -32000, and 32767 gives 1048512000, which still fits an int32_t.
  m.offset = kBlockData * (number - 1);
  m.data = Data(size, 'k');
  return m;
}

// Ids of transfers in the laid lists: the hold list's here, the completed list's and the send
// list's on the next two lines. They have to equal the ids laid there, or the seeds would reach
// only the handling of unknown transfers. Their fractions are eighths or coarser, which a double
// holds exactly.
constexpr double kAlpha = 34336.5, kBeta = 34336.75, kGamma = 34337.125;
constexpr double kDelta = 34335.25, kEpsilon = 34336.25;
constexpr double kReport = 34330.5, kNotes = 34331.25;

std::string Join(const std::vector<Msg>& msgs) {
  std::string out;
  for (const Msg& m : msgs) out += m.Bytes();
  return out;
}

// The message (one without a destination list) with a trailer of the key
// after its body, its bodyLength counting it.
std::string SignedBy(const SecretKey& secret, std::string message) {
  const auto* b = reinterpret_cast<const uint8_t*>(message.data());
  const int32_t body = GetI32(b + PacketHeader::kBodyLength);
  // The trailer is made over the body as it stands, from the end of the 24-byte header on, so
  // bodyLength may be raised only afterwards.
  message += MakeTrailer(secret, GetI16(b + PacketHeader::kFromSystem), GetI16(b + PacketHeader::kMsgKind),
                         GetI16(b + PacketHeader::kAppNumber), b + PacketHeader::kSize, static_cast<size_t>(body));
  // Takes data() afresh: the append above may have moved the string and left b dangling.
  PutI32(reinterpret_cast<uint8_t*>(message.data()) + PacketHeader::kBodyLength,
         body + static_cast<int32_t>(kTrailerSize));
  return message;
}

}  // namespace
}  // namespace melka

// Each seed is built in memory and written as its name plus ".pkt", so a seed's name has to be its
// own and fit for a file name. The groups go from good packets over cut and damaged ones to hashed
// and signed ones.
int main(int argc, char** argv) {
  using namespace melka;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_walk_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  int written = 0;
  auto seed = [&](const std::string& name, const std::string& bytes) {
    WriteFile(dir + name + ".pkt", bytes);
    ++written;
  };

  // Good messages.
  const std::vector<Msg> one = Send("ONE.TXT", 500, 34337.25);
  const std::vector<Msg> three = Send("THREE.DAT", 2 * kBlockData + 1, 34337.3);
  seed("good-one-block", Join(one));
  seed("good-empty-file", Join(Send("EMPTY.TXT", 0, 34337.26)));
  seed("good-three-blocks", Join(three));
  // Blocks out of order: here the middle block comes last, and in the next seed a further block
  // comes before the first block that brings the name and size.
  seed("good-three-blocks-1-3-2", Join({three[0], three[2], three[1]}));
  seed("good-three-blocks-2-first", Join({three[1], three[0], three[2]}));
  seed("good-multiple-of-32000", Join(Send("EXACT.BIN", kBlockData, 34337.27)));
  seed("good-to-packet-dir", Join(Send("IN.PKT", 10, 34337.28, -1)));
  seed("good-to-current-dir", Join(Send("MELKA.CFG", 10, 34337.29, -2)));
  seed("good-to-shareware", Join(Send("BETA.DAT", 10, 34337.31, -3)));
  seed("good-to-upload-taken", Join(Send("REPORT.TXT", 10, 34337.32, 7)));
  {
    std::vector<Msg> s = Send("SECRET.TXT", 300, 34337.33);
    s[0].scrambled = -1;
    std::string name = "SECRET.TXT";
    SCRAMBLE(name);
    s[0].name = name;
    seed("good-scrambled", Join(s));
  }
  seed("good-receipt-report", Join({Simple(kCaseReceipt, kReport)}));
  seed("good-receipt-notes", Join({Simple(kCaseReceipt, kNotes)}));
  seed("good-receipts-report-three-times",
       Join({Simple(kCaseReceipt, kReport), Simple(kCaseReceipt, kReport), Simple(kCaseReceipt, kReport)}));
  seed("good-receipt-unknown", Join({Simple(kCaseReceipt, 12345.5)}));
  seed("good-poll-request", Join({Simple(kCasePollRequest)}));
  seed("good-two-poll-requests", Join({Simple(kCasePollRequest), Simple(kCasePollRequest)}));
  {
    Msg ret = Simple(kCasePollReturn, 6);
    ret.offset = 4711;
    seed("good-poll-return", Join({ret}));
  }
  // Alpha is 70000 bytes in three blocks, so block 3 holds 70000 - 64000 = 6000. It comes ahead of
  // block 2, and the transfer ends with its middle block.
  seed("good-alpha-completes", Join({Further(kAlpha, 3, 3, 6000), Further(kAlpha, 3, 2, kBlockData)}));
  seed("good-beta-completes", Join({Further(kBeta, 2, 2, 8000)}));
  seed("good-gamma-completes", Join({Further(kGamma, 2, 2, 1000)}));
  seed("good-alpha-block-twice", Join({Further(kAlpha, 3, 2, kBlockData), Further(kAlpha, 3, 2, kBlockData)}));
  {
    Msg again = Send("ALPHA.TXT", 70000, kAlpha)[0];
    seed("good-alpha-first-block-again", Join({again, Further(kAlpha, 3, 3, 6000)}));
  }
  seed("good-further-unknown", Join({Further(99999.5, 3, 2, 100)}));
  {
    // Differs from the message of good-receipt-report in nothing but its type. The poll request at
    // the end shows whether the walk goes on past both odd messages.
    Msg other = Simple(kCaseReceipt, kReport);
    other.netType = 7;
    Msg odd = Simple(3);
    seed("good-other-type-and-case", Join({other, odd, Simple(kCasePollRequest)}));
  }
  seed("good-mixed", Join({one[0], Simple(kCasePollRequest), Further(kBeta, 2, 2, 8000),
                           Simple(kCaseReceipt, kNotes), Simple(kCasePollReturn, 6)}));

  // One message of every kind of the table of kinds: a new kind has its
  // seed without a line here.
  for (const NetKind& k : kNetKinds) {
    std::string tag = k.name;
    for (char& c : tag)
      if (c == ' ') c = '-';
    const Msg m = k.netCase == kCaseFirstBlock ? Send("KIND.TXT", 100, 34337.7)[0]
                  : k.block                    ? Further(kAlpha, 3, 2, 100)
                                               : Simple(k.netCase, k.byTransferId ? kReport : 0);
    seed("kind-" + tag, Join({m, Simple(kCasePollRequest)}));
  }

  // Cut packets.
  const std::string good = Join(one);
  // Each cut falls inside the message, which is longer than 24 + 128 + 500 = 652 bytes, while its
  // bodyLength still states the whole; 23 and 24 lie on either side of the packet header's end.
  for (size_t cut : {1u, 23u, 24u, 60u, 87u, 88u, 100u, 151u, 216u, 300u, 615u}) {
    seed("cut-one-block-at-" + std::to_string(cut), good.substr(0, cut));
  }
  seed("cut-three-blocks", Join(three).substr(0, 40000));
  seed("cut-poll-request", Join({Simple(kCasePollRequest)}).substr(0, 50));

  // Bad block lengths.
  for (int32_t length : {-1, 0, 127, 32129, 40000, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
    Msg m = one[0];
    // The claimed length also moves the place where the next message is looked for. A first block
    // has at least 128 bytes and at most 32128, so 127 and 32129 each lie one outside; with 0 the
    // file entry stands where the next header should be.
    m.ownLength = true;
    m.blockLength = length;
    seed("bad-length-first-" + std::to_string(length), Join({m, Simple(kCasePollRequest)}));
    Msg f = Further(kAlpha, 3, 2, 100);
    // With 127 claimed for 100 bytes, the body runs 27 bytes into the poll request behind it.
    f.ownLength = true;
    f.blockLength = length;
    seed("bad-length-further-" + std::to_string(length), Join({f, Simple(kCasePollRequest)}));
  }
  {
    Msg m = one[0];
    m.ownLength = true;
    m.blockLength = 5000;  // more than the packet holds
    seed("bad-length-past-end", Join({m}));
  }

  // Bad offsets, counts, numbers and sizes.
  for (int32_t offset : {-1, -32000, 1, 32000, 69999, 70000, 0x7FFFFF00, -0x7FFFFFFF - 1}) {
    // Block 2 of Alpha belongs at 32000, so for that value only the 100 bytes are too few; 69999
    // and 70000 are the file's last byte and its end.
    Msg f = Further(kAlpha, 3, 2, 100);
    f.offset = offset;
    seed("bad-offset-further-" + std::to_string(offset), Join({f}));
    // Here 0 would be right. 0x7FFFFF00 plus these 500 bytes passes the greatest int32_t by 245,
    // while the 100 bytes above stay under it.
    Msg m = one[0];
    m.offset = offset;
    seed("bad-offset-first-" + std::to_string(offset), Join({m}));
  }
  for (int16_t count : {0, -1, 2, 32767, -32768}) {
    Msg m = one[0];
    m.blockCount = count;
    seed("bad-count-" + std::to_string(count), Join({m}));
  }
  for (int16_t number : {0, -1, 2, 4, 32767}) {
    // 2 is a valid number with too little data, 4 is one past the count of 3.
    Msg f = Further(kAlpha, 3, number, 100);
    seed("bad-number-further-" + std::to_string(number), Join({f}));
    Msg m = one[0];
    m.blockNumber = number;
    seed("bad-number-first-" + std::to_string(number), Join({m}));
  }
  for (int32_t size : {-1, 0, 499, 0x7FFFFFFF}) {
    Msg m = one[0];
    m.fileSize = size;
    seed("bad-size-" + std::to_string(size), Join({m}));
  }

  // Headers that disagree with the file size or with the first block: each
  // a whole send of THREE.DAT with one field of one block damaged.
  const auto damaged = [&](const std::string& tag, int block, const std::function<void(Msg&)>& damage) {
    // A copy, so that damages do not add up. block is an index from 0, one less than the block
    // number; the three blocks hold 32000, 32000 and 1 bytes.
    std::vector<Msg> s = three;
    damage(s[static_cast<size_t>(block)]);
    seed("bad-header-" + tag, Join(s));
  };
  damaged("offset-bit", 1, [](Msg& m) { m.offset ^= 16; });
  damaged("offset-of-block-3", 1, [](Msg& m) { m.offset = 2 * kBlockData; });
  damaged("offset-of-last-bit", 2, [](Msg& m) { m.offset ^= 1 << 20; });
  damaged("short-middle", 1, [](Msg& m) { m.data.resize(kBlockData - 1); });
  damaged("long-last", 2, [](Msg& m) { m.data += "x"; });
  damaged("empty-last", 2, [](Msg& m) { m.data.clear(); });
  damaged("count-of-further", 1, [](Msg& m) { m.blockCount = 4; });
  damaged("count-of-first", 0, [](Msg& m) { m.blockCount = 2; });
  // By the rule in Send, 64000 bytes are still three blocks, so the count agrees and only the last
  // block, with 1 byte instead of none, is too long.
  damaged("size-of-first", 0, [](Msg& m) { m.fileSize = 2 * kBlockData; });
  damaged("size-bit-of-first", 0, [](Msg& m) { m.fileSize ^= 1 << 24; });
  damaged("number-of-further", 1, [](Msg& m) { m.blockNumber = 3; });
  // A transfer is known by its id and its sender together, so this block belongs to another one
  // and the first transfer lacks its block 2.
  damaged("other-system", 1, [](Msg& m) { m.from = 13; });
  {
    // Two blocks for a file of 30 bytes: block 2 at offset 2^31 - 32000.
    std::vector<Msg> s = Send("TINY.TXT", 30, 34337.33);
    s[0].blockCount = 2;
    Msg last = s[0];
    last.netCase = kCaseFurtherBlock;
    last.blockNumber = 2;
    // This is 2147451647: a full block from here would end at 2147483647, the greatest int32_t,
    // and even the 4 bytes sent lie far past the file's 30.
    last.offset = 0x7FFFFFFF - kBlockData;
    last.data = "tail";
    s.push_back(last);
    seed("bad-header-thirty-bytes-in-two-blocks", Join(s));
  }

  // Names that are no plain file names.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"dotdot-backslash", "..\\EVIL.TXT"}, {"dotdot-slash", "../EVIL.TXT"},
      {"two-up", "..\\..\\EVIL"},            {"four-up", "..\\..\\..\\..\\"},
      {"root-backslash", "\\EVIL.TXT"},      {"root-slash", "/EVIL.TXT"},
      {"drive", "C:EVIL.TXT"},               {"drive-root", "C:\\EVIL.TXT"},
      {"dir-name", "HOLD\\X"},               {"dot", "."},
      {"dotdot", ".."},                      {"empty", ""},
      {"control", std::string("A\x01") + "B.TXT"},
      {"newline", "A\r\nB.TXT"},            {"nul", std::string("A\0B.TXT", 7)},
      {"delete", "A\x7F.TXT"},               {"high-bytes", "\xE9T\xE9.TXT"},
      {"blanks-inside", "A B.TXT"},          {"leading-blank", " AB.TXT"},
      {"hold-list", "MELKATMP.REC"},         {"send-list", "MELKATMP.SND"},
      {"poll-log", "POLLDATA.MLK"},          {"packet", "P398.NET"},
      {"arrivals-like", "00000000.ARV"},     {"lower-case", "melka.cfg"},
  };
  // The tag names the seed, since a name with a separator or a NUL could not stand in a file name.
  // Each name goes to four target directories.
  for (const auto& [tag, name] : names) {
    for (int16_t target : {0, -1, -2, -3}) {
      std::vector<Msg> s = Send("X", 200, 34337.4);
      s[0].name = name;
      s[0].targetDir = target;
      seed("name-" + tag + "-to" + std::to_string(target), Join(s));
    }
  }
  {
    // A scrambled name that comes out as a path once unscrambled.
    std::vector<Msg> s = Send("X", 200, 34337.41);
    std::string name = "..\\EVIL.TXT";
    SCRAMBLE(name);
    s[0].name = name;
    s[0].scrambled = -1;
    seed("name-scrambled-dotdot", Join(s));
  }
  {
    // Two transfers of one name in one packet, the first never completed.
    std::vector<Msg> a = Send("TWIN.TXT", 40000, 34337.5);
    std::vector<Msg> b = Send("TWIN.TXT", 100, 34337.6);
    // 40000 bytes are two blocks, so the first transfer is still open when the second, whole in
    // one block, comes in between; the 8000 bytes left of the first come last.
    seed("twin-names", Join({a[0], b[0], a[1]}));
  }
  {
    // A message with a destination list in front of its body.
    std::string m = Join({Simple(kCasePollRequest)});
    // Two destinations, 3 and 4, of two bytes each, low byte first. The list goes between the 24
    // header bytes and the body, its count into byte 12, and bodyLength stays, as it does not
    // count the list. A walk that misjudged the list's 4 bytes would miss the start of the poll
    // request behind.
    std::string list(4, '\0');
    list[0] = 3;
    list[2] = 4;
    m[0] = 0;
    m[12] = 2;
    seed("destination-list", m.substr(0, 24) + list + m.substr(24) + Join({Simple(kCasePollRequest)}));
  }
  // Transfers of the completed list come again.
  seed("remembered-delta-again", Join(Send("DELTA.TXT", 300, kDelta)));
  seed("remembered-delta-three-blocks-again", Join(Send("DELTA.TXT", 2 * kBlockData + 1, kDelta)));
  seed("remembered-epsilon-finished", Join(Send("EPSILON.DAT", 700, kEpsilon)));
  seed("remembered-further-block", Join({Further(kDelta, 3, 2, 100), Further(kEpsilon, 2, 2, 100)}));
  seed("packet-twice-in-one", Join(one) + Join(three) + Join(one) + Join(three));
  // Files with their hash: whole, and changed in transit.
  for (size_t size : {size_t{500}, size_t{2 * kBlockData + 1}}) {
    std::vector<Msg> s = Send("HASHED.BIN", size, 34337.45);
    const std::string all = Data(size, 'A');
    s[0].tagged = true;
    s[0].hashed = all;
    const std::string tag = size > kBlockData ? "three-blocks" : "one-block";
    seed("hash-good-" + tag, Join(s));
    // Flips one bit while hashed keeps the unchanged file: byte 250 of the single 500-byte block,
    // or the lone byte of block 3. Lengths and offsets stay right, so only the hash tells.
    s.back().data[s.back().data.size() / 2] ^= 1;
    seed("hash-bad-" + tag, Join(s));
  }
  // Signed messages and key announcements, by a key of a fixed seed.
  {
    std::array<uint8_t, 32> keySeed{};
    for (size_t i = 0; i < keySeed.size(); ++i) keySeed[i] = static_cast<uint8_t>(i * 7 + 1);
    PublicKey pub, nextPub;
    SecretKey secret, nextSecret;
    KeyPairOfSeed(keySeed, pub, secret);
    keySeed[0] ^= 0xFF;
    KeyPairOfSeed(keySeed, nextPub, nextSecret);
    std::string blocks;
    // Each message gets a trailer of its own: 32500 bytes make two blocks, signed one by one.
    for (const Msg& m : Send("SIGNED.TXT", kBlockData + 500, 34337.55)) blocks += SignedBy(secret, m.Bytes());
    seed("signed-two-blocks", blocks);
    std::string altered = blocks;
    // Counted back from the end past the trailer, this is byte 400 of the 500 in block 2; the
    // first message stays as it was signed.
    altered[altered.size() - kTrailerSize - 100] ^= 1;
    seed("signed-two-blocks-altered", altered);
    seed("signed-receipt", SignedBy(secret, Simple(kCaseReceipt, kReport).Bytes()));
    const std::string announced = KeyAnnouncementBytes(kRemote, kLocal, pub, 34337.6);
    seed("key-announcement", announced);
    // The new key is announced under the signature of the first key, whereas the seed before has
    // no trailer.
    seed("key-announcement-signed-new-key", SignedBy(secret, KeyAnnouncementBytes(kRemote, kLocal, nextPub, 34337.65)));
    seed("key-announcement-cut", announced.substr(0, announced.size() - 5));
  }
  std::printf("%d seeds written to %s\n", written, dir.c_str());
  return 0;
}
