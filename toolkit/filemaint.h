// File maintenance procedures over the file layer and directory helpers:
// deleting, moving a finished file, setting the length of an open file and
// cutting one fixed-size record out of an open list file.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

void DELFILE(const std::string& name);
// Rename when the first characters agree and the rename works, else copy;
// neither replaces an existing destination, and the source is never
// removed. Outcome in ErrorWord.
void MOVEFILE(const std::string& source, const std::string& destination);
void SETFILEN(int16_t handle, int32_t length);
// Removes the record at position (chunks of at most 16384 bytes); position
// comes back holding the file's new length. Whole or not at all: the file
// without the record replaces the file by a rename (toolkit/fileio.h
// FREPLACE; the handle then refers to the new file). On a failure ErrorWord
// holds its number, the file and position are unchanged.
void KILLREC(int16_t handle, int32_t& position, int16_t recordLength);

}  // namespace melka
