#include "toolkit/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "toolkit/clock.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/fileio.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"

namespace melka {

FoundEntry Found;

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ? is any one character, * any run of characters (also none); letters
// match in either case.
bool Glob(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' && (*pattern == '?' || Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// DOS matching over long names: as on DOS, a pattern ending in ".*" also
// matches names without that extension, so "*.*" matches every name,
// also one without a dot, and "NAME.*" matches "NAME".
bool NameMatches(const std::string& pattern, const std::string& name) {
  if (Glob(pattern.c_str(), name.c_str())) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return Glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  }
  return false;
}

bool HasWildcards(const std::string& pattern) { return pattern.find_first_of("?*") != std::string::npos; }

// The directory part (with its separator) and the name part of a DOS name.
void SplitName(const std::string& full, std::string& directory, std::string& name) {
  const size_t p = LastSeparator(full, full.size());
  directory = full.substr(0, p);
  name = full.substr(p);
  if (directory.empty() && name.size() >= 2 && name[1] == ':') name.erase(0, 2);  // "C:NAME"
}

uint8_t AttributeOf(const std::string& name, const struct stat& st) {
  uint8_t attribute = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & 0222) == 0) attribute |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attribute |= kAttrHidden;
  return attribute;
}

// The date and time fields of a modification time in local time, with DOS's
// two-second steps. Before 1980 the date is 1 January 1980 00:00:00; after
// 2107 the 16-bit fields stop at 31 December 2107 23:59:58, while the full
// fields keep the true date so that day numbers go on.
void SetDateTime(FoundEntry& entry, time_t mtime) {
  tm local{};
  ::localtime_r(&mtime, &local);
  entry.year = local.tm_year + 1900;
  entry.month = local.tm_mon + 1;
  entry.day = local.tm_mday;
  entry.hour = local.tm_hour;
  entry.minute = local.tm_min;
  entry.second = (local.tm_sec > 59 ? 59 : local.tm_sec) / 2 * 2;
  if (entry.year < 1980) {
    entry.year = 1980;
    entry.month = entry.day = 1;
    entry.hour = entry.minute = entry.second = 0;
  }
  int y = entry.year, mo = entry.month, d = entry.day, h = entry.hour, mi = entry.minute, s = entry.second;
  if (y > 2107) {
    y = 2107, mo = 12, d = 31, h = 23, mi = 59, s = 58;
  }
  entry.date = static_cast<uint16_t>(((y - 1980) << 9) | (mo << 5) | d);
  entry.time = static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2));
}

std::string HostDirectory(const std::string& directory) {
  if (directory.empty()) return ".";
  std::string host = HostPath(directory);
  return host.empty() ? "." : host;
}

// The search proper: 0 with the chosen entry, 2 when the directory holds no
// admitted match, 3 when the directory is missing.
int16_t Search(const std::string& pattern, int16_t mask, FoundEntry& out) {
  std::string directory, namePattern;
  SplitName(pattern, directory, namePattern);
  const std::string hostDir = HostDirectory(directory);
  FileSys& fs = CurrentFileSys();
  DIR* dir = fs.OpenDir(hostDir.c_str());
  if (dir == nullptr) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return kPathNotFound;
    return DosErrorFromErrno(err, hostDir.c_str());
  }
  const bool exact = !HasWildcards(namePattern);
  std::optional<std::string> best;
  struct stat bestStat {};
  bool bestExactCase = false;
  while (dirent* e = fs.ReadDir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || namePattern.empty()) continue;
    if (!NameMatches(namePattern, name)) continue;
    struct stat st;
    if (fs.StatPath((hostDir + "/" + name).c_str(), &st) != 0) continue;
    // Only files and directories: devices, pipes and sockets are not
    // entries the programs could read as files.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    const uint8_t attribute = AttributeOf(name, st);
    if ((attribute & kAttrDirectory) && !(mask & kAttrDirectory)) continue;
    if ((attribute & kAttrHidden) && !(mask & kAttrHidden)) continue;
    // The same entry whatever the directory's order: an exact-case match of
    // a name without wildcards first, else the smallest name.
    const bool exactCase = exact && name == namePattern;
    if (!best || (exactCase && !bestExactCase) || (exactCase == bestExactCase && name < *best)) {
      best = name;
      bestStat = st;
      bestExactCase = exactCase;
    }
  }
  fs.CloseDir(dir);
  if (!best) return kFileNotFound;
  FoundEntry entry;
  entry.name = *best;
  entry.attribute = AttributeOf(*best, bestStat);
  entry.size = bestStat.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(bestStat.st_size);
  SetDateTime(entry, bestStat.st_mtime);
  out = entry;
  return 0;
}

int16_t Err(const std::string& hostPath) { return DosErrorFromErrno(errno, hostPath.c_str()); }

bool Exists(const std::string& hostPath) { return HostEntryExists(hostPath); }

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// How a copy moves bytes: inside the kernel within one file system
// (copy_file_range), inside the kernel across file systems (sendfile), or
// through a buffer of its own. A way the system refuses for this pair of
// files gives way to the next.
enum class CopyWay { kRange, kSend, kBuffer };

bool Refused(int err) { return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF; }

// Copies the n bytes at `at` of in to the same place in out. 0, or the error
// number (39 for a write the system took only in part); `more` is false when
// the source ended before n bytes.
int16_t CopyExtent(int in, int out, off_t at, off_t n, CopyWay& way, std::unique_ptr<uint8_t[]>& buffer,
                   const std::string& from, const std::string& to) {
  FileSys& fs = CurrentFileSys();
  constexpr size_t kKernelPiece = size_t{1} << 30;
  constexpr size_t kPiece = 65535;
  const off_t end = at + n;
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - at, kKernelPiece));
    if (way == CopyWay::kRange) {
      off_t inAt = at, outAt = at;
      const ssize_t r = fs.CopyRange(in, &inAt, out, &outAt, want);
      if (r > 0) {
        at += r;
        continue;
      }
      if (r == 0) return 0;  // the source is shorter than it was
      if (errno == EINTR) continue;
      if (!Refused(errno)) return Err(to);
      way = CopyWay::kSend;
    }
    if (way == CopyWay::kSend) {
      if (fs.Seek(out, at, SEEK_SET) < 0) return Err(to);
      off_t inAt = at;
      const ssize_t r = fs.SendFile(out, in, &inAt, want);
      if (r > 0) {
        at += r;
        continue;
      }
      if (r == 0) return 0;
      if (errno == EINTR) continue;
      if (!Refused(errno)) return Err(to);
      way = CopyWay::kBuffer;
    }
    if (!buffer) {
      buffer.reset(new (std::nothrow) uint8_t[kPiece]);
      if (!buffer) return kNoMemory;
    }
    if (fs.Seek(in, at, SEEK_SET) < 0) return Err(from);
    const ssize_t got = fs.Read(in, buffer.get(), std::min(want, kPiece));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(from);
    }
    if (got == 0) return 0;
    // A piece of zeros is passed over, so that a file with holes stays one
    // also where the system cannot say where its holes are.
    if (!AllZero(buffer.get(), static_cast<size_t>(got))) {
      if (fs.Seek(out, at, SEEK_SET) < 0) return Err(to);
      ssize_t put;
      do {
        put = fs.Write(out, buffer.get(), static_cast<size_t>(got));
      } while (put < 0 && errno == EINTR);
      if (put < 0) return Err(to);
      if (put < got) return kDiskFull;  // the system took only part of the piece
    }
    at += got;
  }
  return 0;
}

// Links the unnamed file behind fd in under the name `to`; an existing file
// of that name is replaced at once (through a link under a passing name and
// a rename over it). 0 or the error number.
int16_t NameCopy(int fd, const std::string& to) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  FileSys& fs = CurrentFileSys();
  const auto linkTo = [&](const std::string& name) {
    if (fs.Link(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Without the right to link a descriptor, its /proc name serves.
    if (errno != ENOENT && errno != EPERM) return false;
    return fs.Link(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  ListingChange change(to);
  if (linkTo(to)) {
    change.Added();
    return 0;
  }
  if (errno != EEXIST) return Err(to);
  const std::string passing = to + ".~" + std::to_string(::getpid());
  fs.Remove(passing.c_str());  // left by a run that was killed here
  if (!linkTo(passing)) return Err(to);
  if (fs.Rename(passing.c_str(), to.c_str()) != 0) {
    const int16_t err = Err(to);
    fs.Remove(passing.c_str());
    return err;
  }
  change.Added();
  return 0;
}

// The copy itself; `created` tells whether the destination was created (or
// replaced) by it. Only the source's data extents are copied, so holes stay
// holes (copying them out whole could fill the disk with nothing); the
// destination then gets the source's length.
void Copy(const std::string& source, const std::string& destination, bool& created) {
  created = false;
  FileSys& fs = CurrentFileSys();
  const std::string from = HostPath(source);
  int in;
  do {
    in = fs.Open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  } while (in < 0 && errno == EINTR);
  if (in < 0) {
    ErrorWord = Err(from);
    return;
  }
  struct stat st;
  const bool statFailed = fs.Stat(in, &st) != 0;
  if (statFailed || S_ISDIR(st.st_mode)) {
    ErrorWord = statFailed ? Err(from) : int16_t{kAccessDenied};
    fs.Close(in);
    return;
  }
  const std::string to = HostPath(destination);
  // The copy is made as an unnamed file in the destination's directory and
  // given the name only when it is complete, so that a kill or a failure
  // midway leaves nothing under the name. A file system without unnamed
  // files gets the copy under its name from the start.
  const size_t slash = to.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  int out;
  do {
    out = fs.Open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (out < 0 && errno == EINTR);
  const bool unnamed = out >= 0;
  if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    ListingChange change(to);
    do {
      out = fs.Open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (out < 0 && errno == EINTR);
    if (out >= 0) {
      change.Added();
      created = true;
    }
  }
  if (out < 0) {
    ErrorWord = Err(to);
    fs.Close(in);
    return;
  }
  std::unique_ptr<uint8_t[]> buffer;  // only for a copy through a buffer
  CopyWay way = CopyWay::kRange;
  int16_t outcome = 0;
  const off_t size = st.st_size;
  off_t at = 0;
  while (outcome == 0 && at < size) {
    off_t data = fs.Seek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole to the end
      if (errno != EINVAL) {
        outcome = Err(from);
        break;
      }
      data = at;  // a file system that cannot tell: all of it is data
    }
    if (data >= size) break;
    off_t hole = fs.Seek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    outcome = CopyExtent(in, out, data, hole - data, way, buffer, from, to);
    at = hole;
  }
  if (outcome == 0 && fs.Truncate(out, size) != 0) outcome = Err(to);
  if (outcome == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    fs.SetTimes(out, times);
  }
  if (outcome == 0 && unnamed) {
    outcome = NameCopy(out, to);
    created = outcome == 0;
  }
  buffer.reset();
  if (fs.Close(out) != 0 && outcome == 0) outcome = Err(to);  // a delayed write error
  fs.Close(in);
  ErrorWord = outcome;
}

}  // namespace

void ForEachDirectoryName(const std::string& directory, const std::function<void(const std::string&)>& each) {
  FileSys& fs = CurrentFileSys();
  DIR* dir = fs.OpenDir(HostDirectory(directory).c_str());
  if (dir == nullptr) return;
  while (dirent* e = fs.ReadDir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") each(name);
  }
  fs.CloseDir(dir);
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  ForEachDirectoryName(directory, [&](const std::string& name) { names.push_back(name); });
  return names;
}

void FINDFRST(const std::string& pattern, int16_t mask, int16_t& result) { result = Search(pattern, mask, Found); }

void FOUNDATR(int16_t& attribute) { attribute = Found.attribute; }

void FOUNDNAM(std::string& name, int16_t& count) {
  if (name.size() < 12) {
    count = -1;
    return;
  }
  // A long found name grows the text to hold it: names are never cut.
  if (Found.name.size() > name.size()) name.resize(Found.name.size(), ' ');
  name.replace(0, Found.name.size(), Found.name);
  count = static_cast<int16_t>(Found.name.size());
}

void FOUNDSIZ(int16_t& low, int16_t& high) {
  low = static_cast<int16_t>(Found.size & 0xFFFF);
  high = static_cast<int16_t>(Found.size >> 16);
}

// The hour, minute and second of the time field; past 2107, where the field
// stops, the entry's full time.
void FOUNDTIM(int16_t& hour, int16_t& minute, int16_t& second) {
  hour = static_cast<int16_t>(Found.hour);
  minute = static_cast<int16_t>(Found.minute);
  second = static_cast<int16_t>(Found.second);
}

// The month, day and year of the date field; past 2107, where the field
// stops, the entry's full date.
void FOUNDDAT(int16_t& month, int16_t& day, int16_t& year) {
  month = static_cast<int16_t>(Found.month);
  day = static_cast<int16_t>(Found.day);
  year = static_cast<int16_t>(Found.year);
}

void COPYF(const std::string& source, const std::string& destination) {
  bool created;
  Copy(source, destination, created);
}

void COPYF(const std::string& source, const std::string& destination, bool& created) {
  Copy(source, destination, created);
}

void ERASEF(const std::string& name, int16_t& result) {
  const std::string path = HostPath(name);
  ListingChange change(path);
  result = CurrentFileSys().Remove(path.c_str()) == 0 ? 0 : Err(path);
  if (result == 0) change.Removed();
}

// As on DOS, a rename never replaces an existing file: an existing
// destination gives 5, another drive (file system) 17.
void RENAMEF(const std::string& oldName, const std::string& newName, int16_t& result) {
  const std::string from = HostPath(oldName);
  const std::string to = HostPath(newName);
  ListingChange leaving(from);
  ListingChange arriving(to);
  const auto moved = [&] {
    leaving.Removed();
    arriving.Added();
  };
  FileSys& fs = CurrentFileSys();
  if (fs.RenameNoReplace(from.c_str(), to.c_str()) == 0) {
    result = 0;
    moved();
    return;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link refuses an
    // existing name as well. Directories cannot be linked, so they are
    // checked first and renamed.
    struct stat st;
    if (fs.LinkStat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (Exists(to)) {
        result = kAccessDenied;
        return;
      }
      result = fs.Rename(from.c_str(), to.c_str()) == 0 ? 0 : Err(Exists(from) ? to : from);
      if (result == 0) moved();
      return;
    }
    if (fs.Link(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      arriving.Added();
      if (fs.Remove(from.c_str()) == 0) leaving.Removed();
      result = 0;
      return;
    }
  }
  result = Err(Exists(from) ? to : from);
}

void MAKEDIR(const std::string& path, int16_t& result) {
  const std::string host = HostPath(path);
  ListingChange change(host);
  if (CurrentFileSys().MakeDir(host.c_str(), 0777) == 0) {
    result = 0;
    change.Added();
  } else {
    result = errno == ENOENT ? int16_t{kPathNotFound} : Err(host);
  }
}

bool MakeDirectories(const std::string& directory, int16_t* error) {
  if (error != nullptr) *error = 0;
  for (size_t i = 0; i < directory.size(); ++i) {
    if (directory[i] != '\\' && directory[i] != '/') continue;
    const std::string part = directory.substr(0, i + 1);
    if (i == 0 || part.back() == ':' || NameExists(part)) continue;
    int16_t result = 0;
    MAKEDIR(directory.substr(0, i), result);
    if (result != 0 && error != nullptr && *error == 0) *error = result;
  }
  return directory.empty() || DirectoryExists(directory);
}

void FILEPATH(std::string& path, std::string& directory) {
  const size_t n = static_cast<size_t>(TRIMLEN(path));
  const size_t p = LastSeparator(path, n);
  if (p != 0) directory = path.substr(0, p);
  path = path.substr(p, n - p);
}

int16_t FILEINFO(std::string& name, int16_t& attribute, int32_t& date, float& time, int32_t& size) {
  int16_t result;
  FINDFRST(name, attribute, result);
  if (result != 0) return result;
  std::string text(12, ' ');
  int16_t count;
  FOUNDNAM(text, count);
  name = text.substr(0, static_cast<size_t>(count));
  int16_t month, day, year;
  FOUNDDAT(month, day, year);
  date = DayNumber(year, month, day);
  int16_t hour, minute, second;
  FOUNDTIM(hour, minute, second);
  time = static_cast<float>(TimeFraction(hour, minute, second));
  int16_t low, high;
  FOUNDSIZ(low, high);
  const int64_t bytes = static_cast<int64_t>(high) * 65536 + static_cast<uint16_t>(low);
  // A file of 2 GiB or more would come out negative in the signed field; it
  // is held at the largest positive size instead.
  size = bytes < 0 || Found.size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
  attribute = Found.attribute;
  return 0;
}

int16_t SetFileDateTime(const std::string& name, int32_t date, float time) {
  int year, month, day;
  DateOfDay(date, year, month, day);
  const long seconds = std::lround(static_cast<double>(time) * 86400.0);
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = static_cast<int>(seconds / 3600);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);  // 86400 seconds rolls over to the next day
  local.tm_isdst = -1;
  const time_t when = ::mktime(&local);
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  const std::string path = HostPath(name);
  return CurrentFileSys().SetNamedTimes(path.c_str(), times, 0) == 0 ? 0 : Err(path);
}

}  // namespace melka
