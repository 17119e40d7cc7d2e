/*
 * Checks that loading accepts a configuration file by its length alone, exactly 256 bytes, and
 * otherwise zeroes the shared Config and shows a message with one bell. Saving must leave exactly
 * the record on disk whatever stood there before, and must report a failed open or write. Config
 * and the console outlive a single case, so the loops set them afresh before each call.
 */
#include "formats/configrecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "config/tests/cfgtestutil.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/screen.h"

namespace melka {
namespace {

using LoadConfigTest = TempDirTest;
using SaveConfigTest = TempDirTest;

const std::string kMessage = "MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!";

// Byte i holds 255 - i, so each byte value occurs once and a shifted, dropped or translated byte
// shows up in the comparison.
std::string SomeRecord() {
  std::string r(256, '\0');
  for (int i = 0; i < 256; ++i) r[static_cast<size_t>(i)] = static_cast<char>(255 - i);
  return r;
}

TEST_F(LoadConfigTest, WrongLengthsShowTheMessageAndLeaveTheRecordZero) {
  // 65792 is 65536 + 256: its low 16 bits are 256, so a length cut to 16 bits would pass for the
  // right one.
  struct Case {
    const char* name;
    int length;  // -1: no file
  } cases[] = {{"missing", -1}, {"empty", 0}, {"255 bytes", 255}, {"257 bytes", 257}, {"300 bytes", 300},
               {"65792 bytes", 65536 + 256}};
  CLRINIT();
  for (const Case& c : cases) {
    std::filesystem::remove(kConfigFileName);
    if (c.length >= 0) WriteFile(kConfigFileName, std::string(static_cast<size_t>(c.length), 'x'));
    KCLS(7);
    console_.bells = 0;
    // A failed load must wipe this too, or a directory from the earlier configuration would stay
    // in use.
    Config.SetPath(ConfigRecord::kNetDataDir, "LEFT\\");  // from an earlier load
    EXPECT_FALSE(LoadConfig(2)) << c.name;
    // Centred on 80 columns: the message has 72 characters, so it starts at column (80 - 72) / 2 +
    // 1 = 5, after four spaces.
    const int col = (80 - static_cast<int>(kMessage.size())) / 2 + 1;
    EXPECT_EQ(console_.RowText(3), std::string(static_cast<size_t>(col - 1), ' ') + kMessage) << c.name;
    for (int k = 0; k < static_cast<int>(kMessage.size()); ++k)
      ASSERT_EQ(console_.Attr(3, col + k), 14) << c.name << " column " << col + k;
    EXPECT_EQ(console_.bells, 1) << c.name;
    EXPECT_EQ(Config.bytes, ConfigRecord().bytes) << c.name;
    EXPECT_EQ(OpenHandleCount(), 0) << c.name;
    EXPECT_EQ(std::filesystem::file_size(kConfigFileName), static_cast<uintmax_t>(c.length < 0 ? 0 : c.length))
        << c.name << ": the file is left as it was (created empty when missing)";
  }
}

TEST_F(LoadConfigTest, AnyContentOfExactly256BytesIsRead) {
  CLRINIT();
  for (int16_t mode : {0, 2}) {
    WriteFile(kConfigFileName, SomeRecord());
    console_.bells = 0;
    KCLS(7);
    EXPECT_TRUE(LoadConfig(mode)) << "mode " << mode;
    EXPECT_EQ(std::string(Config.bytes.begin(), Config.bytes.end()), SomeRecord()) << "mode " << mode;
    EXPECT_EQ(console_.bells, 0) << "mode " << mode;
    EXPECT_EQ(console_.RowText(3), "") << "mode " << mode;
    EXPECT_EQ(OpenHandleCount(), 0) << "mode " << mode;
  }
  // Loading must not alter the file, not even in mode 2, the last one tried.
  EXPECT_EQ(ReadFile(kConfigFileName), SomeRecord());
}

TEST_F(LoadConfigTest, FieldsAreReadAtTheirOffsets) {
  std::string r = ConfigBytes({"DATA\\", "MELKHOLD\\", "DLOADS\\SYSOP\\", "DLOADS\\TRAVO\\"});
  r[254] = 1;
  WriteFile(kConfigFileName, r);
  ASSERT_TRUE(LoadConfig(0));
  EXPECT_EQ(Config.NetDataDir(), "DATA\\");
  EXPECT_EQ(Config.HoldDir(), "MELKHOLD\\");
  EXPECT_EQ(Config.SysopUploadDir(), "DLOADS\\SYSOP\\");
  EXPECT_EQ(Config.SharewareDir(), "DLOADS\\TRAVO\\");
  EXPECT_EQ(Config.SelfSendAllowed(), 1);
}

TEST_F(SaveConfigTest, TheFileIsExactlyTheRecordWhateverItsLengthBefore) {
  struct Case {
    const char* name;
    int length;  // -1: no file
  } cases[] = {{"missing", -1}, {"empty", 0}, {"100 bytes", 100}, {"256 bytes", 256}, {"300 bytes", 300},
               {"10000 bytes", 10000}};
  const std::string record = SomeRecord();
  for (const Case& c : cases) {
    std::filesystem::remove(kConfigFileName);
    // Files of 300 and 10000 bytes must lose their tail, since a longer file would be refused by
    // the next load.
    if (c.length >= 0) WriteFile(kConfigFileName, std::string(static_cast<size_t>(c.length), 'x'));
    std::copy(record.begin(), record.end(), Config.bytes.begin());
    EXPECT_TRUE(SaveConfig()) << c.name;
    EXPECT_EQ(ReadFile(kConfigFileName), record) << c.name;
    EXPECT_EQ(OpenHandleCount(), 0) << c.name;
  }
}

// Forwards to the real file system but refuses every write as a full disk.
class FullDisk : public FileSys {
 public:
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST_F(SaveConfigTest, AFailedWriteIsReported) {
  FullDisk full;
  // Both ways into SaveConfig are tried, over an existing file and with a new one.
  for (bool exists : {true, false}) {
    std::filesystem::remove(kConfigFileName);
    if (exists) WriteFile(kConfigFileName, std::string(256, 'x'));
    InstallFileSys(&full);
    const bool saved = SaveConfig();
    // The real file system returns before the checks, so a failing one cannot leave the refusing
    // disk installed for later tests.
    InstallFileSys(nullptr);
    EXPECT_FALSE(saved) << (exists ? "existing file" : "new file");
    EXPECT_EQ(OpenHandleCount(), 0);
  }
}

TEST_F(SaveConfigTest, AFileThatCannotBeOpenedIsReported) {
  // A directory under the file's name makes the open itself fail, before any write.
  std::filesystem::create_directory(kConfigFileName);
  EXPECT_FALSE(SaveConfig());
  EXPECT_EQ(OpenHandleCount(), 0);
}

}  // namespace
}  // namespace melka
