#include "toolkit/dospath.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <ctime>
#include <deque>
#include <vector>
#include <string_view>
#include <unordered_map>

#include "toolkit/fsys.h"

namespace melka {

namespace {

// A listing read within this time of the directory's last change may have
// missed a change in the same tick of the file system's clock, unless the
// file system's change times are fine-grained (ChangeTimesFineGrained).
constexpr int64_t kTickNanos = 20'000'000;
// Directories kept at most; past that the cache starts afresh.
constexpr size_t kMostListings = 64;

// A directory descriptor, held while its listing is kept: the directory's
// inode cannot be given to another directory meanwhile, so a directory made
// later under the same name never passes for the one that was listed.
class HeldDir {
 public:
  HeldDir() = default;
  explicit HeldDir(int fd) : fd_(fd) {}
  HeldDir(HeldDir&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  HeldDir& operator=(HeldDir&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) CurrentFileSys().Close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~HeldDir() {
    if (fd_ >= 0) CurrentFileSys().Close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string Lowered(std::string_view s);

// The hashes of a directory's lower-cased names, as a multiset (names that
// differ only in case share one): 8 bytes a name however long it is, so
// that a directory of many files costs little memory. A sorted part and a
// few recent additions, merged when those fill up.
class NameHashes {
 public:
  static uint64_t Of(std::string_view lowered) { return std::hash<std::string_view>()(lowered); }
  void Add(uint64_t h) {
    recent_.push_back(h);
    if (recent_.size() < kMostRecent) return;
    std::sort(recent_.begin(), recent_.end());
    const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
    recent_.clear();
  }
  void Remove(uint64_t h) {
    if (auto it = std::find(recent_.begin(), recent_.end(), h); it != recent_.end()) {
      recent_.erase(it);
    } else if (auto at = std::lower_bound(sorted_.begin(), sorted_.end(), h); at != sorted_.end() && *at == h) {
      sorted_.erase(at);
    }
  }
  bool Has(uint64_t h) const {
    return std::binary_search(sorted_.begin(), sorted_.end(), h) ||
           std::find(recent_.begin(), recent_.end(), h) != recent_.end();
  }

 private:
  static constexpr size_t kMostRecent = 256;
  std::deque<uint64_t> sorted_;  // grows in blocks, never copied whole
  std::vector<uint64_t> recent_;
};

struct Listing {
  HeldDir held;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtim{};
  timespec ctim{};
  bool trusted = false;  // may serve later look-ups while its stat holds
  // The names by their hashes; a name whose hash is there is looked for in
  // the directory itself (Entry).
  NameHashes names;
};

int lookUpError = 0;  // see LookUpError()

// Notes why a directory could not be read, unless it is simply not there.
void NoteFailure(int err) {
  if (err != ENOENT && err != ENOTDIR && err != 0) lookUpError = err;
}

// The entry of the listed directory that matches the lower-cased name in
// any case, read from the directory; the smallest of several is the one
// chosen, so the choice does not depend on the directory's order. Empty when
// none does (a hash shared by another name).
std::string Entry(const Listing& l, const std::string& lowered) {
  if (!l.names.Has(NameHashes::Of(lowered))) return std::string();
  FileSys& fs = CurrentFileSys();
  const int readFd = fs.OpenAt(l.held.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  DIR* d = readFd < 0 ? nullptr : fs.OpenDirOf(readFd);
  if (d == nullptr) {
    NoteFailure(errno != 0 ? errno : EIO);
    if (readFd >= 0) fs.Close(readFd);
    return std::string();
  }
  std::string best;
  while (dirent* e = fs.ReadDir(d)) {
    const std::string_view entry(e->d_name);
    if (entry.size() == lowered.size() && Lowered(entry) == lowered && (best.empty() || entry < best)) best = entry;
  }
  fs.CloseDir(d);
  return best;
}

// The kept listings by directory (device, inode), however it was named.
struct DirKey {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirKey& o) const { return dev == o.dev && ino == o.ino; }
};
struct DirKeyHash {
  size_t operator()(const DirKey& k) const { return std::hash<uint64_t>()(static_cast<uint64_t>(k.dev) * 1000003u ^ k.ino); }
};
std::unordered_map<DirKey, Listing, DirKeyHash> listings;
uint64_t listingCount = 0;

// Whether the kernel is at least major.minor.
bool KernelAtLeast(int major, int minor) {
  struct utsname u {};
  int ma = 0, mi = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &ma, &mi) != 2) return false;
  return ma > major || (ma == major && mi >= minor);
}

// Whether every change of a directory on the file system behind fd moves
// its change time past a stat of it made before the change, even in the same
// tick of the clock: Linux from 6.13 gives ext4 and tmpfs fine-grained times
// once a stat has read them. A listing read after such a stat then holds as
// long as the directory's stat does. Known per device; false when the file
// system cannot be told.
bool ChangeTimesFineGrained(int fd, dev_t dev) {
  static std::unordered_map<dev_t, bool> known;
  if (auto it = known.find(dev); it != known.end()) return it->second;
  static const bool kernel = KernelAtLeast(6, 13);
  constexpr unsigned long kExt4 = 0xEF53, kTmpfs = 0x01021994;
  struct statfs sf {};
  if (!kernel || CurrentFileSys().StatFileSystem(fd, &sf) != 0) return false;
  const unsigned long kind = static_cast<unsigned long>(sf.f_type);
  return known[dev] = kind == kExt4 || kind == kTmpfs;
}

bool Exists(const std::string& p) {
  if (HostEntryExists(p)) return true;
  NoteFailure(errno);
  return false;
}

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int64_t Nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool StatOfDir(const std::string& dir, struct stat& st) {
  if (CurrentFileSys().StatPath(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    NoteFailure(errno);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

bool Matches(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && SameTime(l.mtim, st.st_mtim) && SameTime(l.ctim, st.st_ctim);
}

void Stamp(Listing& l, const struct stat& st) {
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtim = st.st_mtim;
  l.ctim = st.st_ctim;
}

// The listing of `dir` (st: its stat, as the caller took it), read again
// unless the kept one still holds; nullptr
// when the directory cannot be read.
const Listing* ListingOf(const std::string& dir, struct stat& st) {
  auto it = listings.find({st.st_dev, st.st_ino});
  if (it != listings.end() && it->second.trusted && Matches(it->second, st)) return &it->second;
  FileSys& fs = CurrentFileSys();
  HeldDir held(fs.OpenAt(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  const int readFd = held.fd() < 0 ? -1 : fs.Duplicate(held.fd());
  DIR* d = readFd < 0 ? nullptr : fs.OpenDirOf(readFd);
  if (d == nullptr || fs.Stat(held.fd(), &st) != 0) {
    NoteFailure(errno != 0 ? errno : EIO);
    if (d != nullptr) {
      fs.CloseDir(d);
    } else if (readFd >= 0) {
      fs.Close(readFd);
    }
    if (it != listings.end()) listings.erase(it);
    return nullptr;
  }
  ++listingCount;
  Listing fresh;
  fresh.held = std::move(held);
  Stamp(fresh, st);
  while (dirent* e = fs.ReadDir(d)) {
    std::string_view entry(e->d_name);
    fresh.names.Add(NameHashes::Of(Lowered(entry)));
  }
  fs.CloseDir(d);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t changed = std::max(Nanos(st.st_mtim), Nanos(st.st_ctim));
  fresh.trusted = Nanos(now) - changed > kTickNanos || ChangeTimesFineGrained(fresh.held.fd(), st.st_dev);
  // The directory opened is the one keyed by its own stat (another may
  // have taken the name since the first stat).
  if (it != listings.end()) listings.erase(it);
  if (listings.size() >= kMostListings) listings.clear();
  return &(listings[{st.st_dev, st.st_ino}] = std::move(fresh));
}

// The cases tried so far per directory, against what reading it would cost.
std::unordered_map<DirKey, size_t, DirKeyHash> probed;

// A name's other cases are tried one by one while, with those tried before
// in the directory, they are few against its size: a directory's size on
// ext4 and tmpfs grows by 20-30 bytes a name, and an lstat of a missing name
// costs what reading 5 (its negative entry cached) to 40 names of a listing
// does, so the cases tried stay below one for every 64-100 names. Past that
// the directory is read.
constexpr size_t kMostCases = 4096;
constexpr off_t kBytesPerCase = 2048;

// The entry of `dir` that matches `name` in some case, by trying each case
// (the smallest that exists wins); tried false when trying would cost more
// than reading the directory.
std::string ProbedCase(const std::string& dir, std::string_view name, const struct stat& st, bool& tried) {
  tried = false;
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::tolower(c) != std::toupper(c)) letters.push_back(i);
  }
  if (letters.size() >= 13) return std::string();
  const size_t cases = size_t{1} << letters.size();
  size_t& spent = probed[DirKey{st.st_dev, st.st_ino}];
  if (cases > kMostCases || static_cast<off_t>(spent + cases) * kBytesPerCase > st.st_size) return std::string();
  spent += cases;
  tried = true;
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  std::string variant(name), best;
  for (size_t mask = 0; mask < (size_t{1} << letters.size()); ++mask) {
    for (size_t b = 0; b < letters.size(); ++b) {
      const unsigned char c = static_cast<unsigned char>(name[letters[b]]);
      variant[letters[b]] = static_cast<char>((mask >> b) & 1 ? std::toupper(c) : std::tolower(c));
    }
    if (!best.empty() && variant >= best) continue;
    struct stat found;
    if (CurrentFileSys().LinkStat((base + variant).c_str(), &found) == 0) {
      best = variant;
    } else {
      NoteFailure(errno);
    }
  }
  return best;
}

// The entry of `dir` that matches `name` in any case (empty when none
// does); false when the directory cannot be read. Several entries that
// differ only in case: the smallest name wins.
bool CaseOf(const std::string& dir, std::string_view name, std::string& found) {
  found.clear();
  struct stat st;
  if (!StatOfDir(dir, st)) return false;
  if (const auto it = listings.find({st.st_dev, st.st_ino});
      it == listings.end() || !it->second.trusted || !Matches(it->second, st)) {
    bool tried = false;
    found = ProbedCase(dir, name, st, tried);
    if (tried) return true;
  }
  const Listing* l = ListingOf(dir, st);
  if (l == nullptr) return false;
  found = Entry(*l, Lowered(name));
  return true;
}

std::string FindIgnoringCase(const std::string& dir, std::string_view name) {
  std::string found;
  CaseOf(dir, name, found);
  return found;
}

// The name with "/" for "\\", without its drive letter.
std::string Separated(const std::string& dosName) {
  std::string name = dosName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
  return name;
}

// Joins the parts of a separated name as HostPath does: empty parts dropped,
// each part that exists in no case as written looked up (with lookUp).
std::string Joined(const std::string& name, bool lookUp) {
  if (name.empty()) return name;

  std::string out;
  size_t pos = 0;
  if (name[0] == '/') {
    out = "/";
    pos = 1;
  }
  // Once a part exists in no case, nothing below it can exist.
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    const bool last = slash == std::string::npos;
    if (last) slash = name.size();
    std::string_view part(name.data() + pos, slash - pos);
    if (!part.empty()) {
      std::string candidate = out + std::string(part);
      if (lookUp && part != "." && part != ".." && !Exists(candidate)) {
        std::string found = FindIgnoringCase(out, part);
        if (found.empty()) {
          lookUp = false;
        } else {
          candidate = out + found;
        }
      }
      out = candidate;
    }
    if (last) break;
    if (out.empty() || out.back() != '/') out += '/';
    pos = slash + 1;
  }
  return out;
}

}  // namespace

std::string PlainPath(const std::string& dosName) { return Joined(Separated(dosName), false); }

// A name that exists as written is the common case: one lstat of the whole
// name settles it. A name whose directory exists as written needs only its
// last part looked up; anything else is looked up part by part.
std::string HostPath(const std::string& dosName) {
  lookUpError = 0;
  const std::string plain = PlainPath(dosName);
  if (plain.empty() || Exists(plain)) return plain;
  return MissingHostPath(dosName);
}

std::string WholeHostPath(const std::string& dosName) {
  std::string path = HostPath(dosName);
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (CurrentFileSys().CurrentDir(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool SameEntryPath(const std::string& hostPath, std::string& key) {
  std::filesystem::path head(hostPath), tail;
  char resolved[PATH_MAX];
  while (!head.empty()) {
    if (CurrentFileSys().RealPath(head.c_str(), resolved) != nullptr) {
      const std::filesystem::path whole = tail.empty() ? std::filesystem::path(resolved) : resolved / tail;
      key = whole.lexically_normal().string();
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (!head.has_relative_path()) break;  // "/" itself cannot be resolved
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
  key = std::filesystem::path(hostPath).lexically_normal().string();
  return true;
}

bool DirectoryKey(const std::string& dosDir, std::string& key) {
  std::string host = HostPath(dosDir.empty() ? "." : dosDir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return SameEntryPath(host, key);
}

std::string MissingHostPath(const std::string& dosName) {
  lookUpError = 0;
  const std::string name = Separated(dosName);
  const std::string plain = Joined(name, false);
  const size_t slash = plain.rfind('/');
  const std::string last = plain.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    const std::string dir = slash == std::string::npos ? std::string() : plain.substr(0, slash + 1);
    if (std::string found; CaseOf(dir, last, found)) return found.empty() ? plain : dir + found;
  }
  return Joined(name, true);
}

size_t LastSeparator(const std::string& path, size_t limit) {
  if (limit > path.size()) limit = path.size();
  for (size_t i = limit; i > 0; --i) {
    if (path[i - 1] == '\\' || path[i - 1] == '/') return i;
  }
  return 0;
}

ListingChange::ListingChange(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  dir_ = slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
  name_ = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  struct stat st;
  if (listings.empty() || !StatOfDir(dir_, st)) return;
  auto it = listings.find({st.st_dev, st.st_ino});
  if (it == listings.end()) return;
  if (name_.empty() || name_ == "." || name_ == ".." || !Matches(it->second, st)) {
    listings.erase(it);
    return;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  valid_ = true;
}

void ListingChange::Added() { Apply(true); }

void ListingChange::Removed() { Apply(false); }

// The change goes into the listing, which takes the directory's new stat:
// this process's own changes never make it read the directory again.
void ListingChange::Apply(bool added) {
  if (!valid_) return;
  valid_ = false;
  auto it = listings.find({dev_, ino_});
  if (it == listings.end()) return;
  struct stat st;
  if (!StatOfDir(dir_, st) || st.st_dev != dev_ || st.st_ino != ino_) {
    listings.erase(it);
    return;
  }
  Listing& l = it->second;
  const uint64_t key = NameHashes::Of(Lowered(name_));
  if (added) {
    l.names.Add(key);
  } else {
    l.names.Remove(key);
  }
  Stamp(l, st);
  l.trusted = true;
}

uint64_t DirectoryListingCount() { return listingCount; }

void ForgetListings() {
  listings.clear();
  probed.clear();
}

bool ListingHoldsAtOnce(const std::string& hostDir) {
  struct stat st;
  if (!StatOfDir(hostDir, st)) return false;
  HeldDir held(CurrentFileSys().OpenAt(AT_FDCWD, hostDir.empty() ? "." : hostDir.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  return held.fd() >= 0 && ChangeTimesFineGrained(held.fd(), st.st_dev);
}

int LookUpError() { return lookUpError; }

bool HostEntryExists(const std::string& hostPath) {
  struct stat st;
  return CurrentFileSys().LinkStat(hostPath.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& dosName) {
  struct stat st;
  return CurrentFileSys().StatPath(HostPath(dosName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name as written first; a missing one is looked up in any case, and
// only a match of another case is looked at again.
bool NameExists(const std::string& dosName) {
  const std::string plain = PlainPath(dosName);
  if (HostEntryExists(plain)) return true;
  const std::string found = MissingHostPath(dosName);
  return found != plain && HostEntryExists(found);
}

}  // namespace melka
