// Directory search and file operations: FINDFRST with the FOUND accessors
// over the toolkit's own FoundEntry, COPYF, ERASEF, RENAMEF, MAKEDIR, and the
// procedures FILEPATH, FILEINFO. Names are DOS-style (toolkit/dospath.h);
// the search matches ? and * case-blind and returns names of any length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace melka {

enum FileAttr : uint8_t {
  kAttrReadOnly = 1,
  kAttrHidden = 2,
  kAttrSystem = 4,
  kAttrVolume = 8,
  kAttrDirectory = 16,
  kAttrArchive = 32,
};

// The entry that the last FINDFRST found.
struct FoundEntry {
  uint8_t attribute = 0;
  uint16_t time = 0;  // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
  uint16_t date = 0;  // bits 9-15 year - 1980, 5-8 month, 0-4 day
  uint32_t size = 0;
  std::string name;   // no directory part
  // The full date and time, for dates the 16-bit field cannot hold.
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
extern FoundEntry Found;

void FINDFRST(const std::string& pattern, int16_t mask, int16_t& result);
void FOUNDATR(int16_t& attribute);
void FOUNDNAM(std::string& name, int16_t& count);
void FOUNDSIZ(int16_t& low, int16_t& high);
void FOUNDTIM(int16_t& hour, int16_t& minute, int16_t& second);
void FOUNDDAT(int16_t& month, int16_t& day, int16_t& year);

void COPYF(const std::string& source, const std::string& destination);
// The same copy; created tells whether it created (or emptied) the
// destination, so that a caller can remove a partial copy that it made.
void COPYF(const std::string& source, const std::string& destination, bool& created);
void ERASEF(const std::string& name, int16_t& result);
void RENAMEF(const std::string& oldName, const std::string& newName, int16_t& result);
void MAKEDIR(const std::string& path, int16_t& result);

// Makes the directory and its parents where they are missing; true when it
// is a directory afterwards. Empty is the current directory. error, when
// given, gets the result of the first MAKEDIR that failed (0: none).
bool MakeDirectories(const std::string& directory, int16_t* error = nullptr);

// Splits at the last "\" (or "/"): path becomes the name part without
// trailing blanks; directory (with its separator) is written only when found.
void FILEPATH(std::string& path, std::string& directory);
int16_t FILEINFO(std::string& name, int16_t& attribute, int32_t& date, float& time, int32_t& size);

// The names in a directory (DOS-style name; empty: the current one), "."
// and ".." left out, in the directory's order; none when it cannot be read.
std::vector<std::string> DirectoryNames(const std::string& directory);
// The same names one at a time, none kept.
void ForEachDirectoryName(const std::string& directory, const std::function<void(const std::string&)>& each);

// Gives a file the date and time of a day number and time fraction (local
// time); 0 or an error number.
int16_t SetFileDateTime(const std::string& name, int32_t date, float time);

}  // namespace melka
