// The one way numbers are written in screen lines, notices and logs: one
// leading sign character (a blank for 0 and above, "-" below 0), then the
// digits, with no decimal point for whole numbers.
#pragma once

#include <string>

namespace melka {

std::string NumText(double value);

}  // namespace melka
