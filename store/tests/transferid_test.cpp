// The transferId of a new send: now, or a second after the latest one used;
// a value in the lists that no clock of this system gives (a damaged record)
// never pushes a new send's identity out of the clock's range.
#include "store/transferid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace melka {
namespace {

constexpr double kNow = 34337.4375;  // 3 January 1994, 10:30:00
constexpr double kSecond = 1.0 / 86400;

TEST(NextTransferId, ImplausibleIdsUsedBeforeArePassedOver) {
  const double later = kNow + 600 * kSecond;
  struct Case {
    const char* what;
    std::vector<double> used;
    double next;
  } cases[] = {
      {"none", {}, kNow},
      {"an earlier one", {kNow - 1}, kNow},
      {"a later one", {later}, later + kSecond},
      {"past the year 9999", {3000000.0}, kNow},
      {"before the year 100", {-700000.0}, kNow},
      {"NaN", {std::nan("")}, kNow},
      {"infinity", {std::numeric_limits<double>::infinity()}, kNow},
      {"huge", {1e300}, kNow},
      {"huge beside a later one", {1e300, later, 3000000.0}, later + kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double next = NextTransferId(kNow, c.used);
    EXPECT_TRUE(PlausibleTransferId(next));
    EXPECT_EQ(std::llround(next * 86400), std::llround(c.next * 86400));
  }
}

}  // namespace
}  // namespace melka
