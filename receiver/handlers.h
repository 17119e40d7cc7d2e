// The handlers of the receiver's walk, one per kind of this system's
// messages (formats/netkinds.h), and the table that hands each message to
// its own. A handler is called with the message read (its two headers and
// its destination list, receiver/message.h) and the walk positioned after
// its NetFileHeader; it reads what more of the message it needs through
// s.packet and returns. The walk then steps on to the message's end.
#pragma once

#include <cstdint>

#include "formats/netkinds.h"
#include "receiver/message.h"

namespace melka {

struct ReceiverState;

using Handler = void (*)(ReceiverState& s, const IncomingMessage& m);

// A row of the walk's dispatch: the kind and its handler.
struct KindHandler {
  const NetKind* kind;
  Handler handle;
};

// The handler of a netCase of this system's net-file messages; nullptr for
// a case of no row (the message is passed over by its length).
const KindHandler* HandlerOf(int16_t netCase);
// The dispatch rows, one per row of kNetKinds, in its order.
const KindHandler* KindHandlersBegin();
const KindHandler* KindHandlersEnd();

// Blocks of a transfer, first and further (receiver/reassembly.cpp).
void HandleBlock(ReceiverState& s, const IncomingMessage& m);
// A receipt: kept for FinishReceipts (receiver/receipts.h).
void HandleReceipt(ReceiverState& s, const IncomingMessage& m);
// Polls (receiver/polls.cpp): a request is answered, a return is logged.
void HandlePollRequest(ReceiverState& s, const IncomingMessage& m);
void HandlePollReturn(ReceiverState& s, const IncomingMessage& m);
// A file asked of this system (receiver/requests.cpp).
void HandleRequest(ReceiverState& s, const IncomingMessage& m);
// The refusal of a request this system made: logged once per request.
void HandleRequestRefused(ReceiverState& s, const IncomingMessage& m);
// Missing blocks asked of this system: kept for AnswerAsks (receiver/repairs.h).
void HandleMissingBlocks(ReceiverState& s, const IncomingMessage& m);
// A key another system announces: kept as offered, or known with
// --trust-first-key (receiver/keyannounce.cpp).
void HandleKeyAnnouncement(ReceiverState& s, const IncomingMessage& m);

}  // namespace melka
