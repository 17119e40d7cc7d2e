/*
 * Turns what a user types or a directory path into a network and a destination system, using the
 * host's own data files. ReadNetworks loads the network records in file order, and PickNetwork or
 * NetworkOfDirectory chooses one of them. CheckDestination then resolves a number or name through
 * that network's BBSDATA.NET and accepts it only if BBSDATA.IND lists it. Files are read afresh at
 * each call, and refusals that a user should see come back as text in error.
 */
#include "store/netlist.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "formats/hostfiles.h"
#include "store/recordfile.h"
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

// The whole of a host file; empty when it is missing or cannot be read.
std::vector<uint8_t> ReadAll(const std::string& name) {
  std::vector<uint8_t> bytes;
  ReadWholeRecords(name, 1, bytes);
  return bytes;
}

// A directory (DOS-style, with or without its final separator; empty for
// the current one) as one path for every way of writing it.
bool SameDirectoryKey(const std::string& dir, std::string& key) {
  // An empty directory becomes "." so that it still gives a key. Final slashes are dropped until
  // one character is left, so "/" stays the root.
  std::string host = HostPath(dir.empty() ? "." : dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return SameEntryPath(host, key);
}

// Digits only: a signed text such as "+5" is no number here, and CheckDestination looks it up as a
// name.
bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The record must hold a whole network record. The index is its zero-based place in the file, the
// same place that PickNetwork's letters count.
Network NetworkOfRecord(const uint8_t* record, int index) {
  Network n;
  n.kind = record[kNetKindOffset];
  n.netName = NetworkText(record + kNetNameOffset, kNetNameWidth);
  n.packetDir = NetworkText(record + kNetDataPathOffset, kNetDataPathWidth);
  n.ownSystem = GetI16(record + kNetOwnSystemOffset);
  n.index = index;
  return n;
}

// Finds out in words why the file is unusable, going from missing to unreadable to wrong size. An
// empty result means that no problem was found.
std::string NetworksFileProblem(const std::string& netDataDir) {
  const std::string name = netDataDir + "NETWORKS.DAT";
  const std::string path = WholeHostPath(name);
  const std::string& named = path;
  FileSys& fs = CurrentFileSys();
  struct stat st;
  if (fs.StatPath(path.c_str(), &st) != 0)
    return named + (errno == ENOENT || errno == ENOTDIR ? " is missing" : " cannot be read: " + ErrnoInWords(errno));
  if (!S_ISREG(st.st_mode)) return named + " is not a regular file";
  // Opened only to learn whether it can be read, because a stat succeeds even on a file without
  // read permission.
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return named + " cannot be read: " + ErrnoInWords(errno);
  fs.Close(fd);
  if (st.st_size == 0) return named + " is empty";
  // With 100-byte records, 250 bytes leave a rest of 50 and are refused, while 300 bytes pass as
  // three records.
  if (st.st_size % static_cast<off_t>(kNetworkRecordSize) != 0)
    return named + " is " + std::to_string(st.st_size) + " bytes long, not whole 100-byte records";
  return "";
}

bool ReadNetworks(const std::string& netDataDir, std::vector<Network>& networks, std::string& error) {
  networks.clear();
  const std::vector<uint8_t> bytes = ReadAll(netDataDir + "NETWORKS.DAT");
  if (bytes.empty() || bytes.size() % kNetworkRecordSize != 0) {
    const std::string problem = NetworksFileProblem(netDataDir);
    // The check looks at the file again after the read failed, so it may find nothing wrong by
    // then; the general wording covers that case.
    error = netDataDir + "NETWORKS.DAT File Corrupted!!! (" +
            (problem.empty() ? "missing, empty or not whole 100-byte records" : problem) + ")";
    return false;
  }
  for (size_t at = 0; at < bytes.size(); at += kNetworkRecordSize)
    networks.push_back(NetworkOfRecord(bytes.data() + at, static_cast<int>(at / kNetworkRecordSize)));
  return true;
}

bool PickNetwork(const std::vector<Network>& networks, const std::string& wanted, Network& chosen, std::string& error) {
  const std::string up = Upper(Trimmed(wanted));
  // A single letter picks by position, as at the sender's network prompt.
  if (up.size() == 1 && up[0] >= 'A' && up[0] <= 'Z') {
    const size_t i = static_cast<size_t>(up[0] - 'A');
    // "c" gives 2, the third record. If that place is absent, beyond the listed ones or of another
    // kind, the letter is still tried as a name below.
    if (i < networks.size() && i < static_cast<size_t>(kMaxListedNetworks) && networks[i].kind == kOwnKind) {
      chosen = networks[i];
      return true;
    }
  }
  // All records are counted instead of stopping at the first match, so that a name shared by two
  // networks is refused. The chosen network may have been overwritten even when the result is
  // false.
  int matches = 0;
  for (const Network& n : networks) {
    if (n.kind == kOwnKind && Upper(Trimmed(n.netName)) == up) {
      chosen = n;
      ++matches;
    }
  }
  if (matches == 1) return true;
  // Reached only when no name matched either, so a letter that points at a network of another kind
  // gets its own explanation.
  if (matches == 0 && up.size() == 1 && up[0] >= 'A' && up[0] <= 'Z' &&
      static_cast<size_t>(up[0] - 'A') < networks.size() && networks[static_cast<size_t>(up[0] - 'A')].kind != kOwnKind) {
    error = "network " + Trimmed(wanted) + " of NETWORKS.DAT is not of this system's mail format (its kind is" +
            NumText(networks[static_cast<size_t>(up[0] - 'A')].kind) + ")";
    return false;
  }
  error = matches == 0 ? "no network \"" + wanted + "\" in NETWORKS.DAT (give its name or its letter a, b, ...)"
                       : "several networks are named \"" + wanted + "\"; give its letter";
  return false;
}

bool NetworkOfDirectory(const std::vector<Network>& networks, const std::string& dir, Network& found) {
  std::string here;
  if (!SameDirectoryKey(dir, here)) return false;
  for (const Network& n : networks) {
    // Networks of another kind are passed over even when their directory is the same, and so is
    // one whose path gives no key.
    if (n.kind != kOwnKind) continue;
    std::string there;
    if (SameDirectoryKey(n.packetDir, there) && there == here) {
      found = n;
      return true;
    }
  }
  return false;
}

bool ReadSystemIndex(const std::string& packetDir, std::vector<int16_t>& index, std::string& error) {
  index.clear();
  std::vector<uint8_t> bytes;
  if (!ReadWholeRecords(packetDir + "BBSDATA.IND", 1, bytes)) {
    error = "cannot read " + packetDir + "BBSDATA.IND: " + ErrorInWords(FERROR());
    return false;
  }
  // Two bytes make one system number; an odd byte at the end is ignored, so 5 bytes give two
  // numbers.
  for (size_t at = 0; at + 2 <= bytes.size(); at += 2)
    index.push_back(GetI16(bytes.data() + at));
  return true;
}

// Drops the reason for a failure: an unreadable index comes back empty, and CheckDestination then
// refuses every destination.
std::vector<int16_t> ReadSystemIndex(const std::string& packetDir) {
  std::vector<int16_t> index;
  std::string error;
  ReadSystemIndex(packetDir, index, error);
  return index;
}

std::vector<HostSystem> ReadSystemNames(const std::string& packetDir) {
  const std::vector<uint8_t> bytes = ReadAll(packetDir + "BBSDATA.NET");
  std::vector<HostSystem> systems;
  // A rest shorter than a record is left out. Without the file the list is empty, and systems can
  // still be given by number.
  for (size_t at = 0; at + kSystemRecordSize <= bytes.size(); at += kSystemRecordSize)
    systems.push_back({GetI16(bytes.data() + at), SystemName(bytes.data() + at)});
  return systems;
}

int16_t SystemNumberAsTyped(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  const size_t n = text.size();
  // Where INTVALUE begins: the first digit, or a sign before one.
  while (i < n && !digit(text[i]) && !((text[i] == '+' || text[i] == '-') && i + 1 < n && digit(text[i + 1]))) ++i;
  // A minus before the first digit gives 0, the value for no system, as does a text without
  // digits.
  if (i >= n || text[i] == '-') return 0;
  if (text[i] == '+') ++i;
  int64_t value = 0;
  for (; i < n; ++i) {
    if (text[i] == ',') continue;
    if (!digit(text[i])) break;
    // Commas are skipped, so "1,234" gives 1234. The cap keeps a long row of digits from
    // overflowing, and lies far enough above 32766 that a capped value is still refused.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1000000);
  }
  return value >= 1 && value <= 32766 ? static_cast<int16_t>(value) : 0;
}

bool CheckDestination(const Network& network, const std::string& wanted, bool selfSendAllowed, int16_t& system,
                      std::string& error) {
  system = 0;
  const std::string text = Trimmed(wanted);
  // A text of digits is taken as a number and never compared with names, so a system whose name is
  // all digits is reached by its number.
  if (IsNumber(text)) {
    system = SystemNumberAsTyped(text);
  } else {
    const std::string up = Upper(text);
    std::vector<HostSystem> partial;
    for (const HostSystem& s : ReadSystemNames(network.packetDir)) {
      const std::string name = Upper(s.name);
      // A whole name wins over partial ones, even those met earlier: "NORTH" picks the system of
      // that name although "NORTHWEST" contains it too.
      if (name == up) {
        system = s.number;
        break;
      }
      // An empty text would be found in every name, so it is kept out of the partial matches.
      if (!up.empty() && name.find(up) != std::string::npos) partial.push_back(s);
    }
    if (system == 0 && partial.size() > 1) {
      error = "\"" + text + "\" is part of several system names:";
      for (const HostSystem& s : partial) error += " " + std::to_string(s.number) + " (" + s.name + ")";
      return false;
    }
    if (system == 0 && partial.size() == 1) system = partial[0].number;
  }
  // Numbers and names both pass through this check, so a system found in BBSDATA.NET is still
  // refused when the index lacks it. A system left at 0 by the steps above fails here too.
  const std::vector<int16_t> index = ReadSystemIndex(network.packetDir);
  if (system < 1 || system > 32766 || std::find(index.begin(), index.end(), system) == index.end()) {
    error = std::string(kNoSystem) + " (" + text + ")";
    system = 0;
    return false;
  }
  if (system == network.ownSystem && !selfSendAllowed) {
    error = std::string(kSelf) + " (" + text + ")";
    system = 0;
    return false;
  }
  return true;
}

// False stands both for networks that could not be read and for a directory that belongs to none
// of them; the reason is not passed on.
bool NetworkOfPacketDir(const std::string& netDataDir, const std::string& packetDir, Network& found) {
  std::vector<Network> networks;
  std::string error;
  return ReadNetworks(netDataDir, networks, error) && NetworkOfDirectory(networks, packetDir, found);
}

}  // namespace melka
