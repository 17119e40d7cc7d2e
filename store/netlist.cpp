/*
 * Reads a host's network list and a packet directory's system lists, and settles which network or
 * destination system a typed text means. Each file comes in through ReadHostFile, whose three-way
 * answer keeps a missing file apart from one that is there but fails to read; the callers build
 * their status or reason from it. The bytes then go to separate parsers, and the picking functions
 * work on the vectors those fill. No list is kept between calls: CheckDestination reads the system
 * files anew each time.
 */
#include "store/netlist.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "formats/hostfiles.h"
#include "toolkit/bytes.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/numtext.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr const char* kNoSystem = "System Doesn't Exist Or UnConnected!";
constexpr const char* kSelf = "Can't Send To Yourself!!!";

std::string Upper(std::string text) {
  UPCASE(text);
  return text;
}

// Digits alone count: "12" passes, while "+5" and "1,234" do not, so CheckDestination looks those
// up as names.
bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The record must hold kNetworkRecordSize bytes: its fields are taken at fixed offsets with no
// length check here. NetworksOfRecords makes that check before it calls.
Network NetworkOfRecord(const uint8_t* record, int index) {
  Network n;
  n.kind = record[kNetKindOffset];
  n.netName = NetworkText(record + kNetNameOffset, kNetNameWidth);
  n.dirText = NetworkText(record + kNetDataPathOffset, kNetDataPathWidth);
  n.packetDir = PacketDirOfText(n.dirText);
  n.ownSystem = GetI16(record + kNetOwnSystemOffset);
  n.index = index;
  return n;
}

bool NetworksOfRecords(const std::vector<uint8_t>& bytes, std::vector<Network>& networks, std::string& error) {
  // Cleared first, so that entries left by a damaged networks.json do not mix with these records
  // when ReadNetworkList falls back.
  networks.clear();
  // An empty file needs its own test: 0 % 100 is 0, so the length test below would pass it as a
  // list of no networks.
  if (bytes.empty()) {
    error = "is empty";
    return false;
  }
  // 250 bytes leave 50 over, and the whole list is refused; SystemsOfRecords, by contrast, drops a
  // partial last record.
  if (bytes.size() % kNetworkRecordSize != 0) {
    error = "is " + std::to_string(bytes.size()) + " bytes long, not whole 100-byte records";
    return false;
  }
  for (size_t at = 0; at < bytes.size(); at += kNetworkRecordSize)
    networks.push_back(NetworkOfRecord(bytes.data() + at, static_cast<int>(at / kNetworkRecordSize)));
  return true;
}

bool NetworksOfJson(const std::string& text, std::vector<Network>& networks, std::string& error) {
  networks.clear();
  // The false turns exceptions off: text that does not parse gives a discarded value, tested next,
  // instead of a throw.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "is not valid JSON";
    return false;
  }
  // The order matters: on a const value, [] may not be used with a key that is absent, so contains
  // has to come before it.
  if (!doc.is_object() || !doc.contains("networks") || !doc["networks"].is_array()) {
    error = "holds no \"networks\" list";
    return false;
  }
  // An absent field passes and leaves value as it was; only one that is present with another type
  // fails.
  const auto textField = [](const nlohmann::json& entry, const char* name, std::string& value) {
    if (!entry.contains(name)) return true;
    if (!entry[name].is_string()) return false;
    value = entry[name].get<std::string>();
    return true;
  };
  // A bad entry ends the loop with the entries before it still in networks, so a caller may use
  // them only after true.
  for (const nlohmann::json& entry : doc["networks"]) {
    const std::string at = "network ." + std::to_string(networks.size());
    if (!entry.is_object()) {
      error = "has a " + at + " that is not an object";
      return false;
    }
    Network n;
    // Taken before the push, so index equals the entry's place in the vector, which is also what
    // PickNetwork's letters count.
    n.index = static_cast<int>(networks.size());
    std::string type;
    if (!textField(entry, "type", type) || !textField(entry, "name", n.netName) ||
        !textField(entry, "dir", n.dirText)) {
      error = "has a " + at + " whose type, name or dir is not a text";
      return false;
    }
    // The match is exact: "Fido" or an absent type gives kOwnKind.
    n.kind = type == "fido" ? 1 : type == "internet" ? 2 : kOwnKind;
    n.packetDir = PacketDirOfText(n.dirText);
    if (entry.contains("sysnum")) {
      const nlohmann::json& number = entry["sysnum"];
      // 7.0 is refused as not an integer. An unsigned value too large for int64 comes out of get
      // negative, so the test against 0 catches it.
      if (!number.is_number_integer() || number.get<int64_t>() < 0 || number.get<int64_t>() > 32767) {
        error = "has a " + at + " whose sysnum is not a system number";
        return false;
      }
      n.ownSystem = static_cast<int16_t>(number.get<int64_t>());
    }
    networks.push_back(n);
  }
  return true;
}

namespace {

enum class Look { kRead, kMissing, kFailed };

// The whole of a host file through the file-system seam: kMissing when it
// is not there, kFailed (err says why) when it is but cannot be read.
Look ReadHostFile(const std::string& dosName, std::string& path, std::vector<uint8_t>& bytes, int& err) {
  bytes.clear();
  err = 0;
  path = WholeHostPath(dosName);
  FileSys& fs = CurrentFileSys();
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    // Saved at once, before LookUpError or another call can change errno.
    err = errno;
    // Missing only when nothing stood in the way of looking it up.
    if ((err == ENOENT || err == ENOTDIR) && LookUpError() != 0) err = LookUpError();
    // ENOTDIR counts as missing too: a part of the path is a plain file, so nothing can stand
    // below it.
    return err == ENOENT || err == ENOTDIR ? Look::kMissing : Look::kFailed;
  }
  struct stat st;
  if (fs.Stat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // A directory can be opened for reading without an error, so the kind is checked here;
    // whatever is not a regular file is reported with this one code.
    err = EISDIR;
  } else {
    uint8_t piece[16384];
    for (;;) {
      const ssize_t got = fs.Read(fd, piece, sizeof piece);
      // A signal interrupted the read before any byte came: try again instead of failing the file.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        err = errno;
        break;
      }
      if (got == 0) break;
      bytes.insert(bytes.end(), piece, piece + got);
    }
  }
  fs.Close(fd);
  // A read that failed midway has already added pieces; dropping them keeps a caller from parsing
  // half a file.
  if (err != 0) bytes.clear();
  return err == 0 ? Look::kRead : Look::kFailed;
}

}  // namespace

NetworkList ReadNetworkList(const std::string& netDataDir) {
  NetworkList list;
  std::vector<uint8_t> bytes;
  int err = 0;
  std::string jsonPath;
  const Look json = ReadHostFile(netDataDir + kNetworksJsonName, jsonPath, bytes, err);
  // Only a missing or damaged networks.json leads on to NETWORKS.DAT. One that cannot be read
  // stops here, or a read error would silently switch the host to the other file's networks.
  if (json == Look::kFailed) {
    list.status = NetworkList::Status::kUnreadable;
    list.path = jsonPath;
    list.problem = jsonPath + " cannot be read: " + ErrnoInWords(err);
    return list;
  }
  std::string damage;
  if (json == Look::kRead) {
    if (NetworksOfJson(std::string(bytes.begin(), bytes.end()), list.networks, damage)) {
      list.status = NetworkList::Status::kRead;
      list.path = jsonPath;
      return list;
    }
    // From here on, a damage that is not empty means networks.json was there but did not read as a
    // list.
    damage = jsonPath + " " + damage;
  }
  const Look dat = ReadHostFile(netDataDir + kNetworksDatName, list.path, bytes, err);
  if (dat == Look::kFailed) {
    list.status = NetworkList::Status::kUnreadable;
    list.problem = list.path + " cannot be read: " + ErrnoInWords(err);
    return list;
  }
  if (dat == Look::kMissing) {
    // With a damaged networks.json a list did exist, so the answer is kDamaged even though
    // NETWORKS.DAT is missing.
    list.status = damage.empty() ? NetworkList::Status::kMissing : NetworkList::Status::kDamaged;
    list.problem = damage.empty() ? list.path + " is missing" : damage + ", and " + list.path + " is missing";
    return list;
  }
  std::string why;
  if (!NetworksOfRecords(bytes, list.networks, why)) {
    list.status = NetworkList::Status::kDamaged;
    list.problem = (damage.empty() ? "" : damage + ", and ") + list.path + " " + why;
    return list;
  }
  list.status = NetworkList::Status::kRead;
  if (!damage.empty()) list.fellBack = damage + ": the networks of " + list.path + " are taken";
  return list;
}

std::string NetworkList::Told() const {
  return status == Status::kDamaged ? "NETWORKS.DAT File Corrupted!!! (" + problem + ")" : problem;
}

bool ReadNetworks(const std::string& netDataDir, std::vector<Network>& networks, std::string& error) {
  NetworkList list = ReadNetworkList(netDataDir);
  // Only the networks are moved out; status and problem stay, so Read and Told still answer below.
  networks = std::move(list.networks);
  if (list.Read()) return true;
  // Needed when networks.json is damaged and NETWORKS.DAT is missing: the entries before the
  // damage are still in the list.
  networks.clear();
  error = list.Told();
  return false;
}

// Use chosen only after true: when several names match, it holds the last of them although the
// answer is false.
bool PickNetwork(const std::vector<Network>& networks, const std::string& wanted, Network& chosen, std::string& error) {
  const std::string up = Upper(Trimmed(wanted));
  // A single letter picks by position, as at the sender's network prompt.
  if (up.size() == 1 && up[0] >= 'A' && up[0] <= 'Z') {
    const size_t i = static_cast<size_t>(up[0] - 'A');
    // "c" becomes 'C' - 'A' = 2, the third network. A letter that picks nothing here falls through
    // to the names, so a network named "Z" can still be chosen by it.
    if (i < networks.size() && i < static_cast<size_t>(kMaxListedNetworks) && networks[i].kind == kOwnKind) {
      chosen = networks[i];
      return true;
    }
  }
  int matches = 0;
  for (const Network& n : networks) {
    if (n.kind == kOwnKind && Upper(Trimmed(n.netName)) == up) {
      chosen = n;
      ++matches;
    }
  }
  if (matches == 1) return true;
  // Reached only when no name matched either; it tells a letter of another kind's network apart
  // from one past the end of the list.
  if (matches == 0 && up.size() == 1 && up[0] >= 'A' && up[0] <= 'Z' &&
      static_cast<size_t>(up[0] - 'A') < networks.size() && networks[static_cast<size_t>(up[0] - 'A')].kind != kOwnKind) {
    error = "network " + Trimmed(wanted) + " of the host's network list is not of this system's mail format " +
            "(its kind is" + NumText(networks[static_cast<size_t>(up[0] - 'A')].kind) + ")";
    return false;
  }
  error = matches == 0 ? "no network \"" + wanted + "\" in the host's network list (give its name or its letter a, " +
                             "b, ...)"
                       : "several networks are named \"" + wanted + "\"; give its letter";
  return false;
}

bool NetworkOfDirectory(const std::vector<Network>& networks, const std::string& dir, Network& found) {
  std::string here;
  if (!DirectoryKey(dir, here)) return false;
  for (const Network& n : networks) {
    if (n.kind != kOwnKind) continue;
    std::string there;
    // The keys are compared, not the texts, and the first match in list order wins. A network
    // whose directory yields no key is passed over.
    if (DirectoryKey(n.packetDir, there) && there == here) {
      found = n;
      return true;
    }
  }
  return false;
}

std::vector<int16_t> SystemsOfIndex(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> index;
  index.reserve(bytes.size() / 2);
  // Adding to at, instead of subtracting from size, keeps empty input from wrapping below zero.
  // Five bytes give two entries.
  for (size_t at = 0; at + 2 <= bytes.size(); at += 2)
    index.push_back(GetI16(bytes.data() + at));
  return index;
}

std::vector<HostSystem> SystemsOfRecords(const std::vector<uint8_t>& bytes) {
  std::vector<HostSystem> systems;
  systems.reserve(bytes.size() / kSystemRecordSize);
  for (size_t at = 0; at + kSystemRecordSize <= bytes.size(); at += kSystemRecordSize)
    systems.push_back({GetI16(bytes.data() + at + kSysNumberOffset), SystemName(bytes.data() + at)});
  return systems;
}

namespace {

// The bytes of one of a packet directory's system lists: true with none
// when it is missing; false with a reason when it is there but cannot be
// read.
bool ReadSystemFile(const std::string& packetDir, const char* name, std::vector<uint8_t>& bytes,
                    std::string& error) {
  std::string path;
  int err = 0;
  // A missing file is a success with no bytes, so the parsers turn it into an empty list.
  if (ReadHostFile(packetDir + name, path, bytes, err) != Look::kFailed) return true;
  error = "cannot read " + packetDir + name + ": " + ErrnoInWords(err);
  return false;
}

}  // namespace

bool ReadSystemIndex(const std::string& packetDir, std::vector<int16_t>& index, std::string& error) {
  std::vector<uint8_t> bytes;
  const bool read = ReadSystemFile(packetDir, kSystemIndexName, bytes, error);
  // Done after a failed read as well: bytes is then empty, so the caller's old index is replaced
  // by an empty one.
  index = SystemsOfIndex(bytes);
  return read;
}

std::vector<int16_t> ReadSystemIndex(const std::string& packetDir) {
  std::vector<int16_t> index;
  std::string error;
  // The result and reason are dropped, so a file that cannot be read looks like a missing one
  // here; callers that must tell them apart use the other overload.
  ReadSystemIndex(packetDir, index, error);
  return index;
}

bool ReadSystemNames(const std::string& packetDir, std::vector<HostSystem>& systems, std::string& error) {
  std::vector<uint8_t> bytes;
  const bool read = ReadSystemFile(packetDir, kSystemNamesName, bytes, error);
  systems = SystemsOfRecords(bytes);
  return read;
}

std::vector<HostSystem> ReadSystemNames(const std::string& packetDir) {
  std::vector<HostSystem> systems;
  std::string error;
  ReadSystemNames(packetDir, systems, error);
  return systems;
}

int16_t SystemNumberAsTyped(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  const size_t n = text.size();
  // Where INTVALUE begins: the first digit, or a sign before one.
  while (i < n && !digit(text[i]) && !((text[i] == '+' || text[i] == '-') && i + 1 < n && digit(text[i + 1]))) ++i;
  // No digit at all, or a minus before the first one: "-5" gives 0, not 5.
  if (i >= n || text[i] == '-') return 0;
  if (text[i] == '+') ++i;
  int64_t value = 0;
  for (; i < n; ++i) {
    // Commas between digits are passed over, so "1,234" reads as 1234.
    if (text[i] == ',') continue;
    if (!digit(text[i])) break;
    // The cap keeps a long run of digits from overflowing: a capped value stays at 1000000 and
    // fails the range test below.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1000000);
  }
  return value >= 1 && value <= 32766 ? static_cast<int16_t>(value) : 0;
}

DestinationCheck CheckDestination(const Network& network, const std::string& wanted, bool selfSendAllowed,
                                  int16_t& system, std::string& error) {
  system = 0;
  const std::string text = Trimmed(wanted);
  if (IsNumber(text)) {
    system = SystemNumberAsTyped(text);
  } else {
    const std::string up = Upper(text);
    std::vector<HostSystem> names, partial;
    if (!ReadSystemNames(network.packetDir, names, error)) return DestinationCheck::kUnreadable;
    for (const HostSystem& s : names) {
      const std::string name = Upper(s.name);
      // A whole name ends the search and outranks partial matches already collected: "ALPHA" finds
      // ALPHA even when ALPHA TWO comes first.
      if (name == up) {
        system = s.number;
        break;
      }
      if (!up.empty() && name.find(up) != std::string::npos) partial.push_back(s);
    }
    // Several partial matches are refused with their numbers and names, so that the sysop can type
    // a number instead.
    if (system == 0 && partial.size() > 1) {
      error = "\"" + text + "\" is part of several system names:";
      for (const HostSystem& s : partial) error += " " + std::to_string(s.number) + " (" + s.name + ")";
      return DestinationCheck::kRefused;
    }
    if (system == 0 && partial.size() == 1) system = partial[0].number;
  }
  std::vector<int16_t> index;
  if (!ReadSystemIndex(network.packetDir, index, error)) {
    system = 0;
    return DestinationCheck::kUnreadable;
  }
  // The range test is needed beside the search because the index may itself hold 0 or numbers out
  // of range. A name that matched nothing leaves system at 0 and is refused here too.
  if (system < 1 || system > 32766 || std::find(index.begin(), index.end(), system) == index.end()) {
    error = std::string(kNoSystem) + " (" + text + ")";
    system = 0;
    return DestinationCheck::kRefused;
  }
  if (system == network.ownSystem && !selfSendAllowed) {
    error = std::string(kSelf) + " (" + text + ")";
    system = 0;
    return DestinationCheck::kRefused;
  }
  return DestinationCheck::kOk;
}

bool NetworkOfPacketDir(const std::string& netDataDir, const std::string& packetDir, Network& found) {
  std::vector<Network> networks;
  std::string error;
  // The reason is dropped: a list that cannot be read gives false just as one without this
  // directory does.
  return ReadNetworks(netDataDir, networks, error) && NetworkOfDirectory(networks, packetDir, found);
}

}  // namespace melka
