/*
 * Parses the program table, puts one line into its text, and reads or replaces the file that holds
 * it. An edit goes from ReadHostPrograms through WithOwnProgramLine to ReplaceHostPrograms, and
 * the caller carries the text between them. The parsing and editing functions work on strings
 * alone; the others reach the disk through CurrentFileSys(). Failures there are worded from errno,
 * so each message is built before a clean-up call can change it.
 */
#include "store/hostprograms.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "formats/netformat.h"
#include "toolkit/checkedio.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

// The packet directory as a host path with its final "/".
std::string HostDirOf(const std::string& packetDir) {
  // An empty packetDir means the current directory. The final "/" lets callers append a name
  // directly.
  std::string dir = HostPath(packetDir.empty() ? "." : packetDir);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool WriteAll(FileSys& fs, int fd, const std::string& text) {
  // A write may take fewer bytes than asked, so each round goes on from at. A write of 0 bytes
  // sets ENOSPC, because callers word their message from errno.
  for (size_t at = 0; at < text.size();) {
    const ssize_t put = fs.Write(fd, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    at += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

HostProgramLine ParseHostProgramLine(const std::string& line) {
  HostProgramLine l;
  std::istringstream words(line);
  // Reading stops at the first word that does not fit: "PROG 10" has no high, so parsed stays
  // false and Holds refuses every number. Words after the third are ignored.
  if (words >> l.program >> l.low >> l.high) l.parsed = true;
  return l;
}

std::string HostProgramFor(const std::string& text, long appNumber) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const HostProgramLine l = ParseHostProgramLine(line);
    // Order decides: with "A 1 400" above "B 398 398", 398 gives A.
    if (l.Holds(appNumber)) return l.program;
  }
  return "";
}

std::string OwnProgramLine(const std::string& wrapper) {
  return wrapper + " " + std::to_string(kAppNumber) + " " + std::to_string(kAppNumber);
}

std::string WithOwnProgramLine(const std::string& text, const std::string& line, bool& replaced, std::string& old) {
  replaced = false;
  old.clear();
  // One CR LF anywhere in the text is enough for an added line to end that way.
  const std::string end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t next = nl == std::string::npos ? text.size() : nl + 1;
    std::string body = text.substr(at, next - at);
    std::string ending;
    // Moves the line end off body character by character, inserting at the front so that "\r\n"
    // keeps its order and untouched lines come out byte for byte.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
      ending.insert(ending.begin(), body.back());
      body.pop_back();
    }
    if (!replaced && ParseHostProgramLine(body).Holds(kAppNumber)) {
      replaced = true;
      old = body;
      out += line + (ending.empty() ? end : ending);
    } else {
      out += body + ending;
    }
    at = next;
  }
  if (!replaced) {
    // A last line without a line end gets one first; otherwise the added line would run on into
    // it.
    if (!out.empty() && out.back() != '\n') out += end;
    out += line + end;
  }
  return out;
}

std::string HostProgramsPath(const std::string& packetDir) { return HostDirOf(packetDir) + kHostProgramsName; }

bool ReadHostPrograms(const std::string& packetDir, bool& exists, std::string& text, std::string& error) {
  exists = false;
  text.clear();
  const std::string path = HostProgramsPath(packetDir);
  FileSys& fs = CurrentFileSys();
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    // A missing file is a success with exists false and text empty. After a failed read exists
    // stays true and text may hold a part, so go by the return value.
    if (errno == ENOENT) return true;
    error = path + " cannot be read: " + ErrnoInWords(errno);
    return false;
  }
  exists = true;
  char piece[4096];
  for (;;) {
    const ssize_t got = fs.Read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + " cannot be read: " + ErrnoInWords(errno);
      fs.Close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  fs.Close(fd);
  return true;
}

bool ReplaceHostPrograms(const std::string& packetDir, const std::string& text, std::string& error) {
  const std::string path = HostProgramsPath(packetDir);
  // The sibling lies in the same directory, so the rename stays within one file system and swaps
  // the name in one step.
  const std::string sibling = path + "$";
  FileSys& fs = CurrentFileSys();
  struct stat old;
  const bool exists = fs.StatPath(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) {
    error = path + " cannot be read: " + ErrnoInWords(errno);
    return false;
  }
  // One left by an interrupted run goes first.
  if (fs.Remove(sibling.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove " + sibling + ": " + ErrnoInWords(errno);
    return false;
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : 0644;
  const int fd = fs.Open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + sibling + ": " + ErrnoInWords(errno);
    return false;
  }
  // Serves only while fd is open. It words errno before Close and Remove, which could change it.
  const auto fail = [&](const std::string& what) {
    error = what + ": " + ErrnoInWords(errno);
    fs.Close(fd);
    fs.Remove(sibling.c_str());
    return false;
  };
  if (!WriteAll(fs, fd, text)) return fail("cannot write " + sibling);
  // For example, mode 0664 under umask 022 is created as 0644; the comparison sees the difference
  // and sets 0664.
  struct stat made;
  if (fs.Stat(fd, &made) != 0) return fail("cannot look at " + sibling);
  // The mode as the old file had it (the umask may have taken bits off).
  if ((made.st_mode & 07777) != mode && fs.ChangeMode(fd, mode) != 0) return fail("cannot keep the mode of " + path);
  // The owner is changed only when it differs, since a change may need rights that the file's own
  // owner lacks.
  if (exists && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fs.ChangeOwner(fd, old.st_uid, old.st_gid) != 0)
    return fail("cannot keep the owner of " + path + " (run it as the file's owner or as root)");
  // The contents must be on the disk before the rename, or a power cut could leave the name on an
  // incomplete file.
  int rc;
  do {
    rc = fs.Sync(fd);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0) return fail("cannot force " + sibling + " to the disk");
  // Does not go through fail, which would close fd a second time.
  if (fs.Close(fd) != 0) {
    error = "cannot write " + sibling + ": " + ErrnoInWords(errno);
    fs.Remove(sibling.c_str());
    return false;
  }
  if (fs.Rename(sibling.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + sibling + " to " + path + ": " + ErrnoInWords(errno);
    fs.Remove(sibling.c_str());
    return false;
  }
  if (!SyncDirectory(HostDirOf(packetDir))) {
    error = "cannot force the directory of " + path + " to the disk: " + ErrnoInWords(errno == 0 ? EIO : errno);
    return false;
  }
  return true;
}

std::vector<std::string> OtherCaseHostPrograms(const std::string& packetDir) {
  std::vector<std::string> found;
  const std::string dir = HostDirOf(packetDir);
  FileSys& fs = CurrentFileSys();
  DIR* d = fs.OpenDir(dir.c_str());
  if (d == nullptr) return found;
  const std::string wanted = "EPROGS.NET";
  while (const dirent* e = fs.ReadDir(d)) {
    std::string name = e->d_name;
    // The copy is folded for the comparison, so the result carries the name as the directory
    // spells it: "Eprogs.Net" is listed, "eprogs.net" is not.
    std::string upper = name;
    UPCASE(upper);
    if (upper == wanted && name != kHostProgramsName) found.push_back(dir + name);
  }
  fs.CloseDir(d);
  return found;
}

}  // namespace melka
