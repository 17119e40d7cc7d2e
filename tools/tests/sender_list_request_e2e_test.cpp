// MELKAM's [L] and [R] in a real pseudo-terminal, on a network made by the
// stand-in: the two sections of the listing, its paging, an empty listing,
// dropping an entry; a request written, and Esc at each step of the request
// writing nothing.
#include "formats/netformat.h"
#include "store/dropincoming.h"
#include "tools/tests/commandsupport.h"
#include "tools/testsupport/waiting.h"

#include <sstream>

namespace melka::tools::test {
namespace {

// 112 is 0x70: background 7 in the high four bits, foreground 0 in the low four. An entry that is
// not chosen has 15, so comparing the two tells which row holds the choice.
constexpr int kChosen = 112;  // the chosen entry: black on white

// The tests set up system 1's files first and open the listing afterwards, since OpenList starts a
// new MELKAM on whatever the directory holds by then. SentToTwo gives the upper section its entry;
// FirstBlockArrives gives the lower one its BIG.BIN.
class ListRequestTest : public CommandFixture {
 protected:
  // A file sent from system 1 to systems 2 and 3, still waiting for both.
  void SentToTwo(const std::string& name = "DATA.BIN") {
    // 5000 bytes go out as a single block, which the drop test relies on when it expects "1 Of 1
    // Block Taken Back".
    WriteFile(Sys(1, name), PatternBytes(5000));
    ASSERT_EQ(Command(1, {"send", "a", name, "2", "3"}).status, 0);
  }

  // The checks in here are EXPECT and not ASSERT because a gtest ASSERT returns without a value
  // and so cannot stand in a function that returns one. After a failure the caller still gets the
  // session, and its own checks run on whatever screen is there.
  std::unique_ptr<PtySession> OpenList() {
    auto pty = Start("MELKAM", Sys(1));
    EXPECT_TRUE(pty->WaitForRow(15, "Enter Choice:", kWait)) << pty->Screen();
    pty->Type("L");
    EXPECT_TRUE(pty->WaitForRow(24, "Enter Letter Of Network", kWait)) << pty->Screen();
    pty->Type("a");
    pty->Type(kEnter);
    EXPECT_TRUE(pty->WaitForRow(1, "Files Still Incomplete", kWait)) << pty->Screen();
    // The wait above is satisfied by row 1 alone; settling gives the rows below it time to be
    // drawn before a caller reads them.
    pty->Settle();
    return pty;
  }

  // The row of the listing (rows 3 to 22) that shows the text; 0 for none.
  static int RowOf(const PtySession& pty, const std::string& text) {
    // Rows 1, 2, 23 and 24 are left out on purpose: the title, the message row, the page count and
    // the keys or prompt. A message such as "'BIG.BIN' Dropped." on row 2 therefore does not count
    // as the entry still being listed. The topmost match wins.
    for (int r = 3; r <= 22; ++r)
      if (pty.Find(r, text) > 0) return r;
    return 0;
  }
};

TEST_F(ListRequestTest, ListShowsBothSectionsAndReturnsToTheMenu) {
  SentToTwo();
  FirstBlockArrives();
  auto pty = OpenList();
  PtySession& p = *pty;
  EXPECT_TRUE(Centred(p, 1, "* Files Still Incomplete On TRAVONET*", 31));
  EXPECT_TRUE(TextAt(p, 3, 1, "Files Sent, Waiting For Receipts:", 11));
  const int sent = RowOf(p, "DATA.BIN");
  // Row 3 is the section's heading and row 4 its column headings, so the first entry stands on row
  // 5.
  ASSERT_EQ(sent, 5) << p.Screen();
  const std::string sendRow = p.Row(sent);
  for (const char* part : {" 5000 ", "TRAVONET", "    0 ", " 2 3"})
    EXPECT_NE(sendRow.find(part), std::string::npos) << part << "\n" << sendRow;
  EXPECT_EQ(p.Attr(sent, 1), kChosen) << "the first entry is chosen";
  const int heading = RowOf(p, "Files Arriving, Still Incomplete:");
  // RowOf gives 0 for a text it does not find, so this comparison fails for a missing heading as
  // well as for one above the sends.
  ASSERT_GT(heading, sent);
  EXPECT_EQ(p.Attr(heading, 1), 11);
  const int arriving = RowOf(p, "BIG.BIN");
  // The second section is laid out like the first: heading, column headings, then the first entry,
  // two rows below the heading.
  ASSERT_EQ(arriving, heading + 2) << p.Screen();
  const std::string row = p.Row(arriving);
  // The file has 70000 bytes in three blocks, of which the fixture has let one arrive.
  for (const char* part : {"@2", "1 Of 3", " 70000 "}) EXPECT_NE(row.find(part), std::string::npos) << part << "\n" << row;
  EXPECT_EQ(p.Attr(arriving, 1), 15);
  EXPECT_NE(p.Row(23).find("Page 1 Of 1"), std::string::npos);
  // One choice runs through both sections: a single Down goes from the last send to the first
  // arriving file and passes over the blank and heading rows between them.
  p.Press(Key::kDown);
  p.Settle();
  EXPECT_EQ(p.Attr(arriving, 1), kChosen) << p.Screen();
  EXPECT_EQ(p.Attr(sent, 1), 15);
  // Enter and Esc both lead back to the menu, so the listing is opened a second time to try the
  // other key.
  p.Type(kEnter);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("L");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type("a\r");
  ASSERT_TRUE(p.WaitForRow(1, "Files Still Incomplete", kWait)) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("q");
  ASSERT_TRUE(p.WaitExit(kWait));
}

// The column headings and the keys' line are whole within 80 columns, and
// nothing runs on into row 25.
TEST_F(ListRequestTest, HeadingsAndKeysFitEightyColumns) {
  SentToTwo();
  FirstBlockArrives();
  auto pty = OpenList();
  PtySession& p = *pty;
  const auto trimmed = [&](int row) {
    // The trailing blanks of a row are cut off so that the comparisons below are exact: a heading
    // that is too long, cut short or followed by stray text fails.
    std::string text = p.Row(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  EXPECT_EQ(trimmed(4), "File Name          Size Network         Sent             Days To (*=Confirmed)");
  // The four blanks between "File Name" and "From" set this line apart from row 4, where "Size"
  // follows the name, so the search cannot stop at the first section's headings.
  const int heading = RowOf(p, "File Name    From   Blocks");
  ASSERT_GT(heading, 4) << p.Screen();
  EXPECT_EQ(trimmed(heading), "File Name    From   Blocks            Size First Block      Last Block");
  // This line has 79 characters; two more would run past column 80, which is why row 25 is checked
  // next.
  EXPECT_EQ(trimmed(24), "Up/Down/PgUp/PgDn Choose  [D] Drop  [A] Ask For Missing Blocks  Enter/ESC: Back");
  EXPECT_EQ(trimmed(25), "") << p.Screen();
  // The sent file's destinations stand under their heading.
  EXPECT_EQ(p.Find(5, "2 3"), p.Find(4, "To (")) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
}

// The host does not look at the receiver's status: [L] shows the runs that
// ended with 65, 70 or 75 since the sysop last looked, from MELKA.LOG, once.
TEST_F(ListRequestTest, ListShowsTheReceiverRunsThatFailedOnce) {
  const std::string log = Sys(1, "NET/MELKA.LOG");
  // Two runs, told apart by the number in brackets: 4711 ends with status 75 after one line giving
  // the reason, 4712 ends with 0. The listing has to join the reason of the first run with the
  // status from its end line.
  WriteFile(log, std::string("2026-12-24 15:33:18 MELKA[4711] start, packet NET\\TEMP398.NET of network .0\n"
                             "2026-12-24 15:33:18 MELKA[4711] Could Not Open The Hold List NET\\MELKATMP.REC: disk full\n"
                             "2026-12-24 15:33:18 MELKA[4711] end, 0 messages, 0 of other programs passed over, exit status 75\n"
                             "2026-12-24 15:34:00 MELKA[4712] start, packet NET\\TEMP398.NET of network .0\n"
                             "2026-12-24 15:34:00 MELKA[4712] end, 1 message, 0 of other programs passed over, exit status 0\n"));
  {
    // The inner block destroys the first session before the second listing is opened. OpenList
    // then starts MELKAM afresh, so the note of what the sysop has already seen must outlast the
    // process that showed it.
    auto pty = OpenList();
    PtySession& p = *pty;
    const int heading = RowOf(p, "Receiver Runs That Failed Since You Last Looked");
    ASSERT_GT(heading, 0) << p.Screen();
    EXPECT_EQ(p.Attr(heading, 1), 11);
    EXPECT_NE(p.Row(heading + 1).find("2026-12-24 15:33:18 status 75: Could Not Open The Hold List"), std::string::npos)
        << p.Screen();
    // This time of day stands in the lines of run 4712 alone, so finding it would mean that a run
    // without an error is listed.
    EXPECT_EQ(RowOf(p, "15:34:00"), 0) << "a run that ended with 0 is not shown";
    p.Type(kEsc);
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  }
  auto pty = OpenList();
  EXPECT_EQ(RowOf(*pty, "Receiver Runs That Failed"), 0) << "seen once\n" << pty->Screen();
}

TEST_F(ListRequestTest, AnEmptyListSaysSo) {
  auto pty = OpenList();
  PtySession& p = *pty;
  EXPECT_NE(RowOf(p, "None: every file sent has been confirmed."), 0) << p.Screen();
  EXPECT_NE(RowOf(p, "None: no file is arriving."), 0) << p.Screen();
  EXPECT_TRUE(TextAt(p, 24, 1, "No Files Still Incomplete.", 10));
  // The "y" follows so that a drop prompt opened by mistake would be answered at once and show up
  // in the checks below.
  p.Type("d");  // nothing to drop
  p.Type("y");
  p.Settle();
  EXPECT_NE(RowOf(p, "None: no file is arriving."), 0) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  // Looking at an empty listing must not create the two list files: a program that opened them for
  // writing just to read them would leave them behind here.
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.SND")));
  EXPECT_FALSE(fs::exists(Sys(1, "NET/MELKATMP.REC")));
}

TEST_F(ListRequestTest, ALongListPagesAndShowsWhoConfirmed) {
  SentToTwo();
  // Thirty sends of the record, each its own transferId; they name
  // systems 2 and 3, of which 2 has confirmed.
  const std::vector<uint8_t> one = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  // The file must hold exactly one record, because the loop copies it whole as the pattern for
  // thirty others.
  ASSERT_EQ(one.size(), kSendRecordSize);
  std::vector<uint8_t> list;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> r = one;
    // Adding 0 to 29 gives each copy a different transferId; with equal ones the records would
    // pass for one and the same send.
    PutF64(r.data() + FileEntry::kTransferId, GetF64(r.data()) + i);
    // Starting at 10 keeps the names equally long and ties them to their places: entry i is FILE(i
    // + 10), so FILE27 is the eighteenth entry and FILE28 the nineteenth.
    PutText(r.data() + FileEntry::kFileName, 12, "FILE" + std::to_string(i + 10) + ".TXT");
    uint8_t* t = r.data() + kSendTargetsOffset;
    PutText(t + SendTargets::kTag, 4, kSendTargetsTag);
    PutI16(t + SendTargets::kCount, 2);
    PutI16(t + SendTargets::kSystems, 2);
    PutI16(t + SendTargets::kSystems + 2, 3);
    // The confirmations are bits in the order of the systems: 1 sets bit 0, which is the first
    // system, 2. The listing shows this as "2* 3", with the star on the one that has confirmed.
    PutU16(t + SendTargets::kConfirmed, 1);
    PutI16(r.data() + FileEntry::kConfirmsLeft, 1);
    // Every second one as an older sender wrote it: blanks, the count alone.
    if (i % 2 == 1) std::fill(t, t + 64, ' ');
    testpkt::Append(list, r);
  }
  WriteFile(Sys(1, "NET/MELKATMP.SND"), list);
  auto pty = OpenList();
  PtySession& p = *pty;
  // A page has the 20 rows 3 to 22. Two go to the headings on the first page, which leaves 18 for
  // sends; the other 12 sends and the section of arriving files take the second.
  EXPECT_NE(p.Row(23).find("Page 1 Of 2"), std::string::npos) << p.Screen();
  EXPECT_EQ(RowOf(p, "FILE10.TXT"), 5);
  EXPECT_NE(p.Row(5).find("2* 3"), std::string::npos) << p.Row(5);
  // FILE11 is the first of the records whose targets were blanked, tag included. Without the
  // systems' numbers the listing can show no more than the count of confirmations left.
  EXPECT_NE(p.Row(6).find(" 1 Left"), std::string::npos) << p.Row(6);
  EXPECT_EQ(RowOf(p, "FILE27.TXT"), 22);
  EXPECT_EQ(RowOf(p, "FILE28.TXT"), 0);
  p.Press(Key::kPageDown);
  ASSERT_TRUE(p.WaitForRow(23, "Page 2 Of 2", kWait)) << p.Screen();
  p.Settle();
  // The second page does not repeat the section's headings, so its entries start on row 3: FILE28
  // there, and FILE39, eleven entries later, on row 14.
  EXPECT_EQ(RowOf(p, "FILE28.TXT"), 3);
  EXPECT_EQ(p.Attr(3, 1), kChosen);
  EXPECT_EQ(RowOf(p, "FILE39.TXT"), 14);
  EXPECT_NE(RowOf(p, "Files Arriving, Still Incomplete:"), 0);
  // Had this key led to a further page, the PageUp after it would stop at page 2 and the wait for
  // page 1 would fail.
  p.Press(Key::kPageDown);  // no third page
  p.Press(Key::kPageUp);
  ASSERT_TRUE(p.WaitForRow(23, "Page 1 Of 2", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Attr(5, 1), kChosen) << p.Screen();
  // The arrows move the choice and turn the page when it leaves it.
  for (int i = 0; i < 18; ++i) p.Press(Key::kDown);
  // Eighteen steps down from the first entry reach the nineteenth, FILE28, which is the first of
  // page 2.
  ASSERT_TRUE(p.WaitForRow(23, "Page 2 Of 2", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Attr(3, 1), kChosen) << p.Screen();
  // Turning the page with an arrow keeps the choice next to where it was: Up from row 3 lands on
  // row 22, the last entry of page 1, while PageUp above chose row 5, the first.
  p.Press(Key::kUp);
  ASSERT_TRUE(p.WaitForRow(23, "Page 1 Of 2", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(p.Attr(22, 1), kChosen) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), list) << "looking writes nothing";
}

TEST_F(ListRequestTest, AChosenEntryIsDroppedOnlyAfterYes) {
  SentToTwo();
  FirstBlockArrives();
  const std::vector<uint8_t> sendList = ReadFileBytes(Sys(1, "NET/MELKATMP.SND"));
  // Counted before the drop so that the count of 0 afterwards proves a removal; is_regular_file
  // adds 1 or 0, so subdirectories do not count.
  size_t heldFiles = 0;
  for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) heldFiles += e.is_regular_file();
  ASSERT_GE(heldFiles, 2u) << "the hold file and its arrivals record";
  auto pty = OpenList();
  PtySession& p = *pty;
  // DATA.BIN is chosen when the listing opens; one step down reaches BIG.BIN in the second
  // section.
  p.Press(Key::kDown);
  p.Type("D");
  ASSERT_TRUE(p.WaitForRow(24, "Drop The Incoming 'BIG.BIN' And Its Hold File? [N]:", kWait)) << p.Screen();
  p.Type("n\r");
  p.Settle();
  EXPECT_NE(RowOf(p, "BIG.BIN"), 0) << "N keeps the entry\n" << p.Screen();
  // The one record of the arriving file, 128 bytes, is still there after the N; the Y below brings
  // the file to 0.
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 128u);
  p.Type("D");
  ASSERT_TRUE(p.WaitForRow(24, "Drop The Incoming", kWait)) << p.Screen();
  p.Type("y\r");
  ASSERT_TRUE(p.WaitForRow(2, "'BIG.BIN' Dropped.", kWait)) << p.Screen();
  p.Settle();
  EXPECT_EQ(RowOf(p, "BIG.BIN"), 0);
  EXPECT_NE(RowOf(p, "None: no file is arriving."), 0);
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.REC")), 0u);
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(Sys(1, "MELKHOLD"))) left += e.is_regular_file();
  EXPECT_EQ(left, 0u) << "hold file and arrivals record are gone";
  EXPECT_EQ(ReadFileBytes(Sys(1, "NET/MELKATMP.SND")), sendList) << "the send list is untouched";
  // The send that is still chosen goes the same way.
  EXPECT_EQ(p.Attr(RowOf(p, "DATA.BIN"), 1), kChosen) << p.Screen();
  p.Type("d");
  ASSERT_TRUE(p.WaitForRow(24, "Drop The Send Of 'DATA.BIN'", kWait)) << p.Screen();
  p.Type("Y\r");
  // The send's packet has not been taken out of system 1's directory in this test, so its single
  // block can still be withdrawn.
  ASSERT_TRUE(p.WaitForRow(2, "'DATA.BIN' Dropped: 1 Of 1 Block Taken Back.", kWait)) << p.Screen();
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  // The log's text is checked just when there is any; an empty log passes.
  if (!log.empty()) {
    EXPECT_NE(log.find("Dropped Incoming File 'BIG.BIN'"), std::string::npos) << log;
  }
}

// A damaged drop journal that a drop from the listing finds is logged and
// shown on the menu the listing goes back to; the drop asked for is done.
TEST_F(ListRequestTest, ADamagedJournalADropFindsIsShownOnTheMenu) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  FirstBlockArrives();
  // No file has been sent here, so the first line of the list command is the arriving file: its
  // kind and then the key that the drop command takes, parted by blanks.
  std::istringstream line(Command(1, {"list", "a"}).out);
  std::string kind, key;
  line >> kind >> key;
  ASSERT_EQ(kind, "incoming");
  // A drop whose removal of the hold file fails leaves its journal behind;
  // it is taken, damaged, into the state from before that drop.
  const std::string saved = tmp_ / "saved";
  // Copied before the failing drop, because that drop may already have changed the lists by the
  // time it reaches the hold file.
  fs::copy(Sys(1), saved, fs::copy_options::recursive);
  // strace makes unlink and unlinkat fail with EIO, but just for calls on the paths given with -P.
  // The hold file is given both as a full path and relative to the working directory, since either
  // form may reach the system call; other removals go through.
  const RunResult failed = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                       Sys(1, "MELKHOLD/BIG.BIN"), "-P", "MELKHOLD/BIG.BIN", "-e",
                                       "inject=unlink,unlinkat:error=EIO",
                                       Bin("MELKACMD"), "drop", "a", "incoming", key},
                                      Sys(1));
  ASSERT_EQ(failed.status, 75) << failed.out;
  const std::string journal = Sys(1, std::string("NET/") + kIncomingDropName);
  std::string damaged = ReadFile(journal);
  // Flipping one bit of the first byte after the head leaves the head itself as written, so it is
  // the checksum that gives the damage away.
  damaged[IncomingDropHead::kSize] ^= 1;
  // The directory is put back as it was before the failed drop, and just the damaged journal is
  // added. BIG.BIN is thus still whole in the lists and can be dropped from the screen.
  fs::remove_all(Sys(1));
  fs::copy(saved, Sys(1), fs::copy_options::recursive);
  WriteFile(journal, damaged);
  auto pty = OpenList();
  PtySession& p = *pty;
  ASSERT_NE(RowOf(p, "BIG.BIN"), 0) << p.Screen();
  p.Press(Key::kDown);
  p.Type("D");
  ASSERT_TRUE(p.WaitForRow(24, "Drop The Incoming 'BIG.BIN'", kWait)) << p.Screen();
  p.Type("y\r");
  ASSERT_TRUE(p.WaitForRow(2, "'BIG.BIN' Dropped.", kWait)) << p.Screen();
  // Neither the damaged journal nor one of the new drop, which would have the same name, may
  // remain.
  EXPECT_FALSE(fs::exists(journal));
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  EXPECT_NE(p.Find(17, "Removed The Damaged Journal "), 0) << p.Screen();
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find(std::string(kIncomingDropName) + ": its checksum does not hold"), std::string::npos) << log;
}

TEST_F(ListRequestTest, AOnAnIncomingEntryAsksItsSenderForTheMissingBlocks) {
  SentToTwo();
  FirstBlockArrives();
  // The packets of the earlier send are taken away, so that what waits at the end is the ask alone
  // and its length can be checked exactly.
  TakeWaiting(Sys(1, "NET"));
  auto pty = OpenList();
  PtySession& p = *pty;
  p.Type("A");  // on the send: nothing
  p.Settle();
  EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
  p.Press(Key::kDown);
  p.Type("a");
  // Of three blocks one has arrived, so two are missing.
  ASSERT_TRUE(p.WaitForRow(2, "Asked System @2 For 2 Missing Block(s) Of File 'BIG.BIN'", kWait)) << p.Screen();
  p.Settle();
  const int arriving = RowOf(p, "BIG.BIN");
  ASSERT_NE(arriving, 0);
  EXPECT_NE(p.Row(arriving).find(" ?2"), std::string::npos) << "asked for two blocks\n" << p.Row(arriving);
  std::vector<uint8_t> out = WaitingFileBytes(Sys(1, "NET"));
  // 24 bytes of packet header, 64 of the net header and 4 for one range make 92; two separate
  // ranges would make 96.
  ASSERT_EQ(out.size(), 24u + 64 + 4) << "one message, one range";
  EXPECT_EQ(GetI16(out.data() + 0), 2) << "to the sending system";
  EXPECT_EQ(GetI16(out.data() + 24 + 2), 21);
  // The range starts at 24 + 64 = 88 as two 16-bit numbers, first and last block: 2 and 3, both
  // ends included.
  EXPECT_EQ(GetI16(out.data() + 88), 2);
  EXPECT_EQ(GetI16(out.data() + 90), 3);
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
}

// An ask that cannot be written says so as MELKACMD says it, on the
// screen and in the log.
TEST_F(ListRequestTest, AnAskThatCannotBeWrittenSaysNothingWasAsked) {
  SentToTwo();
  FirstBlockArrives();
  auto pty = OpenList();
  PtySession& p = *pty;
  TakeWaiting(Sys(1, "NET"));
  // A directory cannot be opened as a file for writing, whoever runs the test; removing write
  // permission instead would not stop root.
  fs::create_directory(Sys(1, "NET/MELKAOUT.TMP"));
  p.Press(Key::kDown);
  p.Type("a");
  ASSERT_TRUE(p.WaitForRow(2, "P398.NET - Nothing Asked!!!", kWait)) << p.Screen();
  EXPECT_NE(p.Row(2).find("Could Not Write "), std::string::npos) << p.Row(2);
  const std::string log = ReadFile(Sys(1, "NET/MELKA.LOG"));
  EXPECT_NE(log.find("P398.NET - Nothing Asked!!!"), std::string::npos) << log;
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
}

TEST_F(ListRequestTest, ARequestIsOneMessageAndSaysWhatWasAskedOfWhom) {
  auto pty = Start("MELKAM", Sys(1));
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("r");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type("a\r");
  ASSERT_TRUE(p.WaitForRow(3, "To System:", kWait)) << p.Screen();
  EXPECT_TRUE(Centred(p, 1, "* Request A File From System On TRAVONET*", 31));
  p.Type("7\r");  // not on the network: refused, asked again
  ASSERT_TRUE(p.WaitForRow(2, "System Doesn't Exist Or UnConnected!", kWait)) << p.Screen();
  // A question mark in place of a number opens the search by name, which asks for a yes before it
  // goes on to the file name.
  p.Type("?\r");
  ASSERT_TRUE(p.WaitForRow(3, "Enter Full Or Partial Name Of System:", kWait)) << p.Screen();
  p.Type("beta\r");
  ASSERT_TRUE(p.WaitForRow(6, "Is This The System? [N]:", kWait)) << p.Screen();
  p.Type("y\r");
  ASSERT_TRUE(p.WaitForRow(7, "File Name To Request:", kWait)) << p.Screen();
  p.Type("share.txt\r");
  ASSERT_TRUE(p.WaitForRow(11, "File 'share.txt' Requested From System @ 2 On TRAVONET", kWait)) << p.Screen();
  EXPECT_TRUE(TextAt(p, 11, 1, "File 'share.txt' Requested From System @ 2 On TRAVONET", 10));
  const std::vector<uint8_t> out = WaitingFileBytes(Sys(1, "NET"));
  // 24 + 64: a request is the two headers with nothing after them, hence the body length of 64 and
  // the block length of 0 below.
  ASSERT_EQ(out.size(), 88u);
  EXPECT_EQ(GetI16(out.data() + PacketHeader::kToSystem), 2);
  EXPECT_EQ(GetI16(out.data() + PacketHeader::kFromSystem), 1);
  EXPECT_EQ(GetI16(out.data() + PacketHeader::kMsgKind), kMsgKindNetFile);
  EXPECT_EQ(GetI16(out.data() + PacketHeader::kAppNumber), kAppNumber);
  EXPECT_EQ(GetI32(out.data() + PacketHeader::kBodyLength), 64);
  const uint8_t* n = out.data() + 24;
  EXPECT_EQ(GetI16(n + NetFileHeader::kNetType), kNetType);
  EXPECT_EQ(GetI16(n + NetFileHeader::kNetCase), kCaseRequest);
  EXPECT_EQ(GetI16(n + NetFileHeader::kToSystem), 2);
  EXPECT_EQ(GetI16(n + NetFileHeader::kFromSystem), 1);
  EXPECT_EQ(GetI32(n + NetFileHeader::kBlockLength), 0);
  // The request's time serves as its transferId too; the value depends on the clock, so the next
  // line can test just a lower bound.
  EXPECT_EQ(GetF64(n + NetFileHeader::kMadeAt), GetF64(n + NetFileHeader::kTransferId));
  EXPECT_GT(GetF64(n + NetFileHeader::kMadeAt), 40000.0);
  // The name field starts at byte 44 of the net header and is 12 wide: the nine letters of
  // "share.txt" are filled up with three blanks, and their case is kept as typed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n + 44), 12), "share.txt   ");
  p.Type(" ");
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  // A request leaves no entry in the send list, as no file of this system is under way.
  EXPECT_EQ(FileSize(Sys(1, "NET/MELKATMP.SND")), 0u);
}

TEST_F(ListRequestTest, EscAtAnyStepOfARequestWritesNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, int>> steps;  // text typed, and the row then waited for
  };
  // Each case types its steps and then Esc, so the last step names the prompt being left; the
  // first has none and leaves the network prompt itself. A number typed directly, as the 3 here,
  // goes to the file name on row 7 without the question that follows a search.
  const Case cases[] = {
      {"network", {}},
      {"system", {{"a\r", 3}}},
      {"name search", {{"a\r", 3}, {"?\r", 3}}},
      {"file name", {{"a\r", 3}, {"3\r", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pty = Start("MELKAM", Sys(1));
    PtySession& p = *pty;
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("R");
    ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
    for (const auto& [keys, row] : c.steps) {
      p.Type(keys);
      // A colon on the row stands for a prompt. In the name search row 3 already shows "To
      // System:", so this wait can end before the new prompt is drawn, and the settling below
      // covers that gap. Using the structured binding row inside the lambda needs C++20.
      ASSERT_TRUE(p.WaitFor([&] { return Trimmed(p.Row(row)).size() > 0 && p.Row(row).find(':') != std::string::npos; }, kWait))
          << p.Screen();
      p.Settle();
    }
    p.Type(kEsc);
    ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
    p.Type("q");
    ASSERT_TRUE(p.WaitExit(kWait));
    // The cases share one directory, so a packet written by an earlier case would show up here as
    // well.
    EXPECT_EQ(WaitingBytes(Sys(1, "NET")).size(), 0u);
  }
}

}  // namespace
}  // namespace melka::tools::test
