#include "config/melkacfg.h"

#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <vector>

#include "formats/configrecord.h"
#include "send/send.h"
#include "store/sendjournal.h"
#include "toolkit/checkedio.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/keyboard.h"
#include "toolkit/product.h"
#include "toolkit/program.h"
#include "toolkit/screen.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// The four path fields in the order in which they are edited.
struct PathField {
  size_t offset;
  int16_t row;
  const char* label;  // 31 characters: every field starts in column 33
  const char* defaultPath;
  bool makeDir;       // the directory is created once the path is stored
};

constexpr PathField kPathFields[] = {
    {ConfigRecord::kNetDataDir, 5, "Path To Network Data Directory:", "DATA\\", false},
    {ConfigRecord::kSysopUploadDir, 7, "Path To Sysop Upload Directory:", "DLOADS\\SYSOP\\", false},
    {ConfigRecord::kHoldDir, 9, "Path To Network Hold Directory:", "MELKHOLD\\", true},
    {ConfigRecord::kSharewareDir, 10, "Path TRAVO Shareware Directory:", "DLOADS\\TRAVO\\", true},
};

// A 40-character path without its final "\" cannot be stored with it; it is
// refused and offered again rather than stored cut.
constexpr const char* kPathTooLong = "A Path Of 40 Characters Must End In \\ -- Please Shorten It!!!";
constexpr int16_t kPathTooLongRow = 2;

constexpr const char* kSaveFailed = "Could Not Write MELKA.CFG -- Configuration NOT Saved!!!  Press Any Key";
constexpr int16_t kSaveFailedRow = 12;

constexpr int16_t kUncreatedRow = 12;

void ShowError(const std::string& text, int16_t row) {
  PRINTCTR(text, row, ColourTable[14]);
  Bell();
}

void ExitSequence() {
  KCLS(7);
  ShowCursor(true);
  CursorShape(6, 7);
}

// One pass over the four fields; Esc in any field ends it without writing,
// the fields stored before it staying changed in memory. The directories it
// could not create are added to `uncreated`, said on the menu that follows.
void ConfigurationScreen(std::vector<std::string>& uncreated) {
  KCLS(7);
  PRINTCTR("* MELKA Configuration Menu *", 1, ColourTable[78]);
  PRINTCTR("Enter To Accept or ESC To Quit/Abort", 3, ColourTable[10]);
  for (const PathField& field : kPathFields) {
    std::string path(reinterpret_cast<const char*>(Config.data() + field.offset), ConfigRecord::kPathWidth);
    bool refused = false;
    for (;;) {
      const int16_t key = EditPathField(path, field.row, field.label, field.defaultPath);
      EnsureTrailingBackslash(path);
      if (key == kKeyEsc) return;
      if (path.size() <= ConfigRecord::kPathWidth) break;
      ShowError(kPathTooLong, kPathTooLongRow);
      refused = true;
      path.resize(ConfigRecord::kPathWidth);  // as typed, without the "\"
    }
    if (refused) PRINTEOL("", kPathTooLongRow, 1, 7);
    Config.SetPath(field.offset, path);
    if (field.makeDir) {
      // The directory is made with its missing parents (the default
      // DLOADS\TRAVO\ on a first run, before any DLOADS), and the entry of
      // each of its levels is forced into the directory that holds it, made
      // now or by a pass killed before it could force them, so that the
      // directory outlasts a power cut. An existing directory is not an
      // error; one that cannot be made is said on the menu.
      const std::string dir = Trimmed(path);
      std::string why;
      int16_t error = 0;
      if (!MakeDirectories(dir, &error)) {
        why = error != 0 ? ErrorInWords(error) : "not a directory";
      } else {
        for (size_t i = 1; i < dir.size() && why.empty(); ++i) {
          if ((dir[i] != '\\' && dir[i] != '/') || dir[i - 1] == ':') continue;
          std::string name = dir.substr(0, i);
          std::string parent;
          FILEPATH(name, parent);
          errno = 0;
          if (!SyncDirectory(parent)) why = ErrnoInWords(errno != 0 ? errno : EIO);
        }
      }
      if (!why.empty()) {
        const std::string text = "Could Not Create Directory " + dir + ": " + why;
        uncreated.push_back(text);
        SayOnStandardError(std::string(ProgramName()) + ": " + text);
      }
    }
  }
  if (!SaveConfig()) {
    ShowError(kSaveFailed, kSaveFailedRow);
    int16_t key = 0;
    ANYKEY(key);
  }
}

}  // namespace

void EnsureTrailingBackslash(std::string& path) {
  if (path.empty() || path.back() != '\\') path += '\\';
}

int16_t EditPathField(std::string& path, int16_t row, const std::string& label, const std::string& defaultPath) {
  SETCURS(row, 1);
  path.resize(ConfigRecord::kPathWidth, ' ');
  if (FIRSTASC(path) == 0) {
    path.assign(ConfigRecord::kPathWidth, ' ');
    path.replace(0, defaultPath.size(), defaultPath);
  }
  return PROMPT(label, 15, path, 112, 0);
}

int MelkacfgMain(const std::string& commandLine) {
  // What the menu says once under its choices: the directories the last
  // configuration could not create, the sends the start undid.
  std::vector<std::string> uncreated;
  CLRINIT();
  KCLS(7);
  if (!LoadConfig(2)) {
    int16_t key = 0;
    ANYKEY(key);
  } else if (TRIMLEN(commandLine) > 0) {
    ExitSequence();
    return 0;
  } else {
    RecoverNetworkSends(Config.NetDataDir());  // sends stopped half-way on the networks it knows are undone
    ReportStoppedSends("MELKACFG", [&uncreated](const std::string& text) { uncreated.push_back(FitRow(text, 1)); });
  }
  for (;;) {
    KCLS(7);
    PRINTCTR(TitleLine(), 1, ColourTable[31]);
    PRINTCTR("[C]  Configure MELKA System!!!  ", 7, ColourTable[12]);
    PRINTCTR("[Q or ESC] Quit To DOS", 10, ColourTable[10]);
    for (size_t i = 0; i < uncreated.size() && i < 2; ++i)
      PRINTCTR(uncreated[i], static_cast<int16_t>(kUncreatedRow + i), ColourTable[14]);
    if (!uncreated.empty()) Bell();
    uncreated.clear();
    SETCURS(15, 1);
    int16_t key = KEY1PRPT("Enter Choice: ", 7, "CcQq\x1b", "");
    if (key >= 97 && key <= 122) key -= 32;
    if (key == kKeyEsc || key == 'Q') break;
    if (key == 'C') ConfigurationScreen(uncreated);
  }
  ExitSequence();
  return 0;
}

}  // namespace melka
