/*
 * Joins the title line's fixed text around the version number.
 */
#include "toolkit/product.h"

#include "toolkit/numtext.h"

namespace melka {

std::string TitleLine() {
  return "* MELKA System v" + NumText(kVersion) + " - File Transfer for BBS Networks *";
}

}  // namespace melka
