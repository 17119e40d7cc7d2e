// The table of message kinds and the walk's dispatch agree: every kind has
// one handler row, in the table's order, and every case is told apart.
#include "receiver/handlers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "formats/netkinds.h"

namespace melka {
namespace {

TEST(KindTable, EveryKindHasItsHandlerInTheTablesOrder) {
  ASSERT_EQ(KindHandlersEnd() - KindHandlersBegin(), static_cast<long>(std::size(kNetKinds)));
  const KindHandler* h = KindHandlersBegin();
  for (const NetKind& k : kNetKinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(h->kind, &k);
    EXPECT_NE(h->handle, nullptr);
    EXPECT_EQ(HandlerOf(k.netCase), h);
    EXPECT_EQ(NetKindOf(k.netCase), &k);
    ++h;
  }
}

TEST(KindTable, CasesAndNamesAreDistinctAndEachRowSaysWhatItIs) {
  std::set<int> cases;
  std::set<std::string> names;
  for (const NetKind& k : kNetKinds) {
    EXPECT_EQ(k.msgKind, kMsgKindNetFile) << k.name;
    EXPECT_TRUE(cases.insert(k.netCase).second) << "case " << k.netCase << " twice";
    EXPECT_TRUE(names.insert(k.name).second) << k.name << " twice";
    // A block is always a block of a transfer, known by its transferId.
    if (k.block) EXPECT_TRUE(k.byTransferId) << k.name;
  }
  // The kinds the walk knows today, with what the walk does by each row.
  struct Row {
    int16_t netCase;
    bool block, byTransferId;
  } rows[] = {{kCaseFirstBlock, true, true},      {kCaseFurtherBlock, true, true}, {kCaseReceipt, false, true},
              {kCasePollRequest, false, false},   {kCasePollReturn, false, false}, {kCaseRequest, false, true},
              {kCaseMissingBlocks, false, true},  {kCaseRequestRefused, false, false},
              {kCaseKeyAnnounce, false, false}};
  for (const Row& r : rows) {
    const NetKind* k = NetKindOf(r.netCase);
    ASSERT_NE(k, nullptr) << r.netCase;
    EXPECT_EQ(k->block, r.block) << k->name;
    EXPECT_EQ(k->byTransferId, r.byTransferId) << k->name;
  }
  for (int16_t other : {0, 3, 5, 9, 12, 19, 24, 27, -1, 32767}) {
    EXPECT_EQ(NetKindOf(other), nullptr) << other;
    EXPECT_EQ(HandlerOf(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace melka
