#include "toolkit/numtext.h"

#include <cmath>
#include <cstdio>

namespace melka {

// Whole numbers are written with all their digits and no decimal point.
// Other numbers get up to 7 significant digits (what a single-precision
// value holds) without trailing zeros, in "%g" form: 0.5, 1.25, 3.333333.
std::string NumText(double value) {
  std::string text = value < 0 ? "-" : " ";
  const double magnitude = std::fabs(value);
  char digits[64];
  if (magnitude == std::floor(magnitude) && magnitude < 1e15) {
    std::snprintf(digits, sizeof digits, "%.0f", magnitude);
  } else {
    std::snprintf(digits, sizeof digits, "%.7g", magnitude);
  }
  return text + digits;
}

}  // namespace melka
