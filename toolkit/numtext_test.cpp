/*
 * Checks NumText from a table of whole, negative and fractional values.
 */
#include "toolkit/numtext.h"

#include <gtest/gtest.h>

namespace melka {
namespace {

TEST(NumText, SignCharacterThenDigits) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {6, " 6"},          {-5, "-5"},        {0, " 0"},       {-0.0, " 0"},        {12, " 12"},
      {32000, " 32000"},  {-32768, "-32768"}, {70000, " 70000"}, {2147483647.0, " 2147483647"},
      {0.5, " 0.5"},      {-1.25, "-1.25"},  {1.0 / 3.0, " 0.3333333"}, {34335.5, " 34335.5"},
  };
  // Negative zero gets the blank, as it is not below 0; a third is rounded to seven significant
  // digits.
  for (const auto& c : cases) EXPECT_EQ(NumText(c.value), c.expected) << "NumText(" << c.value << ")";
}

}  // namespace
}  // namespace melka
