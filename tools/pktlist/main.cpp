// pktlist: lists what is in a packet file, a send list or a hold list.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "formats/netformat.h"
#include "store/handover.h"
#include "toolkit/product.h"
#include "toolkit/program.h"
#include "tools/packet/packet.h"
#include "tools/pktlist/listing.h"

namespace {

constexpr const char* kUsage =
    "usage: pktlist [--packet|--send|--hold] FILE|DIRECTORY...\n"
    "       pktlist --help | --version\n"
    "Lists a packet file (one waiting for the host or any incoming packet) one\n"
    "line per message:\n"
    "kind and case, from and to, file name, block n of m, offset and lengths,\n"
    "receipt and poll fields, notice texts. --send lists a send list (MELKATMP.SND),\n"
    "--hold a hold list (MELKATMP.REC); without an option the kind is taken from\n"
    "the file name. A directory lists every file there that waits for the host\n"
    "(P398-NNNNNN.NET, an old P398.NET), in the order the host takes them.\n"
    "A damaged or cut file is listed as far as it can be read,\n"
    "followed by the byte offset where it goes wrong.\n"
    "Exit status: 0 all sound, 1 usage or unreadable file, 2 damage found.\n";

// Changes ASCII letters only and does not depend on the locale; bytes of other characters in a
// path stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The size test must come first: with a tail longer than s the subtraction would wrap round to a
// huge position.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // One kind holds for the whole run. When several kind options are given the last one counts, and
  // its place among the files does not matter, as nothing is read until all arguments are parsed.
  enum class Kind { kGuess, kPacket, kSend, kHold } kind = Kind::kGuess;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << melka::VersionLine("pktlist") << "\n" << melka::TitleLine() << "\n";
      return 0;
    } else if (a == "--packet") {
      kind = Kind::kPacket;
    } else if (a == "--send") {
      kind = Kind::kSend;
    } else if (a == "--hold") {
      kind = Kind::kHold;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "pktlist: unknown option " << a << "\n" << kUsage;
      return 1;
    } else {
      // A lone "-" also lands here and is taken as a file name, since an option needs at least one
      // character after the dash.
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::cerr << "pktlist: no file given\n" << kUsage;
    return 1;
  }
  // A directory stands for every file there that waits for the host, in the
  // order the host takes them.
  std::vector<std::string> named;
  for (const std::string& f : files) {
    std::error_code ec;
    if (!std::filesystem::is_directory(f, ec)) {
      // A path that does not exist is no directory either, so it is kept here and reported as
      // unreadable in the reading loop.
      named.push_back(f);
      continue;
    }
    std::vector<std::string> waiting;
    for (const auto& e : std::filesystem::directory_iterator(f, ec)) {
      const std::string name = e.path().filename().string();
      // Other files in the directory are left out without a word; subdirectories are not entered.
      if (e.is_regular_file(ec) && (melka::HandOverNumber(name) >= 0 || Upper(name) == melka::kPacketFileName))
        waiting.push_back(name);
    }
    // The iterator gives names in no set order, so they are sorted by byte value: P398-000002.NET
    // comes before P398-000010.NET thanks to the leading zeros, and both come before P398.NET
    // because '-' sorts before '.'.
    std::sort(waiting.begin(), waiting.end());
    // An empty directory is not an error and leaves the exit status alone.
    if (waiting.empty()) std::cout << "nothing waits for the host in " << f << "\n";
    for (const std::string& name : waiting) named.push_back((std::filesystem::path(f) / name).string());
    if (kind == Kind::kGuess) kind = Kind::kPacket;
  }
  files = named;
  int status = 0;
  for (const std::string& f : files) {
    std::vector<uint8_t> data;
    if (!melka::tools::ReadWholeFile(f, data)) {
      std::cerr << "pktlist: cannot read " << f << ": " << std::strerror(errno) << "\n";
      // An unreadable file sets 1 even after damage has set 2, and the damage branch below writes
      // only over 0, so 1 wins in either order. The remaining files are still listed.
      status = 1;
      continue;
    }
    if (files.size() > 1) std::cout << "== " << f << "\n";
    Kind k = kind;
    if (k == Kind::kGuess) {
      // Upper case makes the test accept "melkatmp.snd" as well. Any name that ends in neither
      // .SND nor .REC is read as a packet.
      const std::string u = Upper(f);
      k = EndsWith(u, ".SND") ? Kind::kSend : EndsWith(u, ".REC") ? Kind::kHold : Kind::kPacket;
    }
    const bool ok = k == Kind::kSend   ? melka::tools::ListSendList(data, std::cout)
                    : k == Kind::kHold ? melka::tools::ListHoldList(data, std::cout)
                                       : melka::tools::ListPacket(data, std::cout);
    if (!ok && status == 0) status = 2;
  }
  return status;
}
