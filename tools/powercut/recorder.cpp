// Linked into the recording copies of the programs (MELKA-powercut,
// MELKACMD-powercut, crashsend-powercut), which the power-cut test runs
// once per step: when MELKA_POWERCUT_LOG names a file, every file-system
// call of the run goes through a PowerCutFileSys that appends what it
// records under MELKA_POWERCUT_ROOT (default: the directory the program
// starts in) to that file. Without it the program runs as it always does.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include "tools/testsupport/powercut.h"

namespace {

struct Recorder {
  Recorder() {
    const char* log = ::getenv("MELKA_POWERCUT_LOG");
    if (log == nullptr || *log == '\0') return;
    const char* root = ::getenv("MELKA_POWERCUT_ROOT");
    char cwd[PATH_MAX];
    if ((root == nullptr || *root == '\0') && (root = ::getcwd(cwd, sizeof cwd)) == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(121);  // a run that records nothing would pass every state
    // Never destroyed: files are closed through it until the very end.
    melka::InstallFileSys(new melka::PowerCutFileSys(root, fd));
  }
} recorder;

}  // namespace
