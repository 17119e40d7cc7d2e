// The receiver's driver: command line, screen rows, start-up exits and the
// walk over messages it does not handle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "receiver/tests/receiver_fixture.h"
#include "toolkit/fileio.h"
#include "toolkit/product.h"
#include "toolkit/runlog.h"
#include "tools/testsupport/testfs.h"
#include "tools/testsupport/waiting.h"

namespace melka {
namespace {

using namespace testpkt;

// The first word ends at a blank once leading blanks are dropped, and both kinds of slash are kept
// as typed. The directory runs through the last separator of either kind, so "a\b/c.pkt x y" gives
// "A\B/C.PKT" and then "A\B/". A name without a separator, or a blank line, has an empty
// directory.
TEST(PacketPath, FirstWordUpperCasedAndItsDirectory) {
  struct Case {
    const char* line;
    const char* path;
    const char* dir;
  } cases[] = {
      {"c:\\net\\p0001.pkt extra", "C:\\NET\\P0001.PKT", "C:\\NET\\"},
      {"   p1.pkt", "P1.PKT", ""},
      {"net/in/p1.pkt", "NET/IN/P1.PKT", "NET/IN/"},
      {"a\\b/c.pkt x y", "A\\B/C.PKT", "A\\B/"},
      {"/var/spool/P.PKT", "/VAR/SPOOL/P.PKT", "/VAR/SPOOL/"},
      {"", "", ""},
      {"     ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PacketPathOf(c.line), c.path) << "line '" << c.line << "'";
    EXPECT_EQ(PacketDirOf(PacketPathOf(c.line)), c.dir) << "line '" << c.line << "'";
  }
}

class DriverTest : public ReceiverTest {};

TEST_F(DriverTest, ScreenRowsTextsAndColours) {
  const auto blocks = FileBlocks("REPORT.TXT", "hello", 34337.25);
  ASSERT_EQ(RunOn(Join(blocks, {1})), 0);
  const std::string title = TitleLine();
  // Columns count from 1 and the title is centred on 80: 20 characters start at (80 - 20) / 2 + 1
  // = 31, and 21 start at 30, the odd blank falling on the right. The subtraction is unsigned, so
  // the title must not be longer than the row.
  const int titleCol = static_cast<int>((80 - title.size()) / 2) + 1;
  EXPECT_EQ(console_.RowText(1), std::string(static_cast<size_t>(titleCol - 1), ' ') + title);
  EXPECT_EQ(console_.Attr(1, titleCol), 31);
  EXPECT_EQ(console_.RowText(3), "Receiving TRAVO Packet File And Disassembling....");
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 12  Case: 1");
  EXPECT_EQ(console_.RowText(7), "UnPacking File 'REPORT.TXT' Block # 1");
  // The texts of rows 5 and 7 end before column 40 and that of row 3 before column 80, so these
  // columns also check the colour past the text.
  for (int col : {1, 40, 80}) {
    EXPECT_EQ(console_.Attr(3, col), 15) << "row 3 col " << col;  // PRINTEOL: the rest of the row too
    EXPECT_EQ(console_.Attr(5, col), 10) << "row 5 col " << col;
    EXPECT_EQ(console_.Attr(7, col), 10) << "row 7 col " << col;
  }
  EXPECT_EQ(console_.RowText(9), "");  // nothing refused
  EXPECT_TRUE(console_.cursorVisible);
  EXPECT_EQ(console_.shapeStart, 6);
  EXPECT_EQ(console_.shapeEnd, 7);
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST_F(DriverTest, EndStepsShowTheCursorWithItsNormalShape) {
  WriteFile("NET/P1.PKT", PollRequest(3, 12));
  // Hidden and shapeless beforehand, so the checks below pass only if the run itself sets the
  // cursor.
  console_.cursorVisible = false;
  console_.shapeStart = 0;
  console_.shapeEnd = 0;
  ASSERT_EQ(MelkaMain("net\\p1.pkt"), 0);
  EXPECT_TRUE(console_.cursorVisible);
  EXPECT_EQ(console_.shapeStart, 6);
  EXPECT_EQ(console_.shapeEnd, 7);
}

TEST_F(DriverTest, InvalidConfigurationEndsAtOnceWithoutReadingThePacket) {
  // 255 and 257 lie one byte either side of 256, so a file a byte short and one a byte long are
  // both refused, as is an empty one.
  for (size_t size : {0, 255, 257}) {
    WriteFile("MELKA.CFG", std::string(size, 'x'));
    WriteFile("NET/P1.PKT", PollRequest(3, 12));
    // A fresh console for each size keeps the bell count at 1 and stops an earlier pass's message
    // from satisfying the check.
    console_ = MemoryConsole();
    console_.cursorVisible = false;
    EXPECT_EQ(MelkaMain("net\\p1.pkt"), kExitConfig) << size;
    EXPECT_EQ(console_.RowText(1), "") << size;
    EXPECT_NE(console_.RowText(3).find("MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!"),
              std::string::npos)
        << size;
    EXPECT_EQ(console_.bells, 1) << size;
    EXPECT_TRUE(console_.cursorVisible) << size;
    // The packet holds a poll request, which would be answered if it were read, so nothing waiting
    // shows that it was not.
    EXPECT_FALSE(AnyWaiting("NET")) << size;
    EXPECT_FALSE(Exists("NET/MELKATMP.REC")) << size;
    EXPECT_FALSE(Exists("NET/MELKA.LOG")) << size;
    EXPECT_EQ(OpenHandleCount(), 0) << size;
  }
}

TEST_F(DriverTest, MissingConfigurationIsCreatedEmpty) {
  std::filesystem::remove("MELKA.CFG");
  EXPECT_EQ(MelkaMain("net\\p1.pkt"), kExitConfig);
  ASSERT_TRUE(Exists("MELKA.CFG"));
  // Creating the file does not let the run go on: it still ends with kExitConfig, and an empty
  // file is itself refused by the next run.
  EXPECT_EQ(std::filesystem::file_size("MELKA.CFG"), 0u);
  EXPECT_FALSE(Exists("NET/P1.PKT"));
}

TEST_F(DriverTest, BlankCommandLineEndsWithNothingShown) {
  for (const char* line : {"", "    "}) {
    console_ = MemoryConsole();
    EXPECT_EQ(MelkaMain(line), kExitUsage);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(console_.RowText(r), "") << "line '" << line << "' row " << r;
    // Looked for without NET/ because an empty packet directory would put them in the current one.
    EXPECT_FALSE(Exists("MELKATMP.REC"));
    EXPECT_FALSE(Exists("MELKA.LOG"));
  }
}

TEST_F(DriverTest, EmptyPacketMakesOnePassAndWritesNothing) {
  ASSERT_EQ(RunOn(""), 0);
  // The row is drawn even though no header was there to read, with both numbers zero.
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 0  Case: 0");
  EXPECT_EQ(console_.RowText(9), "");
  EXPECT_FALSE(AnyWaiting("NET"));
  EXPECT_EQ(ReadFile("NET/MELKATMP.REC"), "");  // opened (created) at start-up
  EXPECT_EQ(ReadFile("NET/P1.PKT"), "");
}

TEST_F(DriverTest, PacketThatIsNoReadableRegularFileIsRefusedAndNothingIsWritten) {
  std::filesystem::create_directory("NET/DIR.PKT");
  ASSERT_EQ(mkfifo("NET/FIFO.PKT", 0600), 0);  // an open would wait for a writer for ever
  // The link is followed: the refusal names the device it leads to, not the link.
  std::filesystem::create_symlink("/dev/null", "NET/DEV.PKT");
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {"net\\p9.pkt", "no such file or directory"},
      {"nothere\\p1.pkt", "no such file or directory"},
      {"net\\dir.pkt", "it is a directory, not a regular file"},
      {"net\\fifo.pkt", "it is a FIFO, not a regular file"},
      {"net\\dev.pkt", "it is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    console_ = MemoryConsole();
    testing::internal::CaptureStderr();
    EXPECT_EQ(MelkaMain(c.line), kExitNoInput) << c.line;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "MELKA: cannot read the packet " + PacketPathOf(c.line) + ": " + c.says + "\n") << c.line;
    // The refusal goes to stderr alone; not even the title row is drawn.
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(console_.RowText(r), "") << c.line << " row " << r;
    EXPECT_EQ(OpenHandleCount(), 0) << c.line;
  }
  EXPECT_FALSE(Exists("NET/P9.PKT"));
  EXPECT_FALSE(Exists("NOTHERE"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("NET")) names.push_back(e.path().filename().string());
  // A directory is listed in no set order, so the names are sorted before the comparison. The
  // exact list also shows that no log or record file was left beside the three.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DEV.PKT", "DIR.PKT", "FIFO.PKT"}));
}

TEST_F(DriverTest, PacketThatCannotBeOpenedIsRefusedInWords) {
  WriteFile("NET/P1.PKT", PollRequest(3, 12));
  PathFaultFileSys seam("NET/P1.PKT");
  // Failing the open by errno keeps the result independent of the user running the test, since
  // root can open a file whatever its mode.
  seam.openErrno = EACCES;
  int status = 0;
  std::string said;
  {
    ScopedFileSys installed(&seam);
    testing::internal::CaptureStderr();
    status = MelkaMain("net\\p1.pkt");
    said = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(status, kExitNoInput);
  EXPECT_EQ(said, "MELKA: cannot read the packet NET\\P1.PKT: permission denied\n");
  EXPECT_FALSE(Exists("NET/MELKATMP.REC"));
  EXPECT_FALSE(Exists("NET/MELKA.LOG"));
}

TEST_F(DriverTest, PacketWithoutDirectoryUsesTheCurrentDirectory) {
  WriteFile("P2.PKT", PollRequest(3, 12));
  EXPECT_EQ(MelkaMain("  p2.pkt"), 0);
  // The answer lands beside the packet, so a path without a directory puts it, and the record
  // file, in the current one.
  EXPECT_EQ(WaitingBytes(".").size(), 88u);
  EXPECT_TRUE(Exists("MELKATMP.REC"));
}

TEST_F(DriverTest, OtherTypesAndCasesArePassedOverAsTheirHeaders) {
  std::string other = PollRequest(3, 12);
  Put16(other, 24, 5);  // netType 5
  std::string unknownCase = PollRequest(3, 12);
  Put16(unknownCase, 26, 7);  // netCase 7
  ASSERT_EQ(RunOn(other + unknownCase + PollRequest(3, 12)), 0);
  // Row 5 keeps the last message handled, so it shows that the walk stepped over the two altered
  // messages and reached the real request behind them.
  EXPECT_EQ(console_.RowText(5), "Handling TRAVO Type: 12  Case: 10");
  EXPECT_EQ(Posted().size(), 1u);  // only the real poll request is answered
}

TEST_F(DriverTest, PacketIsNeverChanged) {
  // File blocks and a poll request together take the run through both unpacking and answering
  // before the packet is compared byte for byte.
  const std::string packet = Join(FileBlocks("A.TXT", Pattern(40000), 34337.5), {1, 2}) + PollRequest(3, 12);
  ASSERT_EQ(RunOn(packet), 0);
  EXPECT_EQ(ReadFile("NET/P1.PKT"), packet);
}

}  // namespace
}  // namespace melka
