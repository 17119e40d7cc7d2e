/*
 * Makes, reads and extends a simulated network on disk, with one text description at its root as
 * the record of which systems exist and where they lie. CreateNetwork writes the description and a
 * full tree for each system, JoinNetwork appends a system whose directories already exist, and
 * LoadNetwork turns the description back into a Network. Paths inside a system come from the
 * Network methods, which prefer a placed directory over the SYS<n> layout. New networks get their
 * system lists written outright, while a join reloads the description and fills the gaps in each
 * system's lists.
 */
#include "tools/netsim/network.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "formats/configrecord.h"
#include "formats/hostfiles.h"
#include "store/netlist.h"
#include "toolkit/bytes.h"
#include "toolkit/dospath.h"

namespace fs = std::filesystem;

namespace melka::tools {
namespace {

// The stream is closed before its state is tested, because buffered bytes may reach the disk only
// then. A failed open, write or flush all leave the stream in a failed state, so the one test
// covers them.
bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// A whole file, or empty when it is not there.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that did not open yields the end iterator at once, which is how a missing file
  // becomes an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file whole: written beside it and renamed over it, so that a
// reader sees the old list or the new one, never a part.
bool ReplaceFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  // The temporary name only gets a suffix, so it stays in the same directory and the rename does
  // not have to cross file systems.
  const fs::path temp = path.string() + ".NEW";
  if (!WriteFile(temp, bytes, error)) return false;
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = "cannot replace " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// A system's entry of BBSDATA.IND and its record of BBSDATA.NET (the name
// NUL-terminated by the zeros), appended to the files' bytes.
void AppendSystem(const NetSystem& s, std::vector<uint8_t>& index, std::vector<uint8_t>& names) {
  // The same number goes into both files, two bytes in the index and again inside the fixed-size
  // record. Callers pass both vectors together so that the two lists grow in the same order.
  uint8_t n[2];
  PutI16(n, static_cast<int16_t>(s.number));
  index.insert(index.end(), n, n + 2);
  std::vector<uint8_t> rec(kSystemRecordSize, 0);
  PutI16(rec.data() + kSysNumberOffset, static_cast<int16_t>(s.number));
  // A longer name is cut at kSysNameMax, one less than the field's width, so the last byte of the
  // field stays zero and ends the text. CreateNetwork refuses such names, but LoadNetwork and
  // JoinNetwork set no limit on length, so the cut matters for them.
  std::copy(s.name.begin(), s.name.begin() + static_cast<long>(std::min(s.name.size(), kSysNameMax)),
            rec.begin() + kSysNameOffset);
  names.insert(names.end(), rec.begin(), rec.end());
}

// Adds to one system's host lists (BBSDATA.IND, BBSDATA.NET in its packet
// directory) every system of the network that they lack; what is there
// stays as it is.
bool CompleteLists(const Network& net, const NetSystem& at, std::string& error) {
  const fs::path dir = net.PacketDir(at.number);
  // The host's files are found in any case (the host names them in lower case).
  const fs::path indexPath = HostPath((dir / "bbsdata.ind").string());
  const fs::path namesPath = HostPath((dir / "bbsdata.net").string());
  std::vector<uint8_t> index = ReadBytes(indexPath);
  std::vector<uint8_t> names = ReadBytes(namesPath);
  // Trailing bytes that form no whole entry are dropped before anything is appended, or each new
  // entry would start out of step. An index of 7 bytes is cut to 6, which is three numbers. The
  // trimmed bytes reach the disk only if a system is added below.
  index.resize(index.size() / 2 * 2);
  names.resize(names.size() / kSystemRecordSize * kSystemRecordSize);
  std::set<int> listed;
  for (int16_t number : SystemsOfIndex(index)) listed.insert(number);
  bool added = false;
  for (const NetSystem& s : net.systems) {
    if (listed.count(s.number)) continue;
    AppendSystem(s, index, names);
    added = true;
  }
  // With nothing to add neither file is rewritten, so completing a list that is already full has
  // no effect.
  if (!added) return true;
  // The names first: a system listed in the index always has its record.
  return ReplaceFile(namesPath, names, error) && ReplaceFile(indexPath, index, error);
}

// Changes only ASCII letters, whatever the locale; 'a' (97) becomes 'A' (65) and other bytes pass
// through.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

// The pointer refers into the systems vector, so it must not be kept across a change to that
// vector. An unknown number gives nullptr.
const NetSystem* Network::Find(int number) const {
  for (const NetSystem& s : systems)
    if (s.number == number) return &s;
  return nullptr;
}
// A number that is not on the network still gets a path in the default layout, so a result here
// does not prove that the system exists. With dir "/nets", number 3 without a placed directory
// gives "/nets/SYS3".
std::string Network::SystemDir(int number) const {
  const NetSystem* s = Find(number);
  if (s != nullptr && !s->placedDir.empty()) return s->placedDir;
  return dir + "/SYS" + std::to_string(number);
}
// Both branches end in "/": LoadNetwork adds it to a placed directory that lacks one, and the
// default carries it. CreateNetwork depends on this when it removes the last character.
std::string Network::PacketDir(int number) const {
  const NetSystem* s = Find(number);
  if (s != nullptr && !s->placedPacketDir.empty()) return s->placedPacketDir;
  return SystemDir(number) + "/NET/";
}
std::string Network::MailboxPath(int number) const { return SystemDir(number) + "/MAILBOX.TXT"; }
std::string Network::DeadLetterPacket() const { return dir + "/DEADLETTER.NET"; }
std::string Network::DeadLetterLog() const { return dir + "/DEADLETTER.TXT"; }

// The result vector is cleared first and filled as items pass, so after a failure it may hold the
// numbers before the bad one. Empty text runs no loop and ends at the "no systems given" test.
bool ParseSystemList(const std::string& text, std::vector<int>& numbers, std::string& error) {
  numbers.clear();
  std::set<int> seen;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t used = 0;
    int n = 0;
    try {
      n = std::stoi(item, &used);
    } catch (...) {
      used = 0;
    }
    // Requiring every character to be used rejects "2x" and "2 ", while " 2" passes because stoi
    // skips leading blanks. An empty item, as in "1,,2", or a number too large for int makes stoi
    // throw, and used is then 0.
    if (used == 0 || used != item.size() || n < 1 || n > 32766) {
      error = "system number \"" + item + "\" is not a number from 1 to 32766";
      return false;
    }
    if (!seen.insert(n).second) {
      error = "system " + std::to_string(n) + " is listed twice";
      return false;
    }
    numbers.push_back(n);
  }
  if (numbers.empty()) {
    error = "no systems given";
    return false;
  }
  return true;
}

bool CreateNetwork(const std::string& dirText, const std::string& nameText, const std::vector<NetSystem>& systems,
                   std::string& error, const std::string& hostProgram, const HostListForm& form) {
  std::error_code ec;
  const std::string name = Upper(nameText);
  // LoadNetwork reads the name as a single word, so "MY NET" would come back as "MY"; blanks are
  // therefore refused here.
  if (name.empty() || name.size() > kNetNameMax || name.find_first_of(" \t") != std::string::npos) {
    error = "network name \"" + nameText + "\" must be 1 to " + std::to_string(kNetNameMax) +
            " characters without blanks";
    return false;
  }
  if (systems.empty()) {
    error = "a network needs at least one system";
    return false;
  }
  for (const NetSystem& s : systems) {
    if (s.name.empty() || s.name.size() > kSysNameMax) {
      error = "system name \"" + s.name + "\" must be 1 to " + std::to_string(kSysNameMax) + " characters";
      return false;
    }
  }
  fs::create_directories(dirText, ec);
  if (ec) {
    error = "cannot create " + dirText + ": " + ec.message();
    return false;
  }
  Network net;
  net.dir = fs::weakly_canonical(fs::absolute(dirText)).string();
  net.name = name;
  net.systems = systems;
  // This test precedes the first file written, so an existing network keeps its description and
  // its trees.
  if (fs::exists(fs::path(net.dir) / kNetworkDescription)) {
    error = net.dir + " already holds a network (" + kNetworkDescription + "); remove it first";
    return false;
  }

  // The description first, so that a half-made network can be recognised and removed.
  {
    std::ofstream d(fs::path(net.dir) / kNetworkDescription);
    d << "# netsim network: name, then one line per system (number and name)\n";
    d << "name " << net.name << "\n";
    for (const NetSystem& s : systems) d << "system " << s.number << " " << s.name << "\n";
    if (!d) {
      error = "cannot write the network description in " + net.dir;
      return false;
    }
  }

  // The host's list of systems, the same on every system of the network.
  std::vector<uint8_t> index, names;
  for (const NetSystem& s : systems) AppendSystem(s, index, names);

  for (const NetSystem& s : systems) {
    const fs::path root = net.SystemDir(s.number);
    // These names must agree with the configuration paths and the files written below: WriteFile
    // creates no directories.
    for (const char* sub : {"DATA", "NET", "MELKHOLD", "DLOADS/SYSOP", "DLOADS/TRAVO", "NETSIM"}) {
      fs::create_directories(root / sub, ec);
      if (ec) {
        error = "cannot create " + (root / sub).string() + ": " + ec.message();
        return false;
      }
    }
    // The paths are relative and name directories made just above, so a tree does not depend on
    // where the network lies.
    ConfigRecord cfg;
    cfg.SetPath(ConfigRecord::kNetDataDir, "DATA\\");
    cfg.SetPath(ConfigRecord::kHoldDir, "MELKHOLD\\");
    cfg.SetPath(ConfigRecord::kSysopUploadDir, "DLOADS\\SYSOP\\");
    cfg.SetPath(ConfigRecord::kSharewareDir, "DLOADS\\TRAVO\\");
    std::vector<uint8_t> cfgBytes(cfg.bytes.begin(), cfg.bytes.end());

    // The packet directory as an absolute path (without its final "/" where
    // the form says so).
    std::string packetDir = net.PacketDir(s.number);
    if (!form.finalSlash) packetDir.pop_back();
    // networks.json as a current host writes it: the whole directory.
    const nlohmann::json list = {
        {"networks",
         {{{"type", "travo"},
           {"name", net.name},
           {"dir", packetDir},
           {"sysnum", s.number},
           {"settings", nlohmann::json::object()},
           {"uuid", "00000000-0000-4000-8000-" + std::string(12 - std::to_string(s.number).size(), '0') +
                        std::to_string(s.number)}}}}};
    // The uuid ends in the system number padded with zeros to twelve digits, so system 7 ends in
    // 000000000007 and different numbers give different uuids.
    const std::string json = list.dump(2) + "\n";
    // networks.dat as the host writes it beside: kind 0, each text ended by
    // a NUL and NUL-padded, the directory cut silently past 68 characters.
    // Without networks.json (an older host) a directory that does not fit is
    // written relative to the system's directory, where the programs run.
    std::vector<uint8_t> netRec(kNetworkRecordSize, 0);
    PutNetworkText(netRec.data() + kNetNameOffset, kNetNameWidth, net.name);
    // This dirText is the text for the host's record and hides the function's parameter of that
    // name. A directory of exactly kNetPathMax characters still fits and stays absolute; one
    // character more, with no networks.json written, gives the relative form, its final separator
    // following form.finalSlash.
    const std::string dirText = form.json || packetDir.size() <= kNetPathMax ? packetDir
                                : form.finalSlash                          ? std::string("NET\\")
                                                                           : std::string("NET");
    PutNetworkText(netRec.data() + kNetDataPathOffset, kNetDataPathWidth, dirText);
    PutI16(netRec.data() + kNetOwnSystemOffset, static_cast<int16_t>(s.number));

    // The host's own files carry lower-case names.
    if (form.json && !WriteFile(root / "DATA/networks.json", std::vector<uint8_t>(json.begin(), json.end()), error))
      return false;
    if (form.dat && !WriteFile(root / "DATA/networks.dat", netRec, error)) return false;
    if (!WriteFile(root / "MELKA.CFG", cfgBytes, error) ||
        !WriteFile(root / "NET/bbsdata.ind", index, error) || !WriteFile(root / "NET/bbsdata.net", names, error) ||
        !WriteFile(root / "NET/P398.NET", {}, error))
      return false;
    // With the default hostProgram the line reads "MELKA 398 398".
    const std::string programs = hostProgram + " 398 398\n";
    if (!WriteFile(root / "NET/eprogs.net", std::vector<uint8_t>(programs.begin(), programs.end()), error)) return false;
  }
  return true;
}

bool LoadNetwork(const std::string& dirText, Network& net, std::string& error) {
  // Starting from an empty Network keeps entries of an earlier load out of the duplicate test.
  // After a failure the object holds whatever was read up to that point.
  net = Network{};
  std::error_code ec;
  net.dir = fs::weakly_canonical(fs::absolute(dirText), ec).string();
  std::ifstream d(fs::path(net.dir) / kNetworkDescription);
  if (!d) {
    error = dirText + " holds no network (no " + kNetworkDescription + "); make one with: netsim create " + dirText +
            " --systems 1,2,3";
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(d, line)) {
    ++lineNo;
    // Skipped lines have already been counted, so the line numbers in messages match the file as
    // an editor shows it.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "name") {
      in >> net.name;
    } else if (word == "system") {
      NetSystem s;
      in >> s.number;
      // The name is the rest of the line after the blanks, so it may itself contain blanks, unlike
      // the network's name.
      std::getline(in >> std::ws, s.name);
      // A number that cannot be read, as in "system x East", is forced to 0 so that the range test
      // below reports it.
      if (!in.eof() && in.fail()) s.number = 0;
      if (s.number < 1 || s.number > 32766 || net.Find(s.number)) {
        error = std::string(kNetworkDescription) + " line " + std::to_string(lineNo) + ": bad or repeated system";
        return false;
      }
      net.systems.push_back(s);
    } else if (word == "place") {
      int number = 0;
      std::string systemDir, packetDir;
      in >> number >> systemDir >> packetDir;
      NetSystem* s = nullptr;
      // Find returns a pointer to const, and the entry has to be changed here, hence the separate
      // search. Only systems read so far are seen, which is why a place line must come after its
      // system line.
      for (NetSystem& candidate : net.systems)
        if (candidate.number == number) s = &candidate;
      if (in.fail() || s == nullptr || systemDir.empty() || packetDir.empty()) {
        error = std::string(kNetworkDescription) + " line " + std::to_string(lineNo) +
                ": a place line is \"place N SYSTEM-DIRECTORY PACKET-DIRECTORY\" after its system line";
        return false;
      }
      s->placedDir = systemDir;
      s->placedPacketDir = packetDir.back() == '/' ? packetDir : packetDir + "/";
    } else {
      error = std::string(kNetworkDescription) + " line " + std::to_string(lineNo) + ": unknown entry \"" + word + "\"";
      return false;
    }
  }
  if (net.name.empty() || net.systems.empty()) {
    error = std::string(kNetworkDescription) + " in " + net.dir + " names no network or no systems";
    return false;
  }
  return true;
}

bool JoinNetwork(const std::string& dirText, const std::string& netName, const NetSystem& system, std::string& error) {
  std::error_code ec;
  // The description is read line by line, so a line break within the name would start a new entry
  // and is refused.
  if (system.number < 1 || system.number > 32766 || system.name.empty() ||
      system.name.find_first_of("\r\n") != std::string::npos) {
    error = "a system needs a number from 1 to 32766 and a name";
    return false;
  }
  // Absolute paths are stored so that the place line means the same directories whatever the
  // working directory is when the network is loaded.
  const fs::path sysDir = fs::weakly_canonical(fs::absolute(system.placedDir), ec);
  const fs::path pktDir = fs::weakly_canonical(fs::absolute(system.placedPacketDir), ec);
  for (const fs::path& d : {sysDir, pktDir}) {
    if (!fs::is_directory(d, ec)) {
      error = d.string() + " is not a directory";
      return false;
    }
    // LoadNetwork splits a place line at blanks, so "/my bbs/net" would be read as two
    // directories.
    if (d.string().find_first_of(" \t") != std::string::npos) {
      error = d.string() + ": directories with blanks cannot be placed";
      return false;
    }
  }
  if (!fs::exists(sysDir / "MELKA.CFG", ec)) {
    error = "no MELKA.CFG in " + sysDir.string() + " (run MELKACFG there first)";
    return false;
  }
  fs::create_directories(dirText, ec);
  const fs::path description = fs::path(fs::absolute(dirText)) / kNetworkDescription;
  Network net;
  std::string loadError;
  const bool exists = fs::exists(description, ec);
  // An existing description must load in full before a line is added, and the loaded systems then
  // show whether the number is still free.
  if (exists && !LoadNetwork(dirText, net, loadError)) {
    error = loadError;
    return false;
  }
  if (exists && net.Find(system.number)) {
    error = "system " + std::to_string(system.number) + " is already on the network";
    return false;
  }
  std::ofstream d(description, std::ios::app);
  // Only a new description gets the heading and the name; when the network exists, netName is not
  // used.
  if (!exists) {
    const std::string name = Upper(netName);
    d << "# netsim network: name, then one line per system (number and name), and\n"
      << "# for a hand-made system where it is: place N SYSTEM-DIRECTORY PACKET-DIRECTORY\n";
    d << "name " << name << "\n";
  }
  // Append mode keeps the earlier lines. For system 5 this adds "system 5 East" and then "place 5
  // /bbs/five /bbs/five/net/", in the order LoadNetwork requires.
  d << "system " << system.number << " " << system.name << "\n";
  d << "place " << system.number << " " << sysDir.string() << " " << pktDir.string() << "/\n";
  d.close();
  if (!d) {
    error = "cannot write " + description.string();
    return false;
  }
  // The host keeps one list of systems on every system of a network: the
  // joined system goes into the others' lists, and they into its own.
  Network joined;
  // Loading again brings in the new system with its placed directories, so PacketDir leads
  // CompleteLists to the right files for old and new systems alike.
  if (!LoadNetwork(dirText, joined, error)) return false;
  for (const NetSystem& s : joined.systems)
    if (!CompleteLists(joined, s, error)) return false;
  return true;
}

}  // namespace melka::tools
