// Test support: one of the project's scripts copied into a directory of its
// own beside a stand-in MELKA that shows its arguments, each in brackets, on
// one line and ends with a given status, so that a test sees exactly what
// the script hands to MELKA.
#pragma once

#include <filesystem>
#include <string>

#include "tools/testsupport/programs.h"
#include "tools/testsupport/wholefile.h"

namespace melka {

#ifdef MELKA_BIN_DIR
// The copy of the built script in dir (made when missing); its path.
inline std::string ScriptBesideArgumentShowingMelka(const std::string& script, const std::string& dir, int status) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  fs::copy_file(Bin(script), dir + "/" + script, fs::copy_options::overwrite_existing);
  WriteFile(dir + "/MELKA", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho\nexit " +
                                std::to_string(status) + "\n");
  fs::permissions(dir + "/MELKA", fs::perms::owner_all);
  return dir + "/" + script;
}
#endif

}  // namespace melka
