// The packet and net-file message format that sender and receiver share: the
// one statement of every byte the two sides exchange. All records are read
// and written field by field at these offsets through toolkit/bytes.h
// (little-endian; int16/int32 signed, doubles and singles IEEE 754).
//
// A packet file is a plain sequence of messages: PacketHeader (24 bytes);
// then, when destCount is 1 or more, destCount int16 system numbers (this
// system's sender writes a list only for 2 or more); then bodyLength bytes
// of body. Every reader steps from message to message by that framing
// (formats/framing.h). A net-file message (msgKind 27) has the body
// NetFileHeader (64) + blockLength bytes; a first block carries FileEntry and
// FileNote (64 each) before its data. A notice (msgKind 15 or 2) has its text
// as the body. A receipt or poll return is 88 bytes.
//
// A message marked deleted where it stands has msgKind 65535 (-1 as an
// int16), as the host's mail software marks a message it has handled;
// everything else of it is left as it was. Readers (the host, the
// receiver) pass it over by its length: 24 + the destination list +
// bodyLength. A dropped send's blocks still waiting for the host are
// marked so (store/dropsend.h).
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"

namespace melka {

constexpr int16_t kMsgKindNetFile = 27;
constexpr int16_t kMsgKindOneLineNotice = 15;
constexpr int16_t kMsgKindLetterNotice = 2;
constexpr int16_t kMsgKindDeleted = -1;  // 65535: marked deleted, passed over by its length
constexpr int16_t kAppNumber = 398;
constexpr int16_t kNetType = 12;
constexpr int16_t kCaseFirstBlock = 1;
constexpr int16_t kCaseFurtherBlock = 2;
constexpr int16_t kCaseReceipt = 4;
constexpr int16_t kCasePollRequest = 10;
constexpr int16_t kCasePollReturn = 11;
constexpr int16_t kCaseRequest = 20;        // a file asked of another system
constexpr int16_t kCaseMissingBlocks = 21;  // blocks of a transfer asked for again
constexpr int16_t kCaseRequestRefused = 22; // why a file request was refused (formats/requests.h)
constexpr int16_t kCaseKeyAnnounce = 23;    // a system's public key (keys/announce.h)

constexpr int32_t kBlockData = 32000;       // data bytes in a full block
constexpr int32_t kFirstBlockExtra = 128;   // FileEntry + FileNote
constexpr int32_t kMaxBlockLength = kBlockData + kFirstBlockExtra;
constexpr int kMaxDestinations = 10;
// The longest packet file a receiver can walk (its lengths and offsets are
// 32-bit): no batch for the host (store/handover.h) is made past this.
constexpr int64_t kMaxPacketLength = 0x7FFFFFFF;

// The packet file an earlier version appended to; never written to now,
// still among the files that wait for the host.
constexpr const char* kPacketFileName = "P398.NET";
constexpr const char* kSendListName = "MELKATMP.SND";
constexpr const char* kHoldListName = "MELKATMP.REC";
constexpr const char* kPollLogName = "POLLDATA.MLK";

//   offset width field
//        0 int16 toSystem     destination; 0 when a destination list follows
//        2 int16 textFlag     1 in notices, 0 in net-file messages
//        4 int16 fromSystem
//        6 int16 -            0
//        8 int16 msgKind      27, 15 or 2; 65535 (-1) marked deleted
//       10 int16 appNumber    398 in net-file messages, 0 in notices
//       12 int16 destCount    entries of the destination list that follows the
//                             header (1 or more); 0 without a list
//       14 int32 writtenAt    the moment the message was written: seconds since
//                             1970-01-01 00:00 UTC, unsigned 32 bits (the host
//                             dates the notices and letters it shows from it;
//                             the receiver never reads it)
//       18 int32 bodyLength   body bytes (the destination list not counted)
//       22 int16 -            0
struct PacketHeader : Record<24> {
  static constexpr size_t kToSystem = 0, kTextFlag = 2, kFromSystem = 4, kMsgKind = 8, kAppNumber = 10,
                          kDestCount = 12, kWrittenAt = 14, kBodyLength = 18;
};

//   offset width  field
//        0 int16  netType      12
//        2 int16  netCase      1 first block, 2 further, 4 receipt, 10 poll request, 11 poll return,
//                              20 file request, 21 missing blocks, 22 request refused
//                              (formats/netkinds.h: one row per case)
//        4 int16  toSystem
//        6 int16  -
//        8 int16  fromSystem
//       10 int16  -
//       12 double madeAt
//       20 int16  scrambled    -1 scrambled, 0 plain
//       22 int32  blockLength  bytes after this header
//       26 int16  blockCount
//       28 int16  blockNumber  from 1; receipts: blocksLeft at completion
//       30 double transferId   identity of the send; poll returns: version 6
//       38 int16  destTotal
//       40 int32  blockOffset  poll returns: the "Reg#" number
//       44 20     -            requests (netCase 20): bytes 44-55 the requested
//                              file name, 12 characters, blank-padded, plain
//
// A request (netCase 20) is 88 bytes like a receipt: toSystem the asked
// system, madeAt and transferId the moment of the request.
//
// A receipt (netCase 4) of a completed file may prove it: bytes 44-51 the
// XXH3 of the file as it was delivered, bytes 52-55 "XXH3"; zero bytes from
// a receiver that does not prove (the receipt then counts as it always did).
//
// Missing blocks (netCase 21), from the system a file is arriving at to the
// system that sent it: toSystem the sending system, fromSystem the asking
// one, madeAt the moment of the ask, transferId the transfer's, blockCount
// its block count, blockNumber 0, blockLength 4 x the ranges that follow
// the NetFileHeader (1 to 64; bodyLength 64 + blockLength):
//   offset width field
//    4 x i int16 first   first block of range i, 1 to blockCount
//  4 x i + 2 int16 last  last block of range i, first to blockCount
// More ranges go in more messages. A receiver that does not know the case
// steps over it by its blockLength.
struct NetFileHeader : Record<64> {
  static constexpr size_t kNetType = 0, kNetCase = 2, kToSystem = 4, kFromSystem = 8, kMadeAt = 12,
                          kScrambled = 20, kBlockLength = 22, kBlockCount = 26, kBlockNumber = 28,
                          kTransferId = 30, kDestTotal = 38, kBlockOffset = 40, kRequestName = 44,
                          kRequestNameWidth = 12, kReceiptHash = 44, kReceiptHashTag = 52;
};

//   offset width    field
//        0 double   transferId
//        8 12 chars fileName      plain, or scrambled in a scrambled first block
//       20 int16    fileAttr
//       22 int32    fileSize
//       26 int32    fileDate      day number
//       30 single   fileTime      fraction of a day
//       34 int16    confirmsLeft
//       36 int16    blocksLeft
//       38 int16    targetDir     -1 PacketDir, -2 current dir, -3 SharewareDir, else SysopUploadDir;
//                                 the directory asked for: a receiver puts every file in SysopUploadDir
//       40 uint64   fileHash      XXH3_64bits of the plain file, when fileHashTag holds "XXH3"
//       48 4 chars  fileHashTag   "XXH3" when fileHash is there; zero bytes from older senders
//       52 12       -
struct FileEntry : Record<64> {
  static constexpr size_t kTransferId = 0, kFileName = 8, kFileNameWidth = 12, kFileAttr = 20, kFileSize = 22,
                          kFileDate = 26, kFileTime = 30, kConfirmsLeft = 34, kBlocksLeft = 36, kTargetDir = 38,
                          kFileHash = 40, kFileHashTag = 48, kFileHashTagWidth = 4;
};
constexpr const char* kFileHashTag = "XXH3";
constexpr int kMostRangesPerMessage = 64;  // in one missing-blocks message

//   offset width    field
//        0 59 chars noteText  59 blanks as sent
//       59 5        -
struct FileNote : Record<64> {
  static constexpr size_t kNoteText = 0, kNoteTextWidth = 59;
};

//   offset width    field
//        0 40 chars sourceDir    directory part as typed, with its last "\"
//       40 int32    -
//       44 15 chars networkName
//       59 5        -
struct SendInfo : Record<64> {
  static constexpr size_t kSourceDir = 0, kSourceDirWidth = 40, kNetworkName = 44, kNetworkNameWidth = 15;
};

// SendRecord (256 bytes) in "MELKATMP.SND": FileEntry, SendInfo, FileNote,
// then the SendTargets (64 bytes; 64 blanks in records of older senders).
constexpr size_t kSendRecordSize = 256;
constexpr size_t kSendTargetsOffset = 192;  // within the SendRecord

// The destinations of a send and which of them have confirmed it, in the
// last 64 bytes of its SendRecord:
//   offset width     field
//        0 4 chars   tag           "DEST"; 4 blanks in an older record (then
//                                  confirmsLeft alone counts the receipts)
//        4 int16     count         destinations, 1 to 10
//        6 10 int16  systems       the destination systems, in the order sent; 0 past count
//       26 uint16    confirmed     bit i set: systems[i] has confirmed
//       28 4 chars   proofTag      "PROV" when the next two fields are kept;
//                                  blanks in a record of an older sender
//       32 uint16    proved        bit i set: the receipt of systems[i]
//                                  carried the file's hash, and it matched
//       34 uint16    damaged       bit i set: a receipt of systems[i]
//                                  carried another hash (not counted)
//       36 28        -             blanks
struct SendTargets : Record<64> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kCount = 4, kSystems = 6, kConfirmed = 26, kProofTag = 28,
                          kProved = 32, kDamaged = 34;
};
constexpr const char* kSendTargetsTag = "DEST";
// In a record of an older sender (no destinations, 64 blanks where the
// SendTargets go) the receiver keeps there the systems whose receipts have
// counted, so that two receipts of one system count once:
//   offset width     field
//        0 4 chars   tag           "SEEN"
//        4 int16     count         systems kept, 1 to 10
//        6 10 int16  systems       in the order their receipts counted; 0 past count
//       26 38        -             blanks, as the sender wrote them
struct SendCounted : Record<64> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kCount = 4, kSystems = 6;
};
constexpr const char* kSendCountedTag = "SEEN";
constexpr const char* kSendProofTag = "PROV";
// HoldRecord (128 bytes) in "MELKATMP.REC": FileEntry, FileNote.
constexpr size_t kHoldRecordSize = 128;

// The five message records one program works with.
struct MessageBuffers {
  PacketHeader header;
  NetFileHeader net;
  FileEntry entry;
  FileNote note;
  SendInfo info;
  void Clear() {
    header.Clear();
    net.Clear();
    entry.Clear();
    note.Clear();
    info.Clear();
  }
};

// Fills the whole PacketHeader; the current moment goes into writtenAt.
void MakePacketHeader(PacketHeader& h, int16_t msgKind, int16_t appNumber, int16_t toSystem, int16_t textFlag,
                      int16_t fromSystem, int16_t destCount, int16_t bodyLength);
// The same with the moment of the write given (a send writes all its blocks at once).
void MakePacketHeaderAt(PacketHeader& h, int16_t msgKind, int16_t appNumber, int16_t toSystem, int16_t textFlag,
                        int16_t fromSystem, int16_t destCount, int16_t bodyLength, uint32_t writtenAt);
// Fills the whole NetFileHeader; the current date-time goes into madeAt.
void MakeNetFileHeader(NetFileHeader& n, int16_t netType, int16_t netCase, int16_t toSystem, int16_t fromSystem,
                       int16_t scrambled, int16_t blockLength, int16_t blockCount, int16_t blockNumber,
                       double transferId, int16_t destTotal, int32_t blockOffset);
// The same with madeAt given (every block of a send carries its moment).
void MakeNetFileHeaderAt(NetFileHeader& n, int16_t netType, int16_t netCase, int16_t toSystem, int16_t fromSystem,
                         int16_t scrambled, int16_t blockLength, int16_t blockCount, int16_t blockNumber,
                         double transferId, int16_t destTotal, int32_t blockOffset, double madeAt);
// The makers above with their fields named, for callers: a field left out
// is 0. MakePacketHeader(h, {.msgKind = kMsgKindNetFile, .appNumber =
// kAppNumber, .toSystem = to, .fromSystem = from, .bodyLength = 64}).
struct PacketFields {
  int16_t msgKind = 0;
  int16_t appNumber = 0;
  int16_t toSystem = 0;
  int16_t textFlag = 0;
  int16_t fromSystem = 0;
  int16_t destCount = 0;
  int16_t bodyLength = 0;
};
void MakePacketHeader(PacketHeader& h, const PacketFields& f);
void MakePacketHeaderAt(PacketHeader& h, const PacketFields& f, uint32_t writtenAt);
// The fields of a net-file message for this program (kMsgKindNetFile,
// kAppNumber) from one system to another, with bodyLength bytes after the
// PacketHeader (a NetFileHeader alone: NetFileHeader::kSize).
PacketFields NetFilePacket(int16_t toSystem, int16_t fromSystem, int16_t bodyLength);
struct NetFileFields {
  int16_t netType = 0;
  int16_t netCase = 0;
  int16_t toSystem = 0;
  int16_t fromSystem = 0;
  int16_t scrambled = 0;
  int16_t blockLength = 0;
  int16_t blockCount = 0;
  int16_t blockNumber = 0;
  double transferId = 0;
  int16_t destTotal = 0;
  int32_t blockOffset = 0;
};
void MakeNetFileHeader(NetFileHeader& n, const NetFileFields& f);
void MakeNetFileHeaderAt(NetFileHeader& n, const NetFileFields& f, double madeAt);

// The 24 + 64 bytes of a net-file message.
std::string NetMessageBytes(const PacketHeader& h, const NetFileHeader& n);
// A notice whose body is the text without trailing blanks; the header is
// filled into h. A one-line notice's bytes that are not printable ASCII
// become "?" (toolkit PrintableText).
std::string NoticeBytes(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text);

// The host keeps at most this many characters of a one-line notice.
constexpr size_t kNoticeLineMax = 79;
// A one-line notice of this system's own (a refusal with its reason, a
// failure with a path) as the host keeps it: a longer text is cut to
// kNoticeLineMax characters, its last three "...". The log keeps the whole.
std::string FitNoticeLine(const std::string& text);


}  // namespace melka
