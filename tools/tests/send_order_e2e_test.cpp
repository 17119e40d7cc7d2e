// The order of a send's system calls, read from strace on the built
// MELKACMD, where a kill cannot show it: the send journal is written and
// forced to the disk, and its directory too, before the first byte goes to
// "P398.NET" or "MELKATMP.SND"; the journal goes only after both are
// written.
#include "tools/tests/commandsupport.h"

#include <fstream>

namespace melka::tools::test {
namespace {

class SendOrderTest : public CommandFixture {};

TEST_F(SendOrderTest, TheJournalIsOnTheDiskBeforeTheFirstByteOfTheSend) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  for (const size_t size : {size_t{100}, size_t{70000}}) {
    SCOPED_TRACE(size);
    WriteFile(Sys(1, "F.BIN"), PatternBytes(size));
    const std::string trace = tmp_ / "trace.txt";
    const RunResult r = RunProgram({"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                    "trace=write,writev,pwrite64,pwritev,fsync,fdatasync,unlink,unlinkat",
                                    Bin("MELKACMD"), "send", "a", "F.BIN", "2"},
                                   Sys(1));
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(trace);
    int line = 0, journalWritten = -1, journalSynced = -1, dirSynced = -1, firstData = -1, journalGone = -1,
        lastData = -1;
    const std::string net = "/NET/";
    for (std::string text; std::getline(in, text); ++line) {
      const auto on = [&](const std::string& call, const std::string& file) {
        return text.find(" " + call + "(") != std::string::npos && text.find(net + file + ">") != std::string::npos;
      };
      const bool data = on("write", "P398.NET") || on("writev", "P398.NET") || on("pwrite64", "P398.NET") ||
                        on("write", "MELKATMP.SND") || on("writev", "MELKATMP.SND") || on("pwrite64", "MELKATMP.SND");
      if (on("write", "MELKATMP.JNL") && journalWritten < 0) journalWritten = line;
      if ((on("fsync", "MELKATMP.JNL") || on("fdatasync", "MELKATMP.JNL")) && journalSynced < 0) journalSynced = line;
      if (journalSynced >= 0 && dirSynced < 0 && text.find(" fsync(") != std::string::npos &&
          text.find("/NET>") != std::string::npos)
        dirSynced = line;
      if (data && firstData < 0) firstData = line;
      if (data) lastData = line;
      if (text.find("unlink") != std::string::npos && text.find("MELKATMP.JNL\"") != std::string::npos)
        journalGone = line;
    }
    ASSERT_GE(journalWritten, 0) << "no journal written";
    ASSERT_GE(firstData, 0);
    EXPECT_GT(journalSynced, journalWritten) << "the journal is forced to the disk";
    EXPECT_LT(journalSynced, firstData) << "before the first byte of the send";
    EXPECT_GT(dirSynced, journalSynced) << "and its name";
    EXPECT_LT(dirSynced, firstData);
    EXPECT_GT(journalGone, lastData) << "the journal goes once both files are written";
  }
}

}  // namespace
}  // namespace melka::tools::test
