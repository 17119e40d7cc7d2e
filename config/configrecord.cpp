/*
 * Moves the one in-memory configuration record, Config, to and from its file as exactly 256 raw
 * bytes.
 */
#include "config/configrecord.h"

#include "toolkit/fileio.h"
#include "toolkit/screen.h"

namespace melka {

ConfigRecord Config;

bool LoadConfig(int16_t openMode) {
  int16_t mode = openMode;
  int32_t length = 0;
  const int16_t h = OPENFILE(kConfigFileName, mode, length);
  // Opening in mode 2 creates a missing file, so that case arrives here with length 0 and is
  // refused like a file of 300 bytes; Config stays as it was.
  if (length != 256) {
    PRINTCTR(std::string(kConfigFileName) + kConfigCorrupted, 3, ColourTable[14]);
    Bell();
    FCLOSE(h);
    return false;
  }
  FREAD(h, Config.data(), 256);
  FCLOSE(h);
  return true;
}

bool SaveConfig() {
  int16_t mode = 2;
  int32_t length = 0;
  const int16_t h = OPENFILE(kConfigFileName, mode, length);
  if (h == 0) return false;
  FWRITE(h, Config.data(), 256);
  bool ok = FERROR() == 0;
  // Mode 2 writes at the start; a longer old file is cut to the 256 bytes.
  if (ok && mode == 2 && length > 256) {
    FWRITE(h, nullptr, 0);
    ok = FERROR() == 0;
  }
  FCLOSE(h);
  return ok;
}

}  // namespace melka
