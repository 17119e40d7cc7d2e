// What the three programs show of the product: the version and the title line.
#pragma once

#include <string>

namespace melka {

constexpr float kVersion = 6;

// "* MELKA System v", the version written as " 6", then the product notice.
std::string TitleLine();

}  // namespace melka
