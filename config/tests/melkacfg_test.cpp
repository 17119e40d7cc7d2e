/*
 * Runs the configuration program in-process on a memory console, in a directory of its own, and
 * compares the screen, the bells and MELKA.CFG with what is expected. A test writes a file, queues
 * keys and calls Run, which gives false when the program stopped at a wait for a key; the screen
 * can then be read as it stood. Console and Config outlast a Run within one test, so bells and
 * leftover keys are reset by hand. File systems that fail on purpose are installed around a Run
 * and taken out before the checks.
 */
#include "config/melkacfg.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "config/tests/cfgtestutil.h"
#include "formats/configrecord.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/product.h"

namespace melka {
namespace {

namespace fs = std::filesystem;

// Extended keys are written as 256 plus their scan code, End being 256 + 79 = 335, so they cannot
// collide with a character.
constexpr int kEnter = 13, kEsc = 27, kCtrlEnd = 373, kEnd = 335;

// The order is that of the file: data, hold, upload, shareware. The screen edits upload before
// hold, so the second field on the screen is the third argument here.
const std::string kDefaults = ConfigBytes({"DATA\\", "MELKHOLD\\", "DLOADS\\SYSOP\\", "DLOADS\\TRAVO\\"});
const std::string kCorrupted = "MELKA.CFG CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!";

// A text centred on an 80-column row, as the row reads without trailing blanks.
std::string Centred(const std::string& text) {
  // A text of 22 characters gets (80 - 22) / 2 = 29 blanks and so starts in column 30; an odd
  // remainder leaves its extra blank on the right. The text must not be longer than 80, as the
  // subtraction is unsigned.
  return std::string(static_cast<size_t>((80 - text.size()) / 2), ' ') + text;
}
int CentreColumn(const std::string& text) { return static_cast<int>((80 - text.size()) / 2 + 1); }

class MelkacfgTest : public TempDirTest {
 protected:
  // Runs the program on the key script; true when it ended, false when it
  // waited for a key that the script does not hold.
  bool Run(const std::string& commandLine = "") {
    // The exception leaves the program at its wait, before the exit sequence, so the screen keeps
    // its last state. status_ is not set then.
    try {
      status_ = MelkacfgMain(commandLine);
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }

  // Every row of the screen: the rows named hold their text, all others are blank.
  void ExpectRows(const std::map<int, std::string>& rows, const std::string& where) {
    for (int r = 1; r <= 25; ++r) {
      const auto it = rows.find(r);
      EXPECT_EQ(console_.RowText(r), it == rows.end() ? "" : it->second) << where << ", row " << r;
    }
  }
  void ExpectAttr(int row, int col, int count, int attr, const std::string& where) {
    // ASSERT leaves only this helper, not the calling test: one wrong cell is reported instead of
    // a whole row of them.
    for (int c = col; c < col + count; ++c)
      ASSERT_EQ(console_.Attr(row, c), attr) << where << ", row " << row << " column " << c;
  }
  // extra: rows the menu shows besides its own (a directory not created).
  void ExpectMainMenu(const std::string& where, const std::map<int, std::string>& extra = {}) {
    // The [C] line ends in two blanks that count when it is centred: 32 characters give 24 blanks
    // and column 25, while RowText drops the two at the end.
    std::map<int, std::string> rows = {{1, Centred(TitleLine())},
                                       {7, std::string(24, ' ') + "[C]  Configure MELKA System!!!"},  // two trailing blanks
                                       {10, Centred("[Q or ESC] Quit To DOS")},
                                       {15, "Enter Choice:"}};
    // insert keeps a key that is already there, so extra can add rows but not replace one of the
    // menu's own.
    rows.insert(extra.begin(), extra.end());
    ExpectRows(rows, where);
    ExpectAttr(1, CentreColumn(TitleLine()), static_cast<int>(TitleLine().size()), 31, where);
    ExpectAttr(7, 25, 32, 12, where);
    ExpectAttr(10, CentreColumn("[Q or ESC] Quit To DOS"), 22, 10, where);
    ExpectAttr(15, 1, 14, 7, where);
    EXPECT_EQ(console_.cursorRow, 15) << where;
    EXPECT_EQ(console_.cursorCol, 15) << where;
  }
  // The label in 15, one cell in 7, the 40-cell field in 112.
  void ExpectField(int row, const std::string& label, const std::string& value, const std::string& where) {
    // 31 cells of label, one blank and 40 of field make 72; the last 8 cells of the row keep the
    // screen's colour. A label of another length would shift the field out of column 33.
    EXPECT_EQ(console_.Row(row).substr(0, 72), label + " " + Field(value)) << where;
    ExpectAttr(row, 1, 31, 15, where);
    ExpectAttr(row, 32, 1, 7, where);
    ExpectAttr(row, 33, 40, 112, where);
    ExpectAttr(row, 73, 8, 7, where);
  }
  void ExpectEnded(const std::string& where) {
    EXPECT_EQ(status_, 0) << where;
    for (int r = 1; r <= 25; ++r) ASSERT_EQ(console_.RowText(r), "") << where << ", row " << r;
    ExpectAttr(1, 1, 80, 7, where);
    EXPECT_EQ(console_.cursorRow, 1) << where;
    EXPECT_EQ(console_.cursorCol, 1) << where;
    EXPECT_TRUE(console_.cursorVisible) << where;
    EXPECT_EQ(console_.shapeStart, 6) << where;
    EXPECT_EQ(console_.shapeEnd, 7) << where;
    EXPECT_EQ(OpenHandleCount(), 0) << where;
  }

  int status_ = -1;
};

TEST_F(MelkacfgTest, MainMenuRowByRow) {
  WriteFile(kConfigFileName, kDefaults);
  EXPECT_FALSE(Run());
  ExpectMainMenu("valid file, no command line");
  EXPECT_EQ(console_.bells, 0);
  EXPECT_EQ(ReadFile(kConfigFileName), kDefaults);
}

// A missing file is met before the command line is looked at: the message comes even with a text
// that would end the program at once if the file were valid.
TEST_F(MelkacfgTest, MissingFileShowsTheMessageAndWaitsForAKey) {
  EXPECT_FALSE(Run("ANY TEXT"));
  ExpectRows({{3, Centred(kCorrupted)}}, "before the key");
  ExpectAttr(3, CentreColumn(kCorrupted), static_cast<int>(kCorrupted.size()), 14, "message");
  EXPECT_EQ(console_.bells, 1);
  EXPECT_EQ(ReadFile(kConfigFileName), "") << "created empty";
  EXPECT_TRUE(fs::exists(kConfigFileName));

  // Whatever the command line, a key leads to the menu.
  console_.Type("x");
  // The first Run left an empty file, which is just as invalid, so the message comes again and x
  // answers it.
  EXPECT_FALSE(Run("ANY TEXT"));
  ExpectMainMenu("after the key");
}

TEST_F(MelkacfgTest, ConfigurationScreenRowByRow) {
  console_.Type({'x', 'C', kEnter, kEnter, kEnter});
  EXPECT_FALSE(Run());
  const std::string title = "* MELKA Configuration Menu *";
  const std::string help = "Enter To Accept or ESC To Quit/Abort";
  ExpectRows({{1, Centred(title)},
              {3, Centred(help)},
              {5, "Path To Network Data Directory: DATA\\"},
              {7, "Path To Sysop Upload Directory: DLOADS\\SYSOP\\"},
              {9, "Path To Network Hold Directory: MELKHOLD\\"},
              {10, "Path TRAVO Shareware Directory: DLOADS\\TRAVO\\"}},
             "in the fourth field");
  ExpectAttr(1, CentreColumn(title), static_cast<int>(title.size()), 78, "title");
  ExpectAttr(3, CentreColumn(help), static_cast<int>(help.size()), 10, "help line");
  ExpectField(5, "Path To Network Data Directory:", "DATA\\", "field 1");
  ExpectField(7, "Path To Sysop Upload Directory:", "DLOADS\\SYSOP\\", "field 2");
  ExpectField(9, "Path To Network Hold Directory:", "MELKHOLD\\", "field 3");
  ExpectField(10, "Path TRAVO Shareware Directory:", "DLOADS\\TRAVO\\", "field 4");
  EXPECT_EQ(console_.cursorRow, 10);
  EXPECT_EQ(console_.cursorCol, 33) << "the edit starts at the field's first cell";
}

TEST_F(MelkacfgTest, DefaultsPassInAnEmptyDirectory) {
  // Only the hold and shareware fields have makeDir set. The two rounds show that the shareware
  // directory is made whether or not its parent DLOADS is there.
  for (bool withDloads : {false, true}) {
    const std::string where = withDloads ? "DLOADS present" : "no DLOADS";
    fs::remove_all(kConfigFileName);
    fs::remove_all("MELKHOLD");
    fs::remove_all("DLOADS");
    if (withDloads) fs::create_directory("DLOADS");
    console_.bells = 0;
    console_.Type({'x', 'C', kEnter, kEnter, kEnter, kEnter});
    EXPECT_FALSE(Run()) << where;
    // The shareware directory is made with its parent: nothing to say.
    ExpectMainMenu(where + ", after the pass");
    EXPECT_EQ(console_.bells, 1) << where << ": the message at start-up only";
    EXPECT_EQ(ReadFile(kConfigFileName), kDefaults) << where;
    EXPECT_TRUE(fs::is_directory("MELKHOLD")) << where;
    EXPECT_TRUE(fs::is_directory("DLOADS/TRAVO")) << where;
    EXPECT_FALSE(fs::exists("DLOADS/SYSOP")) << where << ": the upload directory is not made";
    EXPECT_FALSE(fs::exists("DATA")) << where << ": the data directory is not made";
  }
}

// Forwards to the real file system; fails the making of one directory, or
// the forcing of the directories' entries, with an I/O error.
class FailingDirectories : public FileSys {
 public:
  std::string failMake;  // the host path whose mkdir fails
  bool failSync = false;
  std::vector<std::string> synced;  // directories forced, as opened
  int MakeDir(const char* path, mode_t mode) override {
    // Compared as the host path, so "DLOADS" stops the parent and "DLOADS/TRAVO" the last level.
    // An empty failMake matches no directory.
    if (path == failMake) {
      errno = EIO;
      return -1;
    }
    return FileSys::MakeDir(path, mode);
  }
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = FileSys::Open(path, flags, mode);
    // Sync is given only a descriptor, so the path is noted here, and only for what is opened as a
    // directory.
    if ((flags & O_DIRECTORY) != 0 && fd >= 0) dirs_[fd] = path;
    return fd;
  }
  int Sync(int fd) override {
    if (dirs_.count(fd) != 0) {
      synced.push_back(dirs_[fd]);
      // Forgotten at once, as the number may next be given to a plain file, whose Sync must not
      // count as a directory's.
      dirs_.erase(fd);
      if (failSync) {
        errno = EIO;
        return -1;
      }
    }
    // Plain files are forced as usual even with failSync, so the configuration can still be saved
    // in that case.
    return FileSys::Sync(fd);
  }

 private:
  std::map<int, std::string> dirs_;
};

TEST_F(MelkacfgTest, MadeDirectoriesAreForcedAndAFailureIsSaid) {
  const std::string uncreated = "Could Not Create Directory DLOADS\\TRAVO\\: input/output error";
  struct Case {
    const char* what;
    std::string failMake;
    bool failSync;
    bool said;
    bool there = false;  // made by a pass killed before it forced them
  } cases[] = {
      {"all well", "", false, false},
      {"made before, not forced", "", false, false, true},
      {"the parent cannot be made", "DLOADS", false, true},
      {"the directory cannot be made", "DLOADS/TRAVO", false, true},
      {"the entries cannot be forced", "", true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all("MELKHOLD");
    fs::remove_all("DLOADS");
    if (c.there) {
      fs::create_directories("DLOADS/TRAVO");
      fs::create_directories("MELKHOLD");
    }
    WriteFile(kConfigFileName, kDefaults);
    FailingDirectories dirs;
    dirs.failMake = c.failMake;
    dirs.failSync = c.failSync;
    InstallFileSys(&dirs);
    console_.bells = 0;
    console_.Type({'C', kEnter, kEnter, kEnter, kEnter});
    const bool ended = Run();
    // Reached even when the keys ran out, since Run catches that; dirs must not stay installed
    // past the end of its round.
    InstallFileSys(nullptr);
    EXPECT_FALSE(ended) << c.what;
    if (c.failSync) {
      // MELKHOLD's entry could not be forced either.
      const std::string hold = "Could Not Create Directory MELKHOLD\\: input/output error";
      ExpectMainMenu(c.what, {{12, Centred(hold)}, {13, Centred(uncreated)}});
      EXPECT_EQ(console_.bells, 1) << c.what;
    } else if (c.said) {
      ExpectMainMenu(c.what, {{12, Centred(uncreated)}});
      EXPECT_EQ(console_.bells, 1) << c.what;
    } else {
      ExpectMainMenu(c.what);
      EXPECT_EQ(console_.bells, 0) << c.what;
      // MELKHOLD and DLOADS in the current directory, TRAVO in DLOADS.
      EXPECT_EQ(std::count(dirs.synced.begin(), dirs.synced.end(), "."), 2) << c.what;
      EXPECT_EQ(std::count(dirs.synced.begin(), dirs.synced.end(), "DLOADS/"), 1) << c.what;
    }
    // A directory whose entry could not be forced is there all the same, although the menu names
    // it as not created.
    EXPECT_EQ(fs::is_directory("DLOADS/TRAVO"), c.failMake.empty()) << c.what;
    EXPECT_EQ(ReadFile(kConfigFileName), kDefaults) << c.what << ": the configuration is saved all the same";
  }
}

TEST_F(MelkacfgTest, QuitKeysRunTheExitSequence) {
  for (int key : {int{'Q'}, int{'q'}, kEsc}) {
    WriteFile(kConfigFileName, kDefaults);
    // A whole pass comes first, so the exit sequence has a used screen to clear. The menu raises
    // q, 113 - 32 = 81, to Q.
    console_.Type({'C', kEnter, kEnter, kEnter, kEnter, key});
    ASSERT_TRUE(Run()) << "key " << key;
    ExpectEnded("key " + std::to_string(key));
    EXPECT_EQ(ReadFile(kConfigFileName), kDefaults);
    EXPECT_TRUE(console_.keys.empty());
  }
}

TEST_F(MelkacfgTest, TypedPathsAreStoredWithTheirFinalBackslash) {
  const std::string forty(40, 'P');
  // An empty entry becomes a backslash alone, and 39 characters are the longest path that still
  // has room for the added one, 39 + 1 = 40.
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"C:\\BBS\\DATA", "C:\\BBS\\DATA\\"},
      {"", "\\"},
      {"DATA\\", "DATA\\"},
      {"c:\\bbs\\in", "c:\\bbs\\in\\"},
      {forty.substr(0, 39), forty.substr(0, 39) + "\\"},
      {forty.substr(0, 39) + "\\", forty.substr(0, 39) + "\\"},
  };
  for (const Case& c : cases) {
    WriteFile(kConfigFileName, kDefaults);
    console_.Type({'C', kCtrlEnd});
    console_.Type(c.typed);
    console_.Type({kEnter, kEnter, kEnter, kEnter, 'Q'});
    ASSERT_TRUE(Run()) << "typed " << c.typed;
    std::string expected = kDefaults;
    expected.replace(0, 40, Field(c.stored));
    EXPECT_EQ(ReadFile(kConfigFileName), expected) << "typed " << c.typed;
  }
}

TEST_F(MelkacfgTest, AFortyCharacterPathWithoutBackslashIsOfferedAgain) {
  WriteFile(kConfigFileName, kDefaults);
  // 39 + 1 = 40 characters fill the field; the added backslash makes 41, so the path is refused
  // and cut back to the 40 typed. The B marks the last cell, which is changed below.
  const std::string typed = std::string(39, 'A') + "B";
  console_.Type({'C', kCtrlEnd});
  console_.Type(typed);
  console_.Type({kEnter});
  EXPECT_FALSE(Run());
  const std::string message = "A Path Of 40 Characters Must End In \\ -- Please Shorten It!!!";
  EXPECT_EQ(console_.RowText(2), Centred(message));
  ExpectAttr(2, CentreColumn(message), static_cast<int>(message.size()), 14, "refusal");
  EXPECT_EQ(console_.bells, 1);
  ExpectField(5, "Path To Network Data Directory:", typed, "offered again");
  EXPECT_EQ(console_.RowText(7), "") << "the next field is not reached";
  EXPECT_EQ(ReadFile(kConfigFileName), kDefaults);

  // The last character made a backslash: accepted, the message goes.
  WriteFile(kConfigFileName, kDefaults);
  console_.bells = 0;
  console_.Type({'C', kCtrlEnd});
  console_.Type(typed);
  // The first Enter is refused, End and the backslash replace the B, the second Enter stores the
  // path and the third accepts the upload directory.
  console_.Type({kEnter, kEnd, '\\', kEnter, kEnter});
  EXPECT_FALSE(Run());
  EXPECT_EQ(console_.RowText(2), "");
  EXPECT_EQ(console_.Attr(2, 40), 7);
  EXPECT_EQ(console_.RowText(7), "Path To Sysop Upload Directory: DLOADS\\SYSOP\\");
  console_.Type({'C', kCtrlEnd});
  console_.Type(typed);
  console_.Type({kEnter, kEnd, '\\', kEnter, kEnter, kEnter, kEnter, 'Q'});
  ASSERT_TRUE(Run());
  std::string expected = kDefaults;
  expected.replace(0, 40, std::string(39, 'A') + "\\");
  EXPECT_EQ(ReadFile(kConfigFileName), expected);
}

TEST_F(MelkacfgTest, EscAbandonsThePassButKeepsTheChangesInMemory) {
  const std::string before = ConfigBytes({"OLD1\\", "OLD3\\", "OLD2\\", "OLD4\\"});
  auto changeTwoThenEsc = [&] {
    console_.Type({'C', kCtrlEnd});
    console_.Type("NEW1");
    console_.Type({kEnter, kCtrlEnd});
    console_.Type("NEW2");
    console_.Type({kEnter, kEsc});
  };
  WriteFile(kConfigFileName, before);
  changeTwoThenEsc();
  EXPECT_FALSE(Run());
  ExpectMainMenu("after Esc");
  EXPECT_EQ(ReadFile(kConfigFileName), before);
  EXPECT_FALSE(fs::exists("OLD3")) << "no directory is made for an abandoned field";

  // C again offers the two changed values.
  changeTwoThenEsc();
  console_.Type({'C', kEnter});
  EXPECT_FALSE(Run());
  ExpectField(5, "Path To Network Data Directory:", "NEW1\\", "offered again");
  ExpectField(7, "Path To Sysop Upload Directory:", "NEW2\\", "offered again");
  EXPECT_EQ(console_.RowText(9), "");

  // Q ends without writing.
  changeTwoThenEsc();
  console_.Type({'C', kEnter, kEnter, kEsc, 'Q'});
  ASSERT_TRUE(Run());
  ExpectEnded("Q after two abandoned passes");
  EXPECT_EQ(ReadFile(kConfigFileName), before);

  // A later complete pass writes them.
  changeTwoThenEsc();
  // Two Enters keep the values changed in memory, two more take the shareware and hold paths as
  // loaded; only after the fourth field is anything saved.
  console_.Type({'C', kEnter, kEnter, kEnter, kEnter, 'Q'});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadFile(kConfigFileName), ConfigBytes({"NEW1\\", "OLD3\\", "NEW2\\", "OLD4\\"}));
}

TEST_F(MelkacfgTest, ALongerFileIsInvalidAndCutByAPass) {
  // None of the 300 bytes is taken over: the fields are offered as never configured, so four
  // Enters store the defaults, and the saved file is back at 256 bytes.
  WriteFile(kConfigFileName, std::string(300, 'Z'));
  EXPECT_FALSE(Run());
  EXPECT_EQ(console_.RowText(3), Centred(kCorrupted));
  EXPECT_EQ(console_.bells, 1);
  console_.Type({'x', 'C', kEnter, kEnter, kEnter, kEnter, 'Q'});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadFile(kConfigFileName), kDefaults);
  EXPECT_TRUE(LoadConfig(0));
}

TEST_F(MelkacfgTest, CommandLineWithAValidFileEndsAtOnce) {
  for (const char* line : {"X", "  /A  ", "MELKA.CFG"}) {
    WriteFile(kConfigFileName, kDefaults);
    console_.Type({'C', kEnter});
    ASSERT_TRUE(Run(line)) << line;
    ExpectEnded(std::string("command line ") + line);
    // C and Enter are both still queued, so the program ended before reading a key; they are
    // cleared below so that the next round starts empty.
    EXPECT_EQ(console_.keys.size(), 2u) << line << ": no key is read";
    EXPECT_EQ(ReadFile(kConfigFileName), kDefaults) << line;
    console_.keys.clear();
  }
  for (const char* line : {"", "   "}) {
    EXPECT_FALSE(Run(line)) << "blank command line '" << line << "'";
    ExpectMainMenu(std::string("blank command line '") + line + "'");
  }
}

TEST_F(MelkacfgTest, MenuIgnoresOtherKeys) {
  WriteFile(kConfigFileName, kDefaults);
  // Values from 256 up are extended keys: 256 + 'C' has the letter's code in its low byte and must
  // not be taken for it, nor 256 + 27 for Esc.
  const std::initializer_list<int> ignored = {'x', 'A', '1', ' ', kEnter, 3, 9, 8, 328, 331, 315, 339, 371, 256 + 'C',
                                              256 + 'Q', 256 + 27};
  console_.Type(ignored);
  EXPECT_FALSE(Run());
  ExpectMainMenu("after keys outside the list");
  EXPECT_EQ(ReadFile(kConfigFileName), kDefaults);

  console_.Type(ignored);
  console_.Type({'c'});
  EXPECT_FALSE(Run());
  EXPECT_EQ(console_.RowText(1), Centred("* MELKA Configuration Menu *")) << "lower-case c opens the screen";
}

TEST_F(MelkacfgTest, SavingKeepsTheBytesOutsideThePaths) {
  std::string before = ConfigBytes({"D\\", "H\\", "U\\", "S\\"});
  // The paths lie at 0 to 39 and 42 to 161, so bytes 40, 41 and 162 to 255 belong to none of them.
  // They get values that a rewrite with blanks or zeros would not match, 200 and 201 here.
  for (int i = 40; i < 42; ++i) before[static_cast<size_t>(i)] = static_cast<char>(0xA0 + i);
  // The product is cut to a byte: 162 * 7 = 1134 gives 110.
  for (int i = 162; i < 256; ++i) before[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  before[170] = '\0';
  before[254] = 1;
  before[255] = 0;
  WriteFile(kConfigFileName, before);
  console_.Type({'C', kCtrlEnd});
  console_.Type("NEW");
  console_.Type({kEnter, kEnter, kEnter, kEnter, 'Q'});
  ASSERT_TRUE(Run());
  const std::string after = ReadFile(kConfigFileName);
  ASSERT_EQ(after.size(), 256u);
  EXPECT_EQ(after.substr(0, 40), Field("NEW\\"));
  EXPECT_EQ(after.substr(40, 2), before.substr(40, 2));
  EXPECT_EQ(after.substr(42, 120), before.substr(42, 120));
  EXPECT_EQ(after.substr(162), before.substr(162));
}

TEST_F(MelkacfgTest, AFieldBeginningWithABlankIsOfferedWithoutItsDefault) {
  // ConfigBytes pads with blanks, so the empty path starts with a blank and not with a zero byte:
  // it counts as configured.
  std::string before = ConfigBytes({"", "MELKHOLD\\", " UP\\", "\\"});
  WriteFile(kConfigFileName, before);
  console_.Type({'C', kEnter});
  EXPECT_FALSE(Run());
  // The stored path is already a backslash, but that is added after the edit and the row is not
  // drawn again.
  ExpectField(5, "Path To Network Data Directory:", "", "blank field");
  ExpectField(7, "Path To Sysop Upload Directory:", " UP\\", "field beginning with a blank");
  console_.Type({'C', kEnter, kEnter, kEnter, kEnter, 'Q'});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadFile(kConfigFileName), ConfigBytes({"\\", "MELKHOLD\\", " UP\\", "\\"}));
}

TEST_F(MelkacfgTest, AFieldBeginningWithZeroIsOfferedItsDefault) {
  // Only the first byte decides: a field of a zero byte and old text after it.
  std::string before = ConfigBytes({"XDATA\\", "HOLD\\", "UP\\", "SW\\"});
  before[0] = '\0';
  WriteFile(kConfigFileName, before);
  console_.Type({'C'});
  EXPECT_FALSE(Run());
  ExpectField(5, "Path To Network Data Directory:", "DATA\\", "zero first byte");
}

// Forwards to the real file system but refuses every write as a full disk.
class FullDisk : public FileSys {
 public:
  // Opening files and making directories still work; only the data cannot be written, so the pass
  // gets as far as the save.
  ssize_t Write(int, const void*, size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST_F(MelkacfgTest, AFailedSaveIsShownAndWaitsForAKey) {
  const std::string message = "Could Not Write MELKA.CFG -- Configuration NOT Saved!!!  Press Any Key";
  for (bool exists : {true, false}) {
    const std::string where = exists ? "existing file" : "missing file";
    fs::remove_all(kConfigFileName);
    if (exists) WriteFile(kConfigFileName, kDefaults);
    console_.bells = 0;
    FullDisk full;
    InstallFileSys(&full);
    // Without the file the message at the start needs its key and rings its own bell, hence the 2
    // below. The failed save then finds no key queued, and Run stops there.
    if (!exists) console_.Type({'x'});
    console_.Type({'C', kEnter, kEnter, kEnter, kEnter});
    const bool ended = Run();
    InstallFileSys(nullptr);
    EXPECT_FALSE(ended) << where;
    EXPECT_EQ(console_.RowText(12), Centred(message)) << where;
    ExpectAttr(12, CentreColumn(message), static_cast<int>(message.size()), 14, where);
    EXPECT_EQ(console_.bells, exists ? 1 : 2) << where;
    EXPECT_EQ(console_.RowText(1), Centred("* MELKA Configuration Menu *")) << where << ": the menu waits for the key";
    EXPECT_EQ(OpenHandleCount(), 0) << where;
  }
}

// Only a backslash counts as the end of a path: "A/" gets one too, and "C:" becomes the root of
// the drive. No console or directory is needed, hence no fixture.
TEST(EnsureTrailingBackslash, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", "\\"}, {"\\", "\\"}, {"DATA", "DATA\\"}, {"DATA\\", "DATA\\"}, {"C:", "C:\\"}, {"A/", "A/\\"}};
  for (const Case& c : cases) {
    std::string p = c.in;
    EnsureTrailingBackslash(p);
    EXPECT_EQ(p, c.out) << "'" << c.in << "'";
  }
}

}  // namespace
}  // namespace melka
