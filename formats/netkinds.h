// The kinds of this system's own messages, one row each: the messages of
// msgKind 27 and appNumber 398 whose NetFileHeader has netType 12, told
// apart by their netCase. Every program and tool that tells the kinds apart
// reads this table: the receiver's walk (which checks and hands each kind
// to its handler, receiver/handlers.h), the packet lister and the walk
// fuzzer's seeds. A new kind is a row here, a row with its handler in
// receiver/handlers.cpp, and its tests.
//
// A row says:
//   msgKind, netCase  the kind (kMsgKindNetFile, a kCase... value of
//                     formats/netformat.h)
//   name              what the lister calls it ("first block")
//   block             a block of a transfer: its body is the NetFileHeader
//                     and blockLength bytes, and it may continue the blocks
//                     that wait to be written (nothing is flushed before it)
//   byTransferId      it names a transfer by its transferId, which must be
//                     one a send makes (a number above 0)
// A netCase of no row is passed over by its length.
#pragma once

#include <cstdint>

#include "formats/netformat.h"

namespace melka {

struct NetKind {
  int16_t msgKind;
  int16_t netCase;
  const char* name;
  bool block;
  bool byTransferId;
};

inline constexpr NetKind kNetKinds[] = {
    {kMsgKindNetFile, kCaseFirstBlock, "first block", true, true},
    {kMsgKindNetFile, kCaseFurtherBlock, "further block", true, true},
    {kMsgKindNetFile, kCaseReceipt, "receipt", false, true},
    {kMsgKindNetFile, kCasePollRequest, "poll request", false, false},
    {kMsgKindNetFile, kCasePollReturn, "poll return", false, false},
    {kMsgKindNetFile, kCaseRequest, "file request", false, true},
    {kMsgKindNetFile, kCaseMissingBlocks, "missing blocks", false, true},
    {kMsgKindNetFile, kCaseRequestRefused, "request refused", false, false},
    {kMsgKindNetFile, kCaseKeyAnnounce, "key announcement", false, false},
};

// The row of a netCase of this system's net-file messages; nullptr for a
// case of no row.
constexpr const NetKind* NetKindOf(int16_t netCase) {
  for (const NetKind& k : kNetKinds)
    if (k.msgKind == kMsgKindNetFile && k.netCase == netCase) return &k;
  return nullptr;
}

}  // namespace melka
