// The host's "eprogs.net" of a packet directory: the programs that the host
// runs on the messages of each appNumber, one line "PROGRAM LOW HIGH" each
// (the first line whose range holds a message's appNumber takes it). The
// host opens only this lower-case name: an "EPROGS.NET" in another case is
// never read, and every message it would name is lost. This system's line
// is the first one whose range holds 398; it is written whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace melka {

constexpr const char* kHostProgramsName = "eprogs.net";

struct HostProgramLine {
  std::string program;
  long low = 0, high = 0;
  bool parsed = false;  // false: not of the form "PROGRAM LOW HIGH"
  bool Holds(long appNumber) const { return parsed && appNumber >= low && appNumber <= high; }
};

HostProgramLine ParseHostProgramLine(const std::string& line);

// The program that the text of an eprogs.net names for appNumber; empty
// when no line holds it.
std::string HostProgramFor(const std::string& text, long appNumber);

// The text with this system's line (the first whose range holds 398) put
// in place of the old one, or added at the end when there was none; every
// other line stays as it stands, in the file's line ends. replaced says
// whether there was a line, old its text.
std::string WithOwnProgramLine(const std::string& text, const std::string& line, bool& replaced, std::string& old);

// The line this system's programs want: the wrapper's path, then "398 398".
std::string OwnProgramLine(const std::string& wrapper);

// The host path of packetDir's eprogs.net, exactly as the host names it.
std::string HostProgramsPath(const std::string& packetDir);

// Reads packetDir's eprogs.net (the lower-case name only): false with a
// reason when it is there but cannot be read; exists says whether it is.
bool ReadHostPrograms(const std::string& packetDir, bool& exists, std::string& text, std::string& error);

// Replaces packetDir's eprogs.net whole with text: written into a sibling,
// forced to the disk with the old file's mode and owner (0644 and this
// user for a new one), renamed over the name, and the directory forced. A
// failure leaves the old file as it was and no sibling; false with a reason.
bool ReplaceHostPrograms(const std::string& packetDir, const std::string& text, std::string& error);

// The entries of packetDir named eprogs.net in another case
// ("EPROGS.NET"), which the host does not read.
std::vector<std::string> OtherCaseHostPrograms(const std::string& packetDir);

}  // namespace melka
