// Helpers for the end-to-end tests: a network made by the stand-in in a
// temporary directory, the built programs started in a pseudo-terminal in a
// system's directory, and checks of texts and colours on the screen.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "toolkit/bytes.h"
#include "tools/ptyharness/ptyharness.h"
#include "tools/testsupport/content.h"
#include "tools/testsupport/packetwriter.h"
#include "tools/testsupport/programs.h"
#include "tools/testsupport/tempdir.h"
#include "tools/testsupport/wholefile.h"

namespace melka::tools::test {

namespace fs = std::filesystem;

constexpr int kWait = 30000;  // generous: CI machines can be slow

// The title line that every program shows on row 1.
constexpr const char* kTitleStart = "* MELKA System v 6";
constexpr const char* kConfigMessage =
    "MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!";

// The row's text without trailing blanks.
inline std::string Trimmed(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Checks that the text stands at the column of the row, every cell of it in
// the attribute.
inline ::testing::AssertionResult TextAt(const PtySession& pty, int row, int col, const std::string& text, int attr) {
  const std::string got = pty.Text(row, col, static_cast<int>(text.size()));
  if (got != text)
    return ::testing::AssertionFailure() << "row " << row << " col " << col << ": \"" << got << "\", wanted \"" << text
                                         << "\"\n" << pty.Screen();
  for (int c = col; c < col + static_cast<int>(text.size()); ++c)
    if (pty.Attr(row, c) != attr)
      return ::testing::AssertionFailure() << "row " << row << " col " << c << " of \"" << text << "\": attribute "
                                           << pty.Attr(row, c) << ", wanted " << attr;
  return ::testing::AssertionSuccess();
}

// The same, centred on an 80-column row.
inline ::testing::AssertionResult Centred(const PtySession& pty, int row, const std::string& text, int attr) {
  return TextAt(pty, row, (80 - static_cast<int>(text.size())) / 2 + 1, text, attr);
}

// The title line: centred on row 1 in white on blue, starting with the
// system's name and version.
inline ::testing::AssertionResult TitleLine(const PtySession& pty) {
  const std::string row = pty.Row(1);
  const size_t first = row.find_first_not_of(' ');
  const std::string title = Trimmed(row).substr(first == std::string::npos ? 0 : first);
  if (title.rfind(kTitleStart, 0) != 0)
    return ::testing::AssertionFailure() << "title \"" << title << "\"\n" << pty.Screen();
  return Centred(pty, 1, title, 31);
}

// A network of systems 1, 2 and 3 made by the stand-in.
class NetworkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    net_ = tmp_ / "net";
    const RunResult r = RunProgram({Bin("netsim"), "create", net_, "--systems", "1,2,3"}, tmp_.path());
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::string Sys(int n, const std::string& rest = "") const {
    return net_ + "/SYS" + std::to_string(n) + (rest.empty() ? "" : "/" + rest);
  }
  // Starts a program in a system's directory.
  std::unique_ptr<PtySession> Start(const std::string& program, const std::string& cwd,
                                    const std::vector<std::string>& args = {}) {
    auto pty = std::make_unique<PtySession>();
    EXPECT_TRUE(pty->Start(Bin(program), args, cwd)) << pty->Error();
    return pty;
  }
  RunResult CarryMail() { return RunProgram({Bin("netsim"), "carry", net_}, tmp_.path(), 600); }

  TempDir tmp_;
  std::string net_;
};

}  // namespace melka::tools::test
