// Test harness for the sender: the send engine's fixture (send/tests/
// sendfixture.h: the temporary system, the recording console, the test
// clock) with MELKAM run on typed keys.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "send/tests/sendfixture.h"
#include "sender/melkam.h"
#include "toolkit/memconsole.h"

namespace melka::test {

class SenderTest : public SendTest {
 protected:
  // Runs the program on the typed keys; -1 when it was still waiting for a key.
  int Run(const std::string& keys, const std::string& commandLine = "") {
    console.Type(keys);
    try {
      return MelkamMain(commandLine);
    } catch (const KeysExhausted&) {
      return -1;
    }
  }

  // Whether the text was written at (row, col) in the attribute.
  bool Saw(int row, int col, const std::string& text, int attr) const {
    for (const Seen& s : console.written) {
      if (s.row == row && s.col == col && s.text == text && s.attr == attr) return true;
    }
    return false;
  }
};

// Keys: the menu's S, network a, then the given destination and file keys.
inline std::string SendKeys(const std::string& systems, const std::string& file, const std::string& scramble = "") {
  return "Sa\r" + systems + "\rC\r" + file + "\r" + scramble + "\r";
}

}  // namespace melka::test
