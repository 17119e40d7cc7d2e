// Choosing the network and building the destination list, on the in-memory
// console with host files written by the fixtures.
#include <gtest/gtest.h>

#include "sender/destinations.h"
#include "sender/sendstate.h"
#include "sender/tests/melkam_harness.h"
#include "tools/testsupport/testfs.h"

namespace melka::test {
namespace {

using MelkamNetwork = SenderTest;
using MelkamDestinations = SenderTest;

// The lengths of these prompts fix the columns checked later: this one has 57 characters, so after
// one blank its entry field starts at column 59, and the 44 characters of kListPrompt put its
// field at column 46.
const std::string kNetworkPrompt = "Enter Letter Of Network, C/R To Continue, or ESC To Quit:";
const std::string kListPrompt = "[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:";
const std::string kNotExist = "System Doesn't Exist Or UnConnected!";
const std::string kYourself = "Can't Send To Yourself!!!";

// netName as the list shows it: all 15 bytes as stored.
// The list shows the name's text, without its terminator.
std::string Listed(char letter, const std::string& name) { return std::string(1, letter) + ") " + name; }

// Tells the menu from the other screens by row 15 alone. The comparison holds because RowText
// gives a row without its trailing blanks, so the blank entry field after the prompt does not
// count.
bool AtMenu(const MemoryConsole& c) { return c.RowText(15) == "Enter Choice:"; }

// The keys run out while the program waits at the network prompt, so Run gives -1 and the screen
// is left as the user would see it. Most tests here stop the program this way to look at a screen
// half-way through a dialogue.
TEST_F(MelkamNetwork, ListsNetworksAndPrompts) {
  EXPECT_EQ(Run("S"), -1);
  EXPECT_EQ(console.RowText(1), "");
  EXPECT_EQ(console.RowText(2), Listed('a', "WILDNET"));
  EXPECT_EQ(console.RowText(3), Listed('b', "ZNET"));
  EXPECT_EQ(console.RowText(4), Listed('c', "THIRDNET"));
  for (int row = 2; row <= 4; ++row) {
    EXPECT_EQ(console.Attr(row, 1), 13) << row;
    EXPECT_EQ(console.Attr(row, 17), 13) << row;  // the last byte of netName
  }
  EXPECT_EQ(console.RowText(5), "");
  EXPECT_EQ(console.RowText(24), kNetworkPrompt);
  EXPECT_EQ(console.Attr(24, 1), 10);
  EXPECT_EQ(console.Attr(24, 59), 112);
  EXPECT_EQ(console.cursorRow, 24);
  EXPECT_EQ(console.cursorCol, 59);
}

// Besides both cases of a letter, this tries what chooses nothing: a letter past the third
// network, an empty answer, Esc, a digit, and '@', the character just before 'A'. All of these
// must end at the menu rather than pick a neighbouring network.
TEST_F(MelkamNetwork, LetterChoosesByPositionCaseBlind) {
  const struct {
    std::string letter;
    std::string title;  // empty: back at the menu
  } cases[] = {{"a", "* Send File(s) On WILDNET*"}, {"C", "* Send File(s) On THIRDNET*"},
               {"c", "* Send File(s) On THIRDNET*"}, {"b", "* Send File(s) On ZNET*"},
               {"d", ""}, {"D", ""}, {"", ""}, {"\x1b", ""}, {"1", ""}, {"@", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    // Typed keys are added to those already queued, so a leftover from one case would be read as
    // the start of the next.
    console.keys.clear();
    // Esc acts as soon as it is pressed, while a letter is only taken once Enter follows it.
    const std::string keys = c.letter == "\x1b" ? "S\x1b" : "S" + c.letter + "\r";
    EXPECT_EQ(Run(keys), -1);
    if (c.title.empty()) {
      EXPECT_TRUE(AtMenu(console));
    } else {
      // Columns count from 1 and the halving rounds down. The WILDNET title has 26 characters, so
      // it starts at (80 - 26) / 2 + 1 = 28; the ZNET title has 23, and 57 / 2 = 28 puts it at
      // column 29.
      const int col = (80 - static_cast<int>(c.title.size())) / 2 + 1;
      EXPECT_EQ(console.RowText(1), std::string(col - 1, ' ') + c.title);
      EXPECT_EQ(console.Attr(1, col), 31);
      EXPECT_EQ(console.RowText(3), "To System:");
      EXPECT_EQ(console.Attr(3, 1), 15);
      EXPECT_EQ(console.Attr(3, 12), 112);
      // The field for a system number is five columns wide, 12 to 16, and the column after it must
      // keep the attribute of the empty screen.
      EXPECT_EQ(console.Attr(3, 16), 112);
      EXPECT_EQ(console.Attr(3, 17), 0);
    }
  }
}

// As the host writes the list: NUL-padded texts, a directory of 68
// characters, and networks of other mail formats (kind 1, 2, 3) that are not
// offered; the others keep their records' letters.
TEST_F(MelkamNetwork, OnlyNetworksOfThisFormatAreOfferedUnderTheirRecordsLetters) {
  const std::string longDir = std::string(67, 'L') + "\\";
  // The fourth value of a row is its kind. The two rows with kind 0 are offered and those with 1
  // and 3 are not, which leaves gaps at the letters b and d.
  WriteNetworks("NETDATA/NETWORKS.DAT", {{"WILDNET", "PKT\\", 1, 0, true},
                                         {"FIDONET", "FIDO\\", 2, 1, true},
                                         {"FIFTEENLETTERSX", longDir, 5, 0, true},
                                         {"OTHER", "PKT\\", 6, 3, true}});
  EXPECT_EQ(Run("S"), -1);
  EXPECT_EQ(console.RowText(2), Listed('a', "WILDNET"));
  EXPECT_EQ(console.RowText(3), "") << "a network of another kind is not offered";
  EXPECT_EQ(console.RowText(4), Listed('c', "FIFTEENLETTERSX"));
  EXPECT_EQ(console.RowText(5), "");
  // The letters of the hidden records must choose nothing. If letters were given out again after
  // filtering, b would wrongly open FIFTEENLETTERSX.
  for (const char* hidden : {"b", "B", "d"}) {
    SCOPED_TRACE(hidden);
    console.keys.clear();
    EXPECT_EQ(Run(std::string("S") + hidden + "\r"), -1);
    EXPECT_TRUE(AtMenu(console));
  }
  console.keys.clear();
  EXPECT_EQ(Run("Sc\r"), -1);
  EXPECT_NE(console.RowText(1).find("* Send File(s) On FIFTEENLETTERSX*"), std::string::npos) << console.RowText(1);
  // The same choice made again by the dialogue on a session of its own.
  SenderSession session;
  console.keys.clear();
  // ChooseNetwork is called directly, without the menu, so the S that opens the list is left out
  // of the keys.
  console.Type("c\r");
  ChooseNetwork(session);
  // The choice is the record's position counted from 0 with hidden records included: letter c is
  // 2, although only two networks are shown.
  EXPECT_EQ(session.NetworkChoice, 2);
  EXPECT_EQ(session.Chosen.packetDir, longDir) << "the whole directory, without its NULs";
  EXPECT_EQ(session.Chosen.ownSystem, 5);
}

// The host names its files in lower case; they are found in any case, and
// no upper-case one is made beside them.
TEST_F(MelkamNetwork, TheHostsLowerCaseFilesAreFound) {
  // The fixture writes these names in upper case, so renaming them leaves only the lower-case
  // files on disk.
  std::filesystem::rename("NETDATA/NETWORKS.DAT", "NETDATA/networks.dat");
  std::filesystem::rename("PKT/BBSDATA.IND", "PKT/bbsdata.ind");
  std::filesystem::rename("PKT/BBSDATA.NET", "PKT/bbsdata.net");
  // One script reaches all three files: letter a needs the network list, the search for "abc"
  // needs the system names, and accepting the match needs the index. The 57 typed afterwards is
  // already listed, so it adds no second line, and the empty row 2 shows that nothing was refused.
  EXPECT_EQ(Run("Sa\r?\rabc\ry\r57\r"), -1);
  EXPECT_EQ(console.RowText(2), "");
  EXPECT_EQ(console.RowText(11), " 1)  57   ABC BBS");
  for (const char* made : {"NETDATA/NETWORKS.DAT", "PKT/BBSDATA.IND", "PKT/BBSDATA.NET"})
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

// A record is 100 bytes, so 250 bytes is two and a half records, 99 is one byte short of a record
// and 301 one byte over three. An empty file counts as corrupted too, although 0 is a multiple of
// 100.
TEST_F(MelkamNetwork, LengthNotAWholeNumberOfRecordsIsCorrupted) {
  const std::string three = NetworkRecord({"A", "PKT\\", 1}) + NetworkRecord({"B", "PKT\\", 1}) +
                            NetworkRecord({"C", "PKT\\", 1});
  const struct {
    size_t length;
    bool corrupted;
  } cases[] = {{0, true}, {250, true}, {99, true}, {301, true}, {300, false}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Lengths up to 300 are cut from the three good records. For 301 the substr yields all 300
    // bytes and one 'x' is added, so the extra byte is the only thing wrong with the file.
    WriteFile("NETDATA/NETWORKS.DAT", three.substr(0, std::min(c.length, three.size())) +
                                           std::string(c.length > 300 ? c.length - 300 : 0, 'x'));
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    EXPECT_EQ(Run("S"), -1);
    // The message has 30 characters and is centred, hence column (80 - 30) / 2 + 1 = 26.
    const bool shown = Saw(15, 26, "NETWORKS.DAT File Corrupted!!!", 14);
    EXPECT_EQ(shown, c.corrupted);
    EXPECT_EQ(console.bells, c.corrupted ? 1 : 0);
    EXPECT_EQ(AtMenu(console), c.corrupted);
    if (!c.corrupted) {
      EXPECT_EQ(console.RowText(2), Listed('a', "A"));
      // With 100 bytes there is one record, so row 4, where the third network would stand, must be
      // empty.
      EXPECT_EQ(console.RowText(4), c.length == 300 ? Listed('c', "C") : "");
    }
  }
}

// A missing network list is said as missing, with its path, centred on row
// 15; nothing is made in the host's data directory.
TEST_F(MelkamNetwork, MissingListIsSaidMissingWithItsPathAndNotMade) {
  std::filesystem::remove("NETDATA/NETWORKS.DAT");
  EXPECT_EQ(Run("S"), -1);
  const std::string said = std::filesystem::current_path().string() + "/NETDATA/NETWORKS.DAT is missing";
  bool seen = false;
  // The column is not compared, because it depends on the length of the temporary directory's
  // path.
  for (const Seen& s : console.written) seen = seen || (s.row == 15 && s.text == said && s.attr == 14);
  // A text too wide for the screen is shown from column 1 as "..." and its last 77 characters, 80
  // in all. The substr needs at least 77 characters to count back from; since seen is tested
  // first, a short message that was found does not get that far.
  EXPECT_TRUE(seen || Saw(15, 1, "..." + said.substr(said.size() - 77), 14)) << said;
  EXPECT_FALSE(Saw(15, 26, "NETWORKS.DAT File Corrupted!!!", 14));
  EXPECT_TRUE(AtMenu(console));
  EXPECT_FALSE(std::filesystem::exists("NETDATA/NETWORKS.DAT"));
  // The network list was the only file in this directory, so after its removal any file made by
  // the program would show here.
  EXPECT_TRUE(std::filesystem::is_empty("NETDATA"));
}

// The list has rows 2 to 22, which is 21 networks, with row 23 left blank above the prompt. Letter
// u is the last one shown, NET20 when counting from 0; v would be NET21, which is in the file but
// not on the screen, and so must choose nothing.
TEST_F(MelkamNetwork, MoreThanTwentyOneListsAndOffersTheFirstTwentyOne) {
  std::vector<NetworkRow> rows;
  for (int i = 0; i < 25; ++i) rows.push_back({"NET" + std::to_string(i), "PKT\\", 1});
  WriteNetworks("NETDATA/NETWORKS.DAT", rows);
  EXPECT_EQ(Run("S"), -1);
  EXPECT_EQ(console.RowText(2), Listed('a', "NET0"));
  EXPECT_EQ(console.RowText(22), Listed('u', "NET20"));
  EXPECT_EQ(console.RowText(23), "");
  EXPECT_EQ(console.RowText(24), kNetworkPrompt);
  console.keys.clear();
  EXPECT_EQ(Run("Sv\r"), -1);
  EXPECT_TRUE(AtMenu(console));
  console.keys.clear();
  EXPECT_EQ(Run("Su\r"), -1);
  EXPECT_NE(console.RowText(1).find("* Send File(s) On NET20*"), std::string::npos);
}

TEST_F(MelkamNetwork, BlankNameAndPathGiveEmptyTexts) {
  // Fields filled with blanks must come out as empty texts, not as runs of blanks: the title then
  // has nothing between "On " and the closing star.
  std::string record(100, ' ');
  record[0] = '\0';  // kind 0: a network of this system's format
  PutI16(reinterpret_cast<uint8_t*>(record.data()) + 86, 3);
  WriteFile("NETDATA/NETWORKS.DAT", record);
  // The index is written to the current directory because an empty packet directory adds nothing
  // in front of the file name. Finding 57 in it shows that no separator was put there either,
  // which would have pointed to the root directory.
  WriteSystemIndex("BBSDATA.IND", {57});
  EXPECT_EQ(Run("Sa\r"), -1);
  EXPECT_NE(console.RowText(1).find("* Send File(s) On *"), std::string::npos);
  // PacketDir is empty: the system lists are those of the current directory.
  console.keys.clear();
  EXPECT_EQ(Run("Sa\r57\r"), -1);
  EXPECT_EQ(console.RowText(11), " 1)  57");
}

// networks.json, where it is there, is the list: its networks in array
// order under their letters, a name longer than the record's field shown as
// wide as the field, networks of other formats not offered.
TEST_F(MelkamNetwork, ANetworksJsonIsListedFromItsEntries) {
  // In the raw string the doubled backslash belongs to JSON, so the directory read from it is PKT
  // with one backslash. NETWORKS.DAT from the fixture is still there, which is what makes the
  // first expectation a test of precedence.
  WriteFile("NETDATA/networks.json", R"({"networks": [
      {"type": "travo", "name": "JSONNET", "dir": "PKT\\", "sysnum": 1},
      {"type": "fido", "name": "FIDONET", "dir": "FIDO\\", "sysnum": 2},
      {"type": "travo", "name": "A NAME OF TWENTY-FIVE CH", "dir": "PKT", "sysnum": 9}]})");
  EXPECT_EQ(Run("S"), -1);
  EXPECT_EQ(console.RowText(2), Listed('a', "JSONNET")) << "networks.json wins over NETWORKS.DAT";
  EXPECT_EQ(console.RowText(3), "") << "a network of another kind is not offered";
  // The list cuts the name to 16 characters, but the entry keeps all of it: the title checked
  // further down shows the full name.
  EXPECT_EQ(console.RowText(4), Listed('c', "A NAME OF TWENTY"));
  EXPECT_EQ(console.RowText(5), "");
  for (int row : {2, 4}) EXPECT_EQ(console.Attr(row, 1), 13) << row;
  EXPECT_EQ(console.RowText(24), kNetworkPrompt);
  console.keys.clear();
  EXPECT_EQ(Run("Sb\r"), -1);
  EXPECT_TRUE(AtMenu(console));
  console.keys.clear();
  EXPECT_EQ(Run("Sc\r"), -1);
  EXPECT_NE(console.RowText(1).find("* Send File(s) On A NAME OF TWENTY-FIVE CH*"), std::string::npos)
      << console.RowText(1);
  EXPECT_EQ(console.RowText(3), "To System:");
}

// A list that is there but cannot be read is said with its path and the
// bell on row 15, never as a corrupted file, and no network is chosen.
TEST_F(MelkamNetwork, AListThatCannotBeReadIsSaidWithItsPath) {
  // The order of the two names matters. networks.json is used whenever it is there, so
  // NETWORKS.DAT has to be tried before the second round writes the other file.
  for (const char* name : {"NETWORKS.DAT", "networks.json"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "networks.json") WriteFile("NETDATA/networks.json", "{\"networks\": []}");
    const std::string path = std::filesystem::current_path().string() + "/NETDATA/" + name;
    // Only this one path is made to fail. The content on disk is well formed in both rounds, so
    // the read error is the only possible cause of the message.
    PathFaultFileSys faults(path);
    faults.readErrno = EIO;
    ScopedFileSys scoped(&faults);
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    EXPECT_EQ(Run("S"), -1);
    const std::string said = path + " cannot be read: input/output error";
    bool seen = false;
    for (const Seen& s : console.written) seen = seen || (s.row == 15 && s.text == said && s.attr == 14);
    EXPECT_TRUE(seen || Saw(15, 1, "..." + said.substr(said.size() - 77), 14)) << said;
    EXPECT_FALSE(Saw(15, 26, "NETWORKS.DAT File Corrupted!!!", 14));
    EXPECT_EQ(console.bells, 1);
    EXPECT_TRUE(AtMenu(console));
  }
}

// Items stand on row 10 plus their number under a heading on row 10. The attribute checks at
// columns 1 and 80 show that the colour covers the whole row and not just the text.
TEST_F(MelkamDestinations, NumberEntryAddsItemLines) {
  EXPECT_EQ(Run("Sa\r57\r40\r"), -1);
  EXPECT_EQ(console.RowText(10), "Item  System Number");
  EXPECT_EQ(console.Attr(10, 1), 11);
  EXPECT_EQ(console.Attr(10, 80), 11);
  EXPECT_EQ(console.RowText(11), " 1)  57");
  EXPECT_EQ(console.RowText(12), " 2)  40");
  EXPECT_EQ(console.Attr(11, 1), 15);
  EXPECT_EQ(console.Attr(12, 80), 15);
  EXPECT_EQ(console.RowText(3), "To System:");  // asked for the next one
  EXPECT_EQ(console.RowText(2), "");
  EXPECT_EQ(console.bells, 0);
}

// Saw searches everything written during the run, while RowText shows the screen as it stands at
// the end. Together they prove that the refusal appeared and was then wiped by the next entry.
TEST_F(MelkamDestinations, RefusalGoesWhenTheNextSystemIsEntered) {
  EXPECT_EQ(Run("Sa\r500\r57\r"), -1);
  EXPECT_TRUE(Saw(2, 1, kNotExist, 14));
  EXPECT_EQ(console.RowText(2), "");
  EXPECT_EQ(console.RowText(11), " 1)  57");
}

// An empty entry normally means the list is complete. With nothing listed there is nobody to send
// to, so the send is given up and the menu returns.
TEST_F(MelkamDestinations, EmptyEntryWithEmptyListEndsTheSend) {
  EXPECT_EQ(Run("Sa\r\r"), -1);
  EXPECT_TRUE(AtMenu(console));
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST_F(MelkamDestinations, UnknownSystemsAreRefused) {
  // 40000 fits the five-column field but not the 16 bits of a system number, whose largest value
  // is 32767; it must be refused rather than wrapped to a negative number. The five blanks fill
  // the field and still count as no entry, so they lead to the menu without message or bell.
  for (const std::string entry : {"500", "0", "abc", "40000", "-57", "77", "     "}) {
    SCOPED_TRACE(entry);
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    EXPECT_EQ(Run("Sa\r" + entry + "\r"), -1);
    if (entry == "     ") {
      EXPECT_TRUE(AtMenu(console));  // all blanks is an empty entry
      continue;
    }
    EXPECT_TRUE(Saw(2, 1, kNotExist, 14));
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(console.RowText(2), kNotExist);  // stays in view while the next system is typed
    EXPECT_EQ(console.Attr(2, 1), 14);
    EXPECT_EQ(console.RowText(3), "To System:");
    EXPECT_EQ(console.RowText(11), "");
  }
}

// On this network the user's own system is number 1. Only a setting of 0 forbids sending to it; 2
// is tried beside 1 to show that other non-zero values allow it as well.
TEST_F(MelkamDestinations, OwnSystemNeedsSelfSendAllowed) {
  for (int16_t allowed : {0, 1, 2}) {
    SCOPED_TRACE(allowed);
    // The configuration has to be written before Run, since each Run starts the program afresh and
    // reads the file again.
    WriteFile("MELKA.CFG", ConfigBytes({"NETDATA\\", "HOLD\\", "UPLOAD\\", "SHARE\\", allowed}));
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    EXPECT_EQ(Run("Sa\r1\r"), -1);
    EXPECT_EQ(Saw(2, 1, kYourself, 14), allowed == 0);
    EXPECT_EQ(console.bells, allowed == 0 ? 1 : 0);
    EXPECT_EQ(console.RowText(11), allowed == 0 ? "" : " 1)  1");
  }
}

// A repeated number is taken as a sign that the user is done, not as an error: no bell sounds,
// nothing is added, and the list prompt appears instead of another "To System:".
TEST_F(MelkamDestinations, SameNumberTwiceIsListedOnceAndLeadsToTheListPrompt) {
  EXPECT_EQ(Run("Sa\r57\r57\r"), -1);
  EXPECT_EQ(console.RowText(11), " 1)  57");
  EXPECT_EQ(console.RowText(12), "");
  EXPECT_EQ(console.RowText(23), kListPrompt);
  EXPECT_EQ(console.Attr(23, 1), 15);
  EXPECT_EQ(console.Attr(23, 46), 112);
  EXPECT_EQ(console.bells, 0);
}

// The search text may stand anywhere in a name and in either case, so "bb" finds both ABC BBS and
// BBS ONE. Each match is offered with N as the default answer, so Enter alone goes on to the next
// one, just as a typed N does.
TEST_F(MelkamDestinations, NameSearchOffersMatchesInTurn) {
  EXPECT_EQ(Run("Sa\r?\rbb\r"), -1);
  EXPECT_EQ(console.RowText(3), "Enter Full Or Partial Name Of System: bb");
  EXPECT_EQ(console.RowText(5), "ABC BBS");
  EXPECT_EQ(console.Attr(5, 1), 11);
  EXPECT_EQ(console.RowText(6), "Is This The System? [N]:");
  EXPECT_EQ(console.Attr(6, 1), 14);
  EXPECT_EQ(console.Attr(6, 26), 112);
  console.keys.clear();
  EXPECT_EQ(Run("Sa\r?\rbb\rN\r"), -1);
  EXPECT_EQ(console.RowText(5), "BBS ONE");
  console.keys.clear();
  // After the search text, the lone Enter declines ABC BBS and y accepts BBS ONE. The accepted
  // system is listed with its name, which an entry by number alone does not show.
  EXPECT_EQ(Run("Sa\r?\rbb\r\ry\r"), -1);
  EXPECT_EQ(console.RowText(11), " 1)  40   BBS ONE");
  EXPECT_EQ(console.RowText(5), "BBS ONE");  // kept until the screen is cleared
  EXPECT_EQ(console.RowText(3), "To System:");
}

TEST_F(MelkamDestinations, NameSearchWithoutAnswerOrUnlistedSystemIsNotExisting) {
  // Four ways to end without a system: declining each match, Esc at the question, accepting a name
  // whose number is not in the index, and a text that matches nothing. The three n answers use up
  // the three matches of "bb"; had there been fewer, a left-over n would have been taken as a
  // system entry and rung a second bell.
  const std::string scripts[] = {"?\rbb\rn\rn\rn\r", "?\rbb\r\x1b", "?\rlost\ry\r", "?\rnowhere\r"};
  for (const std::string& keys : scripts) {
    SCOPED_TRACE(keys);
    console.keys.clear();
    console.written.clear();
    console.bells = 0;
    EXPECT_EQ(Run("Sa\r" + keys), -1);
    EXPECT_TRUE(Saw(2, 1, kNotExist, 14));
    EXPECT_EQ(console.bells, 1);
    EXPECT_EQ(console.RowText(11), "");
    EXPECT_EQ(console.RowText(3), "To System:");
  }
}

// An empty text matches each name, so systems come in the order of the name file. In the second
// script one Enter gives the empty text and two more decline the first two systems, which leaves
// the third, BBS ONE, on offer.
TEST_F(MelkamDestinations, EmptySearchTextOffersEverySystem) {
  EXPECT_EQ(Run("Sa\r?\r\r"), -1);
  EXPECT_EQ(console.RowText(5), "OTHER PLACE");
  console.keys.clear();
  EXPECT_EQ(Run("Sa\r?\r\r\r\r"), -1);
  EXPECT_EQ(console.RowText(5), "BBS ONE");
}

TEST_F(MelkamDestinations, NameWithoutTerminatorIsTheWholeField) {
  // Both names are stored without an ending NUL, and the 40 Qs leave no room for one, so reading
  // must stop at the field's width. The mixed-case name also shows that names are put in upper
  // case for display.
  WriteSystems("PKT/BBSDATA.NET", {{33, std::string(40, 'Q'), false}, {12, "No Nul Name", false}});
  EXPECT_EQ(Run("Sa\r?\rnul\r"), -1);
  EXPECT_EQ(console.RowText(5), "NO NUL NAME");
  console.keys.clear();
  EXPECT_EQ(Run("Sa\r?\rqq\ry\r"), -1);
  EXPECT_EQ(console.RowText(11), " 1)  33   " + std::string(40, 'Q'));
}

// The host lists every system (one entry per BBSDATA.NET record, however
// many), and 0 for a system that cannot be reached now: a number names no
// system there.
TEST_F(MelkamDestinations, EveryIndexEntryCountsAndAnEntry0NamesNoSystem) {
  std::vector<int16_t> numbers;
  // Entry 700 of 1200 is set to 0. The script then asks for numbers beyond it, for 700 itself,
  // which no entry holds any more, and for 0, which must not match the blanked entry.
  for (int i = 1; i <= 1200; ++i) numbers.push_back(static_cast<int16_t>(i == 700 ? 0 : i));
  WriteSystemIndex("PKT/BBSDATA.IND", numbers);
  EXPECT_EQ(Run("Sa\r1100\r1200\r700\r0\r"), -1);
  EXPECT_EQ(console.RowText(11), " 1)  1100");
  EXPECT_EQ(console.RowText(12), " 2)  1200");
  EXPECT_TRUE(Saw(2, 1, kNotExist, 14));
  EXPECT_EQ(console.RowText(13), "");
}

// Unlike the network list, missing system lists are made as files. A new index holds no numbers,
// so 57 is refused like any unknown system.
TEST_F(MelkamDestinations, MissingSystemListsAreCreatedAndNothingExists) {
  std::filesystem::remove("PKT/BBSDATA.IND");
  std::filesystem::remove("PKT/BBSDATA.NET");
  EXPECT_EQ(Run("Sa\r57\r"), -1);
  EXPECT_TRUE(Saw(2, 1, kNotExist, 14));
  EXPECT_TRUE(Exists("PKT/BBSDATA.IND"));
  EXPECT_TRUE(Exists("PKT/BBSDATA.NET"));
}

TEST_F(MelkamDestinations, TenSystemsGoToTheListPromptAndAddIsRefused) {
  std::string keys = "Sa\r";
  // The tenth number fills the list, and the list prompt follows at once without an empty entry to
  // end it. Own system 1 is among the numbers, so the configuration written next must allow
  // sending to oneself or only nine would be listed.
  for (int n : {1, 57, 40, 12, 33, 99, 3, 4, 5, 6}) keys += std::to_string(n) + "\r";
  WriteFile("MELKA.CFG", ConfigBytes({"NETDATA\\", "HOLD\\", "UPLOAD\\", "SHARE\\", 1}));
  EXPECT_EQ(Run(keys), -1);
  EXPECT_EQ(console.RowText(20), " 10)  6");
  EXPECT_EQ(console.RowText(23), kListPrompt);
  // A with a full list only asks again; C then goes on to the file.
  console.keys.clear();
  // Had A been accepted, the C after it would have been read as a system and refused, and the file
  // prompt would not have been reached.
  EXPECT_EQ(Run(keys + "A\rC\r"), -1);
  EXPECT_EQ(console.RowText(3), "File Path & Name:");
}

// The empty entry after 57 leads to the list prompt. A then takes exactly one system: once 40 is
// in, the list prompt is back without another empty entry.
TEST_F(MelkamDestinations, AddAsksForOneSystemThenReturnsToTheList) {
  EXPECT_EQ(Run("Sa\r57\r\rA\r40\r"), -1);
  EXPECT_EQ(console.RowText(12), " 2)  40");
  EXPECT_EQ(console.RowText(23), kListPrompt);
  EXPECT_EQ(console.RowText(24), "");
}

// Removing item 3, system 12, moves 33 and 99 up by one row and renumbers them. Row 15, where the
// fifth item stood, must be blanked together with its colour, or a copy of 99 would stay there.
TEST_F(MelkamDestinations, RemoveMovesLaterItemsUp) {
  const std::string five = "Sa\r57\r40\r12\r33\r99\r\r";
  EXPECT_EQ(Run(five + "R\r3\r"), -1);
  const char* expected[] = {" 1)  57", " 2)  40", " 3)  33", " 4)  99", ""};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(console.RowText(11 + i), expected[i]) << i;
  EXPECT_EQ(console.Attr(15, 1), 0);
  EXPECT_EQ(console.Attr(13, 1), 15);
  EXPECT_EQ(console.RowText(10), "Item  System Number");
  EXPECT_EQ(console.RowText(23), kListPrompt);
  // Item 7 of five changes nothing; 0 and 11 are not items at all.
  console.keys.clear();
  EXPECT_EQ(Run(five + "R\r3\rR\r7\rR\r0\rR\r11\r"), -1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(console.RowText(11 + i), expected[i]) << i;
  // The remove prompt on row 24 is blanked by the next list prompt.
  EXPECT_EQ(console.RowText(24), "");
}

// Removing an empty item leaves the count as it is: the next system added
// comes after the five, and all five stay listed.
TEST_F(MelkamDestinations, RemovingAnEmptyItemKeepsTheCount) {
  // The list has ten places and five are filled, so 6, 7 and 10 name valid but empty places. If
  // the count went down for them, system 8 would overwrite item 5 on row 15 instead of appearing
  // as item 6 on row 16.
  const std::string five = "Sa\r57\r40\r12\r33\r99\r\r";
  for (const char* item : {"6", "7", "10"}) {
    SCOPED_TRACE(item);
    console.keys.clear();
    EXPECT_EQ(Run(five + "R\r" + item + "\rA\r8\r"), -1);
    const char* expected[] = {" 1)  57", " 2)  40", " 3)  12", " 4)  33", " 5)  99"};
    // Only the first seven characters are compared, enough for the item number and the two-digit
    // system number.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(console.RowText(11 + i).substr(0, 7), expected[i]) << i;
    EXPECT_EQ(console.RowText(16).substr(0, 6), " 6)  8");
  }
}

// Removing the last item leaves an empty list, which ends the send just as an empty entry does
// before anything is listed.
TEST_F(MelkamDestinations, RemovingEveryItemEndsTheSend) {
  EXPECT_EQ(Run("Sa\r57\r\rR\r1\r"), -1);
  EXPECT_TRUE(AtMenu(console));
}

TEST_F(MelkamDestinations, RemovePromptAndOtherAnswers) {
  EXPECT_EQ(Run("Sa\r57\r\rR\r"), -1);
  EXPECT_EQ(console.RowText(24), "Remove Which Item:");
  EXPECT_EQ(console.Attr(24, 1), 15);
  EXPECT_EQ(console.Attr(24, 20), 112);
  console.keys.clear();
  // Esc at the item question returns to the list prompt without removing anything. The x typed
  // there is none of A, R or C, so the same prompt is asked again.
  EXPECT_EQ(Run("Sa\r57\r\rR\r\x1bx\r"), -1);
  EXPECT_EQ(console.RowText(23), kListPrompt);
  EXPECT_EQ(console.RowText(11), " 1)  57");
}

}  // namespace
}  // namespace melka::test
