// The configuration record: the 256 bytes of "MELKA.CFG" in the current
// directory, loaded once by each program (LoadConfig) and written only by
// the configuration program (SaveConfig).
//
//   offset width field            type
//        0    40 NetDataDir       path field
//       40     2 Reserved1        bytes, kept as read
//       42    40 HoldDir          path field
//       82    40 SysopUploadDir   path field
//      122    40 SharewareDir     path field
//      162    92 Reserved2        bytes, kept as read
//      254     2 SelfSendAllowed  int16, little-endian
//
// A path field is 40 bytes, left-aligned, blank-padded, no terminator; it is
// read without trailing blanks and joined to file names by concatenation. A
// field whose first byte is 0 was never configured.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bytes.h"

namespace melka {

constexpr const char* kConfigFileName = "MELKA.CFG";

struct ConfigRecord : Record<256> {
  static constexpr size_t kPathWidth = 40;
  static constexpr size_t kNetDataDir = 0;
  static constexpr size_t kReserved1 = 40;
  static constexpr size_t kHoldDir = 42;
  static constexpr size_t kSysopUploadDir = 82;
  static constexpr size_t kSharewareDir = 122;
  static constexpr size_t kReserved2 = 162;
  static constexpr size_t kSelfSendAllowed = 254;

  std::string Path(size_t field) const { return Text(field, kPathWidth); }
  void SetPath(size_t field, const std::string& path) { SetText(field, kPathWidth, path); }
  std::string NetDataDir() const { return Path(kNetDataDir); }
  std::string HoldDir() const { return Path(kHoldDir); }
  std::string SysopUploadDir() const { return Path(kSysopUploadDir); }
  std::string SharewareDir() const { return Path(kSharewareDir); }
  int16_t SelfSendAllowed() const { return I16(kSelfSendAllowed); }
};

// The program's one record, all zero until LoadConfig fills it.
extern ConfigRecord Config;

// The message shown after "MELKA.CFG" when the file is not 256 bytes long.
constexpr const char* kConfigCorrupted = " CONFIGURATION CORRUPTED OR NOT FOUND!!!--Please Configure Now!";

// Clears Config, opens "MELKA.CFG" with the program's open mode (created
// empty when missing) and reads it when it is exactly 256 bytes long: true.
// Otherwise the record stays zero, the message is centred on row 3 in ColourTable(14) with the
// bell, and standard error gets the file's full path and what is wrong with
// it (ConfigFileProblem, after the program's name): false. A file of 256
// bytes whose read fails leaves the record zero too, with "MELKA.CFG Could
// Not Be Read: " and the reason: false, and ConfigReadFailed() tells it.
bool LoadConfig(int16_t openMode);
// Whether the last LoadConfig failed because "MELKA.CFG", 256 bytes long,
// could not be read (an I/O error): a failure to retry, not an invalid file.
bool ConfigReadFailed();

// What is wrong with "MELKA.CFG" in the current directory, named with its
// full path ("/bbs/melka/MELKA.CFG is missing", "... is 12 bytes long; a
// valid one is 256"); empty when it is a regular file of 256 bytes.
std::string ConfigFileProblem();

// Writes all 256 bytes of Config to "MELKA.CFG" (a longer file is cut).
// False when the file could not be opened or written.
bool SaveConfig();

}  // namespace melka
