#include "formats/configrecord.h"

#include <sys/stat.h>

#include <cerrno>

#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/program.h"
#include "toolkit/screen.h"

namespace melka {

ConfigRecord Config;

std::string ConfigFileProblem() {
  const std::string path = WholeHostPath(kConfigFileName);
  struct stat st;
  if (CurrentFileSys().StatPath(path.c_str(), &st) != 0)
    return path + (errno == ENOENT ? " is missing" : " cannot be read: " + ErrnoInWords(errno));
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_size != 256)
    return path + " is " + std::to_string(st.st_size) + (st.st_size == 1 ? " byte" : " bytes") +
           " long; a valid one is 256";
  return "";
}

namespace {
bool readFailed = false;
}  // namespace

bool ConfigReadFailed() { return readFailed; }

bool LoadConfig(int16_t openMode) {
  Config.Clear();
  readFailed = false;
  // Found before the open, which may create the file.
  const std::string problem = ConfigFileProblem();
  int16_t mode = openMode;
  int32_t length = 0;
  const int16_t h = OPENFILE(kConfigFileName, mode, length);
  if (length != 256) {
    SayOnStandardError(std::string(ProgramName()) + ": " +
                       (problem.empty() ? std::string(kConfigFileName) + " is " + std::to_string(length) +
                                              " bytes long; a valid one is 256"
                                        : problem));
    PRINTCTR(std::string(kConfigFileName) + kConfigCorrupted, 3, ColourTable[14]);
    Bell();
    FCLOSE(h);
    return false;
  }
  const FileStatus read = ReadExact(h, Config.data(), ConfigRecord::kSize)
                              ? FileStatus()
                              : FileStatus::Failed(FileStep::kRead, kConfigFileName);
  FCLOSE(h);
  if (!read.ok()) {
    // Never a record half read: the programs run on all of it or none.
    Config.Clear();
    readFailed = true;
    PRINTCTR(std::string(kConfigFileName) + " Could Not Be Read: " + read.Words(), 3, ColourTable[14]);
    Bell();
    return false;
  }
  return true;
}

bool SaveConfig() {
  int16_t mode = 2;
  int32_t length = 0;
  const int16_t h = OPENFILE(kConfigFileName, mode, length);
  if (h == 0) return false;
  FileStatus status = WriteHere(h, kConfigFileName, Config.data(), ConfigRecord::kSize);
  // A file created just now gathers the record in its buffer: the seek
  // flushes it here, where a failure is still seen (the close reports
  // nothing). On a file opened for reading and writing it moves nowhere.
  if (status.ok()) status = SeekIn(h, kConfigFileName, 0, 1);
  // Mode 2 wrote over the start of an old file; cut what lies behind.
  if (status.ok() && length > static_cast<int32_t>(ConfigRecord::kSize))
    status = WriteHere(h, kConfigFileName, Config.data(), 0);
  FCLOSE(h);
  return status.ok();
}

}  // namespace melka
