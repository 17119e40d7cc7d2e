/*
 * Maps a message's netCase to the function that handles it: the walk in receiver/melka.cpp looks
 * the case up through HandlerOf and calls the handler of the row it gets.
 */
#include "receiver/handlers.h"

#include <iterator>

namespace melka {

namespace {

// One row per row of kNetKinds, in its order (receiver/tests/handlers_test.cpp
// holds the two tables to each other).
constexpr KindHandler kKindHandlers[] = {
    {NetKindOf(kCaseFirstBlock), HandleBlock},
    {NetKindOf(kCaseFurtherBlock), HandleBlock},
    {NetKindOf(kCaseReceipt), HandleReceipt},
    {NetKindOf(kCasePollRequest), HandlePollRequest},
    {NetKindOf(kCasePollReturn), HandlePollReturn},
    {NetKindOf(kCaseRequest), HandleRequest},
    {NetKindOf(kCaseMissingBlocks), HandleMissingBlocks},
    {NetKindOf(kCaseRequestRefused), HandleRequestRefused},
    {NetKindOf(kCaseKeyAnnounce), HandleKeyAnnouncement},
};
// Compares the row counts alone: a kind added to kNetKinds without a row here stops the build,
// while a wrong order or pairing still compiles.
static_assert(std::size(kKindHandlers) == std::size(kNetKinds), "every kind of message has its handler");

}  // namespace

const KindHandler* HandlerOf(int16_t netCase) {
  for (const KindHandler& h : kKindHandlers)
    if (h.kind->netCase == netCase) return &h;
  // On this result the walk flushes what waits and skips to the message's end.
  return nullptr;
}

const KindHandler* KindHandlersBegin() { return std::begin(kKindHandlers); }
const KindHandler* KindHandlersEnd() { return std::end(kKindHandlers); }

}  // namespace melka
