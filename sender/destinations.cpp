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

void ChooseNetwork() {
  int16_t mode = 0;
  int32_t length = 0;
  const int16_t handle = OPENFILE(Config.NetDataDir() + "NETWORKS.DAT", mode, length);
  const int32_t count = length / kNetworkRecordSize;
  if (count * kNetworkRecordSize != length || length == 0) {
    const std::string problem = NetworksFileProblem(Config.NetDataDir());
    if (!problem.empty())
      SayOnStandardError(std::string(ProgramName()) + ": NETWORKS.DAT File Corrupted!!! (" + problem + ")");
    PRINTCTR("NETWORKS.DAT File Corrupted!!!", 15, ColourTable[14]);
    CLOSEFIL(handle);
    Bell();
    WAITS(3);
    NetworkChoice = -1;
    return;
  }
  // Only the first 21 fit on the screen and have a letter; they alone can be
  // chosen, and of them only the networks of this system's mail format
  // (kind 0). A record of another kind keeps its letter and its row empty.
  const int32_t listed = std::min<int32_t>(count, kMaxListedNetworks);
  std::vector<Network> networks;
  std::array<uint8_t, kNetworkRecordSize> record{};
  KCLS(7);
  for (int32_t i = 0; i < listed; ++i) {
    record.fill(' ');
    FSEEK(handle, i * kNetworkRecordSize, 0);
    FREAD(handle, record.data(), kNetworkRecordSize);
    networks.push_back(NetworkOfRecord(record.data(), i));
    if (networks.back().kind != kOwnKind) continue;
    std::string line(1, static_cast<char>('a' + i));
    line += ") ";
    std::string name = networks.back().netName;
    name.resize(kNetNameWidth, ' ');
    PRINTAT(line + name, static_cast<int16_t>(i + 2), 1, ColourTable[13]);
  }
  SETCURS(24, 1);
  std::string answer = " ";
  const int16_t key = DialoguePrompt("Enter Letter Of Network, C/R To Continue, or ESC To Quit:", 10, answer, 112);
  NetworkChoice = -1;
  if (key != kKeyEsc && !answer.empty()) {
    UPCASE(answer);
    const int choice = static_cast<unsigned char>(answer[0]) - 65;
    if (choice >= 0 && choice < listed && networks[static_cast<size_t>(choice)].kind == kOwnKind)
      NetworkChoice = static_cast<int16_t>(choice);
  }
  if (NetworkChoice != -1) {
    Chosen = networks[static_cast<size_t>(NetworkChoice)];
  }
  CLOSEFIL(handle);
}

namespace {

// The systems of the network that can be addressed, every entry of the file.
struct SystemIndex {
  std::vector<int16_t> items;
  bool Holds(int16_t system) const { return std::find(items.begin(), items.end(), system) != items.end(); }
};

// Reads "BBSDATA.IND" afresh (all of its entries) and opens
// "BBSDATA.NET" afresh for the name search, closing the previous handle.
void OpenSystemFiles(SystemIndex& index, int16_t& namesHandle, int32_t& nameCount) {
  int16_t mode = 2;
  int32_t length = 0;
  const int16_t indexHandle = OPENFILE(Chosen.packetDir + "BBSDATA.IND", mode, length);
  if (namesHandle != 0) CLOSEFIL(namesHandle);
  mode = 2;
  int32_t namesLength = 0;
  namesHandle = OPENFILE(Chosen.packetDir + "BBSDATA.NET", mode, namesLength);
  nameCount = namesLength / kSystemRecordSize;
  index.items.assign(static_cast<size_t>(length / 2), 0);
  for (int16_t& item : index.items) FREADINT(indexHandle, item);
  CLOSEFIL(indexHandle);
}

// The name search: false for Esc at the name prompt; else `found` is the
// number of the confirmed system (0 when none was) and `name` its name.
bool NameSearch(int16_t namesHandle, int32_t nameCount, int16_t& found, std::string& name) {
  found = 0;
  if (!Ask("Enter Full Or Partial Name Of System:", 3, 40)) return false;
  std::string wanted = EntryText;
  UPCASE(wanted);
  // An empty search text is found in every name, so an empty entry offers
  // every system in turn and the sysop pages through them with N.
  std::array<uint8_t, kSystemRecordSize> record{};
  FSEEK(namesHandle, 0, 0);
  for (int32_t i = 0; i < nameCount; ++i) {
    record.fill(0);
    FREAD(namesHandle, record.data(), kSystemRecordSize);
    std::string candidate = SystemName(record.data());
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
      found = GetI16(record.data());
      return true;
    }
  }
  return true;
}

void ShowItems() {
  for (int i = 0; i < kListSize; ++i) {
    const int16_t row = static_cast<int16_t>(i + 11);
    if (Destinations.items[i] == 0) {
      PRINTEOL(" ", row, 1, 0);
    } else {
      PRINTEOL(NumText(i + 1) + ") " + NumText(Destinations.items[i]), row, 1, ColourTable[15]);
    }
  }
}

// The list prompt's R: removes one item and redraws the list.
void RemoveItem() {
  if (!Ask("Remove Which Item:", 24, 5)) return;
  const int16_t k = INTVALUE(EntryText);
  if (k < 1 || k > kListSize) return;
  if (k <= Destinations.count) {
    ARRDEL(Destinations.items.data(), static_cast<int16_t>(k - 1), kListSize - 1);
    --Destinations.count;
  }
  ShowItems();
}

}  // namespace

SystemEntry EnterSystem(int16_t& namesHandle, bool& refusalShown, int16_t& system, std::string& name) {
  SystemIndex index;
  int32_t nameCount = 0;
  OpenSystemFiles(index, namesHandle, nameCount);
  if (!refusalShown) PRINTEOL(" ", 2, 1, 0);
  refusalShown = false;
  if (!Ask("To System:", 3, 5)) return SystemEntry::kEsc;
  if (EntryText.empty()) return SystemEntry::kEmpty;
  // A system entered by its number carries no name in its list line.
  system = 0;
  if (EntryText == "?") {
    if (!NameSearch(namesHandle, nameCount, system, name)) return SystemEntry::kEsc;
  } else {
    system = SystemNumberAsTyped(EntryText);
  }
  if (!index.Holds(system)) system = 0;
  PRINTEOL(" ", 2, 1, 0);
  const char* refusal = nullptr;
  if (system < 1 || system > 32766) {
    refusal = "System Doesn't Exist Or UnConnected!";
  } else if (system == Chosen.ownSystem && Config.SelfSendAllowed() == 0) {
    refusal = "Can't Send To Yourself!!!";
  }
  if (refusal == nullptr) return SystemEntry::kOk;
  PRINTEOL(refusal, 2, 1, ColourTable[14]);
  Bell();
  refusalShown = true;
  return SystemEntry::kRefused;
}

bool SelectDestinations() {
  KCLS(7);
  ShowSendTitle();
  Destinations.Clear();
  int16_t namesHandle = 0;
  bool askSystem = true;
  // A refusal on row 2 stays in view while the next system is typed, so the
  // sysop can read why the bell rang; the entry that follows blanks it.
  bool refusalShown = false;
  for (;;) {
    if (askSystem) {
      int16_t candidate = 0;
      std::string name;
      const SystemEntry entry = EnterSystem(namesHandle, refusalShown, candidate, name);
      if (entry == SystemEntry::kEsc) return false;
      if (entry == SystemEntry::kRefused) continue;
      if (entry == SystemEntry::kEmpty || ARRFIND(Destinations.items.data(), Destinations.count, candidate) >= 0) {
        askSystem = false;
        continue;
      }
      if (Destinations.count == 0) PRINTEOL("Item  System Number", 10, 1, ColourTable[11]);
      const int n = ++Destinations.count;
      Destinations.items[n - 1] = candidate;
      PRINTEOL(NumText(n) + ") " + NumText(candidate) + "   " + name, static_cast<int16_t>(n + 10), 1,
               ColourTable[15]);
      if (AddOne) {
        AddOne = false;
        askSystem = false;
      } else {
        askSystem = Destinations.count < kListSize;
      }
      continue;
    }
    // The list prompt.
    PRINTEOL(" ", 24, 1, 0);
    if (Destinations.count == 0) return false;
    if (!Ask("[A]-Add  [R]-Remove Item  [C]-'Ok' Continue:", 23, 1)) return false;
    std::string choice = EntryText;
    UPCASE(choice);
    if (choice == "C") {
      CLOSEFIL(namesHandle);
      return true;
    }
    if (choice == "A") {
      if (Destinations.count < kListSize) {
        AddOne = true;
        askSystem = true;
      }
    } else if (choice == "R") {
      RemoveItem();
    }
  }
}

}  // namespace melka
