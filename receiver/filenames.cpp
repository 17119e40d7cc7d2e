/*
 * Judges the names of received files and finds a name to store a completed one under.
 * FileNameProblem returns the reason for a refusal as text, while a reserved name is not refused:
 * FreeNames::Find asks ReservedFileName and puts a number in front of it. The only state kept is
 * the count in next_, which lasts as long as its FreeNames object.
 */
#include "receiver/filenames.h"

#include <sys/stat.h>

#include <cctype>

#include "formats/configrecord.h"
#include "store/dropsend.h"
#include "formats/netformat.h"
#include "toolkit/dirs.h"
#include "toolkit/dospath.h"

namespace melka {

std::string FileNameProblem(const std::string& name) {
  if (name.empty()) return "name is empty";
  if (name == "." || name == "..") return "name is a directory name";
  for (const char c : name) {
    // A plain char may be signed: without the cast, bytes from 128 up would compare below 32 and
    // be refused.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return "name holds a control character";
  }
  if (name.find_first_of("\\/") != std::string::npos) return "name holds a path";
  if (name.find(':') != std::string::npos) return "name holds a drive";
  return "";
}

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool ReservedFileName(const std::string& name) {
  const std::string n = Upper(name);
  return StartsWith(n, "MELKA") || (StartsWith(n, "P") && EndsWith(n, ".NET")) ||
         (StartsWith(n, "TEMP") && EndsWith(n, ".NET")) || n == "EPROGS.NET" || n == "BBSDATA" ||
         StartsWith(n, "BBSDATA.") || n == "NETWORKS.DAT" || n == Upper(kPollLogName) || n == Upper(kConfigFileName) ||
         n == Upper(kPacketFileName) || n == Upper(kSendListName) || n == Upper(kHoldListName) ||
         n == Upper(kDropJournalName);
}

std::string FreeNames::Find(const std::string& directory, const std::string& name) {
  const bool reserved = ReservedFileName(name);
  if (!reserved && !NameExists(directory + name)) return name;
  // The extension is what follows the last dot, unless the name starts with it.
  const size_t dot = name.rfind('.');
  // A name that starts with its only dot has no extension: ".TXT" becomes ".TXT-1", but "A.TXT"
  // becomes "A-1.TXT".
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : "";
  std::string key = directory + '\0' + name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A count already kept stays as it is. The return below does not advance it, so a number found
  // free is tried first again; after 9999 it stays at 10000 and no number is tried any more.
  int& next = next_.try_emplace(key, 1).first->second;
  for (; next <= 9999; ++next) {
    const std::string candidate =
        reserved ? std::to_string(next) + "-" + name : stem + "-" + std::to_string(next) + ext;
    if (!ReservedFileName(candidate) && !NameExists(directory + candidate)) return candidate;
  }
  return "";
}

}  // namespace melka
