#include "sender/destinations.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/configrecord.h"
#include "store/netlist.h"
#include "sender/sendstate.h"
#include "toolkit/bytes.h"
#include "toolkit/clock.h"
#include "toolkit/fileio.h"
#include "toolkit/keyboard.h"
#include "toolkit/numtext.h"
#include "toolkit/program.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// A line for the screen's 80 columns that keeps its end (the part that says
// what is wrong) when it is longer.
std::string KeepEnd(const std::string& text) {
  constexpr size_t kColumns = 80;
  return text.size() <= kColumns ? text : "..." + text.substr(text.size() - (kColumns - 3));
}

}  // namespace

void ChooseNetwork(SenderSession& s) {
  s.NetworkChoice = -1;
  const NetworkList list = ReadNetworkList(Config.NetDataDir());
  if (!list.fellBack.empty()) SayOnStandardError(std::string(ProgramName()) + ": " + list.fellBack);
  // A list that is there but damaged, or one of no network, is the file
  // reported corrupted; one that is missing or cannot be read says so with
  // its path.
  if (!list.Read() || list.networks.empty()) {
    NetworkList told = list;
    if (list.Read()) {
      told.status = NetworkList::Status::kDamaged;
      told.problem = list.path + " lists no network";
    }
    SayOnStandardError(std::string(ProgramName()) + ": " + told.Told());
    const bool damaged = told.status == NetworkList::Status::kDamaged;
    PRINTCTR(damaged ? std::string("NETWORKS.DAT File Corrupted!!!") : KeepEnd(told.problem), 15, ColourTable[14]);
    Bell();
    WAITS(3);
    return;
  }
  // Only the first 21 fit on the screen and have a letter; they alone can be
  // chosen, and of them only the networks of this system's mail format
  // (kind 0). A network of another kind keeps its letter and its row empty.
  const int32_t listed = std::min<int32_t>(static_cast<int32_t>(list.networks.size()), kMaxListedNetworks);
  KCLS(7);
  for (int32_t i = 0; i < listed; ++i) {
    const Network& n = list.networks[static_cast<size_t>(i)];
    if (n.kind != kOwnKind) continue;
    std::string line(1, static_cast<char>('a' + i));
    line += ") ";
    // The name as wide as the record's field (a longer one from
    // networks.json is cut on the screen only).
    std::string name = n.netName.substr(0, kNetNameWidth);
    name.resize(kNetNameWidth, ' ');
    PRINTAT(line + name, static_cast<int16_t>(i + 2), 1, ColourTable[13]);
  }
  SETCURS(24, 1);
  std::string answer = " ";
  const int16_t key = DialoguePrompt("Enter Letter Of Network, C/R To Continue, or ESC To Quit:", 10, answer, 112);
  if (key != kKeyEsc && !answer.empty()) {
    UPCASE(answer);
    const int choice = static_cast<unsigned char>(answer[0]) - 65;
    if (choice >= 0 && choice < listed && list.networks[static_cast<size_t>(choice)].kind == kOwnKind)
      s.NetworkChoice = static_cast<int16_t>(choice);
  }
  if (s.NetworkChoice != -1) s.Chosen = list.networks[static_cast<size_t>(s.NetworkChoice)];
}

namespace {

// The systems of the network that can be addressed (every entry of
// "BBSDATA.IND") and their names ("BBSDATA.NET"), as store/netlist.h reads
// them.
struct SystemIndex {
  std::vector<int16_t> items;
  std::vector<HostSystem> names;
  bool Holds(int16_t system) const { return std::find(items.begin(), items.end(), system) != items.end(); }
};

// Reads "BBSDATA.IND" and "BBSDATA.NET" afresh. Both are opened as the
// sender opens them (a missing one is made empty in PacketDir); the handle
// of "BBSDATA.NET" stays open for the name search, the previous one closed.
void OpenSystemFiles(const SenderSession& s, SystemIndex& index, int16_t& namesHandle) {
  int16_t mode = 2;
  int32_t length = 0;
  const int16_t indexHandle = OPENFILE(s.Chosen.packetDir + "BBSDATA.IND", mode, length);
  CLOSEFIL(indexHandle);
  if (namesHandle != 0) CLOSEFIL(namesHandle);
  mode = 2;
  namesHandle = OPENFILE(s.Chosen.packetDir + "BBSDATA.NET", mode, length);
  index.items = ReadSystemIndex(s.Chosen.packetDir);
  index.names = ReadSystemNames(s.Chosen.packetDir);
}

// The name search: false for Esc at the name prompt; else `found` is the
// number of the confirmed system (0 when none was) and `name` its name.
bool NameSearch(SenderSession& s, const SystemIndex& index, int16_t& found, std::string& name) {
  found = 0;
  if (!s.Ask("Enter Full Or Partial Name Of System:", 3, 40)) return false;
  std::string wanted = s.EntryText;
  UPCASE(wanted);
  // An empty search text is found in every name, so an empty entry offers
  // every system in turn and the sysop pages through them with N.
  for (const HostSystem& system : index.names) {
    std::string candidate = system.name;
    UPCASE(candidate);
    if (FINDSTR(candidate, wanted, 1) == 0) continue;
    PRINTEOL(candidate, 5, 1, ColourTable[11]);
    SETCURS(6, 1);
    std::string answer = " ";
    const int16_t key = DialoguePrompt("Is This The System? [N]:", ColourTable[14], answer, ColourTable[112]);
    if (key == kKeyEsc) return true;
    UPCASE(answer);
    if (answer == "Y") {
      name = candidate;
      found = system.number;
      return true;
    }
  }
  return true;
}

void ShowItems(const SenderSession& s) {
  for (int i = 0; i < kListSize; ++i) {
    const int16_t row = static_cast<int16_t>(i + 11);
    if (s.Destinations.items[i] == 0) {
      PRINTEOL(" ", row, 1, 0);
    } else {
      PRINTEOL(NumText(i + 1) + ") " + NumText(s.Destinations.items[i]), row, 1, ColourTable[15]);
    }
  }
}

// The list prompt's R: removes one item and redraws the list.
void RemoveItem(SenderSession& s) {
  if (!s.Ask("Remove Which Item:", 24, 5)) return;
  const int16_t k = INTVALUE(s.EntryText);
  if (k < 1 || k > kListSize) return;
  if (k <= s.Destinations.count) {
    ARRDEL(s.Destinations.items.data(), static_cast<int16_t>(k - 1), kListSize - 1);
    --s.Destinations.count;
  }
  ShowItems(s);
}

}  // namespace

SystemEntry EnterSystem(SenderSession& s, int16_t& namesHandle, bool& refusalShown, int16_t& system, std::string& name) {
  SystemIndex index;
  OpenSystemFiles(s, index, namesHandle);
  if (!refusalShown) PRINTEOL(" ", 2, 1, 0);
  refusalShown = false;
  if (!s.Ask("To System:", 3, 5)) return SystemEntry::kEsc;
  if (s.EntryText.empty()) return SystemEntry::kEmpty;
  // A system entered by its number carries no name in its list line.
  system = 0;
  if (s.EntryText == "?") {
    if (!NameSearch(s, index, system, name)) return SystemEntry::kEsc;
  } else {
    system = SystemNumberAsTyped(s.EntryText);
  }
  if (!index.Holds(system)) system = 0;
  PRINTEOL(" ", 2, 1, 0);
  const char* refusal = nullptr;
  if (system < 1 || system > 32766) {
    refusal = "System Doesn't Exist Or UnConnected!";
  } else if (system == s.Chosen.ownSystem && Config.SelfSendAllowed() == 0) {
    refusal = "Can't Send To Yourself!!!";
  }
  if (refusal == nullptr) return SystemEntry::kOk;
  PRINTEOL(refusal, 2, 1, ColourTable[14]);
  Bell();
  refusalShown = true;
  return SystemEntry::kRefused;
}

bool SelectDestinations(SenderSession& s) {
  KCLS(7);
  s.ShowSendTitle();
  s.Destinations.Clear();
  int16_t namesHandle = 0;
  bool askSystem = true;
  // A refusal on row 2 stays in view while the next system is typed, so the
  // sysop can read why the bell rang; the entry that follows blanks it.
  bool refusalShown = false;
  for (;;) {
    if (askSystem) {
      int16_t candidate = 0;
      std::string name;
      const SystemEntry entry = EnterSystem(s, namesHandle, refusalShown, candidate, name);
      if (entry == SystemEntry::kEsc) return false;
      if (entry == SystemEntry::kRefused) continue;
      if (entry == SystemEntry::kEmpty || ARRFIND(s.Destinations.items.data(), s.Destinations.count, candidate) >= 0) {
        askSystem = false;
        continue;
      }
      if (s.Destinations.count == 0) PRINTEOL("Item  System Number", 10, 1, ColourTable[11]);
      const int n = ++s.Destinations.count;
      s.Destinations.items[n - 1] = candidate;
      PRINTEOL(NumText(n) + ") " + NumText(candidate) + "   " + name, static_cast<int16_t>(n + 10), 1,
               ColourTable[15]);
      if (s.AddOne) {
        s.AddOne = false;
        askSystem = false;
      } else {
        askSystem = s.Destinations.count < kListSize;
      }
      continue;
    }
    // The list prompt.
    PRINTEOL(" ", 24, 1, 0);
    if (s.Destinations.count == 0) return false;
    if (!s.Ask("[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:", 23, 1)) return false;
    std::string choice = s.EntryText;
    UPCASE(choice);
    if (choice == "C") {
      CLOSEFIL(namesHandle);
      return true;
    }
    if (choice == "A") {
      if (s.Destinations.count < kListSize) {
        s.AddOne = true;
        askSystem = true;
      }
    } else if (choice == "R") {
      RemoveItem(s);
    }
  }
}

}  // namespace melka
