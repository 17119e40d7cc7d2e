// Repair of a transfer that lost blocks on the way: the records both sides
// keep for it and the message that asks for the blocks again.
//
// The asking side (the system a file is arriving at) sends "missing blocks"
// messages (netCase 21, formats/netformat.h) to the system that sent the
// file, and remembers each ask in "MELKAASK.DAT" in PacketDir, so that an
// automatic ask goes at most once per period:
//   offset width  field
//        0 int16  toSystem     the system asked (the transfer's sender)
//        2 int16  blocks       blocks asked for (at most 32767)
//        4 4      -            0
//        8 double transferId   of the transfer
//       16 double askedAt      date-time of the ask
//       24 8      -            0
// One record per transfer and system, rewritten in place by a later ask.
//
// The answering side (the system that sent the file) keeps in
// "MELKATMP.SRC" in PacketDir one record per send, appended by the send
// with its send list record (both under the send journal), that says where
// the file was read from and what it was:
//   offset width     field
//        0 4 chars   tag          "SRC1"
//        4 int16     scrambled    -1 the send was scrambled, 0 plain
//        6 int16     pathLength   bytes of path, 1 to 480
//        8 double    transferId   of the send
//       16 int32     fileSize     bytes of the file as sent
//       20 uint64    fileHash     XXH3 of the file as sent
//       28 4         -            0
//       32 480 chars path         the whole path of the file as it was read
//                                 (absolute, of the host), then blanks
// A send of a path that does not fit keeps no record (it cannot be
// repaired). The file grows by one record per send; the newest record of a
// transferId counts.
//
// and in "MELKAANS.DAT" in PacketDir one record per ask it answered, so that
// a transfer and system get at most one answer a day and the listing can
// tell when blocks were asked for:
//   offset width  field
//        0 int16  fromSystem   the asking system
//        2 int16  outcome      1 blocks sent again; 2 refused (a notice said why)
//        4 int32  blocks       blocks sent again
//        8 double transferId   of the send
//       16 double answeredAt   date-time of the answer
//       24 8      -            0
// An answer's record goes in under the send journal together with what it
// posts to "P398.NET" (store/sendjournal.h): both or neither.
//
// Blocks that come before their block 1 are kept for the transfer (the
// receiver); those of a transfer the sysop dropped are not: "MELKADRP.DAT"
// in PacketDir remembers the dropped incoming transfers, one record each,
// appended before the drop removes anything:
//   offset width  field
//        0 int16  fromSystem   the sending system (0: not known)
//        2 6      -            0
//        8 double transferId
//       16 double droppedAt    date-time of the drop
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/netformat.h"
#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kAskListName = "MELKAASK.DAT";
constexpr const char* kSourceListName = "MELKATMP.SRC";
constexpr const char* kAnswerListName = "MELKAANS.DAT";
constexpr const char* kDroppedListName = "MELKADRP.DAT";
constexpr const char* kSourceTag = "SRC1";

struct AskRecord : Record<32> {
  static constexpr size_t kToSystem = 0, kBlocks = 2, kTransferId = 8, kAskedAt = 16;
};
struct SourceRecord : Record<512> {
  static constexpr size_t kTag = 0, kTagWidth = 4, kScrambled = 4, kPathLength = 6, kTransferId = 8, kFileSize = 16,
                          kFileHash = 20, kPath = 32, kPathWidth = 480;
};
struct AnswerRecord : Record<32> {
  static constexpr size_t kFromSystem = 0, kOutcome = 2, kBlocks = 4, kTransferId = 8, kAnsweredAt = 16;
  static constexpr int16_t kSent = 1, kRefused = 2;
};

struct DroppedRecord : Record<24> {
  static constexpr size_t kFromSystem = 0, kTransferId = 8, kDroppedAt = 16;
};

// A range of block numbers, first to last, both counted.
using BlockRange = std::pair<int16_t, int16_t>;

// The number of blocks the ranges name.
int32_t BlocksIn(const std::vector<BlockRange>& ranges);

// The whole messages (headers and ranges) that ask `toSystem` for the
// ranges of a transfer: at most kMostRangesPerMessage ranges each.
std::string MissingBlocksMessages(int16_t fromSystem, int16_t toSystem, double transferId, int16_t blockCount,
                                  const std::vector<BlockRange>& ranges, double moment);
// The ranges of one message's body of `length` bytes; false when the
// length is no whole number of ranges, or is 0 or more than 64 of them.
bool ParseRanges(const uint8_t* body, int32_t length, std::vector<BlockRange>& ranges);

// Fills a source record; false when the path does not fit.
bool MakeSource(SourceRecord& r, double transferId, const std::string& path, int32_t size, uint64_t hash,
                int16_t scrambled);
std::string SourcePath(const SourceRecord& r);

void FillAnswer(AnswerRecord& a, int16_t fromSystem, double transferId, int16_t outcome, int32_t blocks,
                double answeredAt);

}  // namespace melka
