#include "toolkit/fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>
#include <string>

#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/fsys.h"
#include "toolkit/strings.h"

namespace melka {

int16_t ErrorWord = 0;

namespace {

constexpr uint16_t kFirstData = 4;  // position of the first data byte
constexpr int kMaxHandle = 255;

constexpr uint32_t kWidestWindow = 2u << 20;  // FREADAHD's largest read-ahead
constexpr int kPiecesPerCall = 64;             // iovecs handed to one writev

// The buffer of one open file: a count, a position and 4096 data bytes, or
// for a mode-0 handle given a wider read-ahead (FREADAHD) that many bytes.
// position counts from the block's first byte, so area()[position -
// kFirstData] is the next byte to deliver (modes 0 and 2) or to fill (mode 1).
struct FileBuffer {
  uint32_t count = 0;
  uint32_t position = kFirstData;
  uint32_t capacity = kFileBufferData;  // data bytes the area holds
  std::unique_ptr<uint8_t[]> wide;      // the area when wider than 4096 bytes
  uint8_t data[kFileBufferData];
  uint8_t* area() { return wide ? wide.get() : data; }
};

struct Slot {
  int16_t handle = 0;  // 0: free
  int fd = -1;
  int16_t mode = 0;
  // Where the descriptor's offset is, as this layer moved it; -1 when a
  // failed call left it unknown. A seek to where it already is is left out.
  off_t systemPosition = 0;
  std::unique_ptr<FileBuffer> buffer;
};

// Moves the known offset on by the bytes a call moved it, or forgets it
// when the call failed.
void Advance(Slot& s, bool ok, size_t moved) {
  s.systemPosition = ok && s.systemPosition >= 0 ? s.systemPosition + static_cast<off_t>(moved) : -1;
}

Slot table[kHandleSlots];

Slot* FindSlot(int16_t handle) {
  if (handle <= 0 || handle > kMaxHandle) return nullptr;
  for (Slot& s : table) {
    if (s.handle == handle) return &s;
  }
  return nullptr;
}

// The smallest handle value that no slot holds.
int16_t FreeHandleValue() {
  for (int16_t h = 1; h <= kMaxHandle; ++h) {
    if (FindSlot(h) == nullptr) return h;
  }
  return 0;
}

int16_t LastError(const char* path = nullptr) { return DosErrorFromErrno(errno, path); }

// Writes all n bytes, going on after interrupted and partial writes. A write
// that the system stops short of n bytes is a full disk.
int16_t WriteAll(int fd, const uint8_t* p, size_t n) {
  FileSys& fs = CurrentFileSys();
  while (n > 0) {
    const ssize_t r = fs.Write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (r == 0) return kDiskFull;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}


ssize_t ReadSome(int fd, uint8_t* p, size_t n) {
  if (n == 0) return 0;
  ssize_t r;
  do {
    r = CurrentFileSys().Read(fd, p, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Reads until n bytes are in, the file ends or a read fails; gives how many
// came (in `got`) and 0 or the failing read's error number.
int16_t ReadFully(int fd, uint8_t* p, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r = ReadSome(fd, p + got, n - got);
    if (r < 0) return LastError();
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return 0;
}

// A zero-length write: the file ends at the current system position.
int16_t CutHere(int fd) {
  FileSys& fs = CurrentFileSys();
  const off_t here = fs.Seek(fd, 0, SEEK_CUR);
  if (here < 0) return LastError();
  if (fs.Truncate(fd, here) != 0) return LastError();
  return 0;
}

// Mode 1: writes the gathered bytes (position - 4 of them); with none it cuts
// the file at the current position. A mode-1 file is mostly written at its
// end (appended, or just created), where there is nothing to cut: the file is
// then left alone, which also spares ext4 the flush on close that it does
// for a file truncated to 0 bytes.
int16_t Flush(Slot& s) {
  const int fd = s.fd;
  const FileBuffer& b = *s.buffer;
  const size_t n = b.position - kFirstData;
  if (n > 0) {
    const int16_t err = WriteAll(fd, b.data, n);
    Advance(s, err == 0, n);
    return err;
  }
  FileSys& fs = CurrentFileSys();
  const off_t here = s.systemPosition >= 0 ? s.systemPosition : fs.Seek(fd, 0, SEEK_CUR);
  if (here < 0) return LastError();
  struct stat st;
  if (fs.Stat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == here) return 0;
  if (fs.Truncate(fd, here) != 0) return LastError();
  return 0;
}

// A mode-1 flush after which the whole data area is free again: position
// back at the first data byte, count the full 4096.
int16_t FlushForMore(Slot& s) {
  const int16_t err = Flush(s);
  if (err == 0) {
    s.buffer->position = kFirstData;
    s.buffer->count = kFileBufferData;
  }
  return err;
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = CurrentFileSys().Open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens into a free slot. A name that exists as written is opened without a
// look-up (no stat of its parts); only when that open finds nothing is the
// name looked up case-blind and opened again. A create always goes through
// the look-up, so that it never makes a second file beside one that differs
// only in case. With `length` the file's length is given as well (-1 when it
// must be measured with FLENGTH), taken from the stat that tells a directory
// from a file, so OPENFILE needs no second one. With createMissing a name
// found in no case is created where the look-up put it (exclusively, so
// that it is known to be new and empty; one made meanwhile by another
// program is opened instead).
int16_t Open(const std::string& name, int flags, int16_t mode, int32_t* length = nullptr, bool createMissing = false) {
  Slot* slot = nullptr;
  for (Slot& s : table) {
    if (s.handle == 0) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    ErrorWord = kTooManyOpenFiles;
    return 0;
  }
  FileSys& fs = CurrentFileSys();
  std::string path;
  int fd;
  bool madeEmpty = false;
  if (flags & O_CREAT) {
    path = HostPath(name);
    const int lookUp = LookUpError();
    ListingChange change(path);
    fd = OpenRetrying(path, flags);
    if (fd >= 0) change.Added();
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && lookUp != 0) errno = lookUp;
  } else {
    path = PlainPath(name);
    fd = OpenRetrying(path, flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      const int notFound = errno;
      std::string found = MissingHostPath(name);
      if (found != path) {
        path = std::move(found);
        fd = OpenRetrying(path, flags);
      } else {
        errno = notFound;
      }
      // A directory that could not be read may hold the name in another
      // case: that is a failure, not a missing file (nor one to create).
      if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && LookUpError() != 0) errno = LookUpError();
      if (fd < 0 && errno == ENOENT && createMissing) {
        ListingChange change(path);
        fd = OpenRetrying(path, flags | O_CREAT | O_EXCL);
        if (fd >= 0) {
          change.Added();
          madeEmpty = true;
        } else if (errno == EEXIST) {
          fd = OpenRetrying(path, flags);
        }
      }
    }
  }
  if (fd < 0) {
    ErrorWord = LastError(path.c_str());
    return 0;
  }
  if (length != nullptr) *length = (flags & O_TRUNC) || madeEmpty ? 0 : -1;
  // Opened for writing, a directory is refused by the system itself, and a
  // file just made is none.
  if (!madeEmpty && ((flags & O_ACCMODE) == O_RDONLY || (length != nullptr && *length < 0))) {
    struct stat st;
    const bool known = fs.Stat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      fs.Close(fd);
      ErrorWord = kAccessDenied;
      return 0;
    }
    if (length != nullptr && known && S_ISREG(st.st_mode)) *length = static_cast<int32_t>(st.st_size);
  }
  std::unique_ptr<FileBuffer> buffer(new (std::nothrow) FileBuffer);
  if (!buffer) {
    fs.Close(fd);
    ErrorWord = kNoMemory;
    return 0;
  }
  slot->handle = FreeHandleValue();
  slot->fd = fd;
  slot->mode = mode;
  slot->systemPosition = 0;
  slot->buffer = std::move(buffer);
  ErrorWord = 0;
  return slot->handle;
}

// Delivers up to count bytes through the read-ahead buffer and gives how many
// it delivered; running out of data sets -1, a failing read its number.
uint16_t ReadBuffered(int16_t handle, uint8_t* dest, uint16_t count) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return 0;
  }
  if (s->mode == 1) {
    ErrorWord = kAccessDenied;
    return 0;
  }
  FileBuffer& b = *s->buffer;
  uint16_t done = 0;
  bool ended = false;  // a read came back short: the file ends there
  while (done < count) {
    const uint16_t wanted = count - done;
    // The refills that a long read would hand on whole (every 4096-byte
    // window before the one holding its last byte) are read straight into
    // dest in one go; the last window is still read into the buffer, so the
    // read-ahead and the system position end as the refills leave them.
    const size_t whole = (wanted - 1u) / b.capacity * b.capacity;
    if (!ended && whole > b.count) {
      size_t got = 0;
      const int16_t err = ReadFully(s->fd, dest + done + b.count, whole - b.count, got);
      Advance(*s, err == 0, got);
      if (err != 0 && got == 0) {
        ErrorWord = err;
        return done;
      }
      std::memcpy(dest + done, b.area() + (b.position - kFirstData), b.count);
      ended = got < whole - b.count;
      done = static_cast<uint16_t>(done + b.count + got);
      b.count = 0;
      b.position = kFirstData;
      if (err != 0) {
        ErrorWord = err;
        return done;
      }
      continue;
    }
    if (b.count < wanted) {
      // Refill: keep the undelivered bytes at the front, read behind them.
      std::memmove(b.area(), b.area() + (b.position - kFirstData), b.count);
      b.position = kFirstData;
      const ssize_t r = ReadSome(s->fd, b.area() + b.count, b.capacity - b.count);
      Advance(*s, r >= 0, r > 0 ? static_cast<size_t>(r) : 0);
      if (r < 0) {
        ErrorWord = LastError();
        return done;
      }
      if (r == 0 && b.count == 0) {
        ErrorWord = -1;
        return done;
      }
      b.count = static_cast<uint32_t>(b.count + r);
    }
    const uint16_t take = static_cast<uint16_t>(std::min<uint32_t>(b.count, wanted));
    std::memcpy(dest + done, b.area() + (b.position - kFirstData), take);
    b.position += take;
    b.count -= take;
    done = static_cast<uint16_t>(done + take);
  }
  return done;
}

constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};

int16_t OpenExisting(const std::string& name, int16_t mode, int32_t* length) {
  if (mode < 0 || mode > 2) {
    ErrorWord = kInvalidAccess;
    return 0;
  }
  return Open(name, kAccess[mode], mode, length);
}

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC;

}  // namespace

int16_t FOPEN(const std::string& name, int16_t mode) { return OpenExisting(name, mode, nullptr); }

int16_t FCREATE(const std::string& name) { return Open(name, kCreateFlags, 1); }

int16_t FOPENC(const std::string& name, int16_t mode, int32_t& length) {
  length = 0;
  if (mode < 0 || mode > 2) {
    ErrorWord = kInvalidAccess;
    return 0;
  }
  int32_t known = -1;
  const int16_t handle = Open(name, kAccess[mode], mode, &known, true);
  if (handle != 0) length = known >= 0 ? known : FLENGTH(handle);
  return handle;
}

int16_t FOPENNL(const std::string& name, int16_t mode) {
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if (mode < 0 || mode > 2) {
    ErrorWord = kInvalidAccess;
    return 0;
  }
  const int16_t h = Open(name, kAccess[mode] | O_NOFOLLOW, mode);
  if (h == 0 && ErrorWord != kFileNotFound && ErrorWord != kPathNotFound && errno == ELOOP) ErrorWord = kAccessDenied;
  return h;
}

int16_t FCREATEX(const std::string& name) {
  const int16_t h = Open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 2);
  if (h == 0 && errno == EEXIST) ErrorWord = kAccessDenied;
  return h;
}

int16_t FSYNC(int16_t handle) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return ErrorWord;
  }
  if (s->mode == 1) {
    const int16_t err = FlushForMore(*s);
    if (err != 0) {
      ErrorWord = err;
      return err;
    }
  }
  int rc;
  do {
    rc = CurrentFileSys().Sync(s->fd);
  } while (rc < 0 && errno == EINTR);
  ErrorWord = rc < 0 ? LastError() : 0;
  return ErrorWord;
}

void FCLOSE(int16_t handle) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) return;
  // The slot is free from here on, whatever the flush and close give.
  const int fd = s->fd;
  if (s->mode == 1) Flush(*s);
  s->buffer.reset();
  s->handle = 0;
  s->fd = -1;
  s->mode = 0;
  LockGone(fd);
  CurrentFileSys().Close(fd);
}

void FREAD(int16_t handle, void* dest, uint16_t count) {
  ReadBuffered(handle, static_cast<uint8_t*>(dest), count);
}

size_t FREADBIG(int16_t handle, void* dest, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(dest);
  Slot* s = FindSlot(handle);
  if (s == nullptr || s->mode == 1 || count <= kFileBufferData) {
    return ReadBuffered(handle, p, static_cast<uint16_t>(std::min<size_t>(count, kFileBufferData)));
  }
  FileBuffer& b = *s->buffer;
  const size_t held = std::min<size_t>(b.count, count);
  std::memcpy(p, b.data + (b.position - kFirstData), held);
  b.position = static_cast<uint16_t>(b.position + held);
  b.count = static_cast<uint16_t>(b.count - held);
  size_t got = 0;
  const int16_t err = ReadFully(s->fd, p + held, count - held, got);
  Advance(*s, err == 0, got);
  if (err != 0) {
    ErrorWord = err;
  } else if (held + got < count) {
    ErrorWord = -1;
  }
  return held + got;
}

void FREADINT(int16_t handle, int16_t& value) {
  uint8_t b[2] = {0, 0};
  const uint16_t n = ReadBuffered(handle, b, 2);
  if (n > 0) value = static_cast<int16_t>(b[0] | (b[1] << 8));
}

void FWRITE(int16_t handle, const void* src, uint16_t count) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(src);
  if (s->mode == 0) {
    ErrorWord = kAccessDenied;
    return;
  }
  if (s->mode == 2) {
    if (count == 0) {
      ErrorWord = CutHere(s->fd);
    } else {
      ErrorWord = WriteAll(s->fd, p, count);
      Advance(*s, ErrorWord == 0, count);
    }
    return;
  }
  FileBuffer& b = *s->buffer;
  if (count > b.count) {
    const int16_t err = FlushForMore(*s);
    if (err != 0) {
      ErrorWord = err;
      return;
    }
    if (count >= kFileBufferData) {
      ErrorWord = WriteAll(s->fd, p, count);
      Advance(*s, ErrorWord == 0, count);
      return;
    }
  }
  std::memcpy(b.data + (b.position - kFirstData), p, count);
  b.position += count;
  b.count -= count;
  ErrorWord = 0;
}

// The pieces go down in writev calls of up to kPiecesPerCall pieces; a call
// the system completes in part is followed by one for the rest, so only a
// call that writes nothing (or fails) ends it.
void FWRITEV(int16_t handle, int32_t offset, std::span<const FPiece> pieces) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return;
  }
  if (s->mode == 0) {
    ErrorWord = kAccessDenied;
    return;
  }
  FSEEK(handle, offset, 0);
  if (ErrorWord != 0) return;
  FileSys& fs = CurrentFileSys();
  size_t next = 0;  // the first piece not yet written whole
  size_t into = 0;  // bytes of that piece already written
  for (;;) {
    iovec iov[kPiecesPerCall];
    int n = 0;
    for (size_t j = next; j < pieces.size() && n < kPiecesPerCall; ++j) {
      const size_t skip = j == next ? into : 0;
      if (pieces[j].size > skip) {
        iov[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[j].data) + skip);
        iov[n].iov_len = pieces[j].size - skip;
        ++n;
      }
    }
    if (n == 0) break;
    const ssize_t r = fs.WriteV(s->fd, iov, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ErrorWord = r == 0 ? int16_t{kDiskFull} : LastError();
      Advance(*s, r == 0, 0);
      return;
    }
    Advance(*s, true, static_cast<size_t>(r));
    for (size_t left = static_cast<size_t>(r); left > 0;) {
      const size_t rest = pieces[next].size - into;
      if (left < rest) {
        into += left;
        break;
      }
      left -= rest;
      ++next;
      into = 0;
    }
  }
  ErrorWord = 0;
}

int16_t FREADAHD(int16_t handle, uint32_t bytes) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) return ErrorWord = kInvalidHandle;
  if (s->mode != 0) return ErrorWord = kAccessDenied;
  FileBuffer& b = *s->buffer;
  const uint32_t wanted = (std::min(bytes, kWidestWindow) + kFileBufferData - 1) / kFileBufferData * kFileBufferData;
  if (wanted > b.capacity) {
    std::unique_ptr<uint8_t[]> wide(new (std::nothrow) uint8_t[wanted]);
    if (!wide) return ErrorWord = kNoMemory;
    std::memcpy(wide.get(), b.area() + (b.position - kFirstData), b.count);
    b.wide = std::move(wide);
    b.position = kFirstData;
    b.capacity = wanted;
  }
  return ErrorWord = 0;
}

void FWRITBYT(int16_t handle, uint8_t value) { FWRITE(handle, &value, 1); }

void FWRITINT(int16_t handle, int16_t value) {
  const auto u = static_cast<uint16_t>(value);
  const uint8_t b[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
  FWRITE(handle, b, 2);
}

void FWRITLNG(int16_t handle, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  FWRITE(handle, b, 4);
}

void FWRITDBL(int16_t handle, double value) {
  uint64_t u;
  std::memcpy(&u, &value, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  FWRITE(handle, b, 8);
}

void FWRITEOL(int16_t handle) {
  static constexpr uint8_t kEol[2] = {13, 10};
  FWRITE(handle, kEol, 2);
}

void FWRITSTR(int16_t handle, const std::string& text) {
  if (text.empty()) {
    // No bytes to write: never the zero-length write that would cut a
    // mode-2 file.
    const Slot* s = FindSlot(handle);
    ErrorWord = s == nullptr ? kInvalidHandle : s->mode == 0 ? kAccessDenied : 0;
    return;
  }
  // Texts longer than one write can carry go in pieces.
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(text.size() - at, 0xFFFF);
    FWRITE(handle, text.data() + at, static_cast<uint16_t>(n));
    at += n;
  } while (at < text.size() && ErrorWord == 0);
}

void FSEEK(int16_t handle, int32_t position, int16_t method) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return;
  }
  const int how = method & 0xFF;
  if (how > 2) {
    ErrorWord = kInvalidFunction;
    return;
  }
  FileBuffer& b = *s->buffer;
  off_t target = position;
  // A read-only handle moved forward inside what it has read ahead (passing
  // over a message) just moves on in its buffer: no call, no refill. One
  // given a wide read-ahead (FREADAHD: a packet, which this process never
  // writes) also moves back so over the bytes it delivered since its last
  // refill (a look ahead at a message, then back to read it).
  if (s->mode == 0 && how != 2 && s->systemPosition >= 0) {
    const off_t delivered = s->systemPosition - static_cast<off_t>(b.count);
    // The first byte it may move back to: the area's first with a read-ahead.
    const off_t kept = b.wide ? delivered - static_cast<off_t>(b.position - kFirstData) : delivered;
    const off_t to = how == 0 ? target : delivered + target;
    if (to >= kept && to <= s->systemPosition) {
      b.position = static_cast<uint32_t>(static_cast<off_t>(b.position) + (to - delivered));
      b.count = static_cast<uint32_t>(s->systemPosition - to);
      ErrorWord = 0;
      return;
    }
  }
  if (s->mode == 1) {
    if (b.position > kFirstData) {
      const int16_t err = FlushForMore(*s);
      if (err != 0) {
        ErrorWord = err;
        return;
      }
    }
  } else {
    if (how == 1) target -= b.count;  // from the point the caller has read up to
    b.count = 0;
    b.position = kFirstData;
  }
  if (how == 0 && s->systemPosition >= 0 && target == s->systemPosition) {
    ErrorWord = 0;  // the descriptor is there already
    return;
  }
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  const off_t reached = CurrentFileSys().Seek(s->fd, target, kWhence[how]);
  s->systemPosition = reached;
  ErrorWord = reached < 0 ? LastError() : 0;
}

bool FFILEID(int16_t handle, FileId& id) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return false;
  }
  struct stat st;
  if (CurrentFileSys().Stat(s->fd, &st) != 0) {
    ErrorWord = LastError();
    return false;
  }
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool NamedFileId(const std::string& name, FileId& id) {
  struct stat st;
  if (CurrentFileSys().StatPath(HostPath(name).c_str(), &st) != 0) return false;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

namespace {

int64_t BornOf(const struct statx& st) {
  if ((st.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
}

}  // namespace

bool FBORN(int16_t handle, int64_t& born) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return false;
  }
  struct statx st {};
  if (CurrentFileSys().StatX(s->fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0) {
    ErrorWord = LastError();
    return false;
  }
  born = BornOf(st);
  return true;
}

bool NamedFileBorn(const std::string& name, int64_t& born) {
  struct statx st {};
  if (CurrentFileSys().StatX(AT_FDCWD, HostPath(name).c_str(), 0, STATX_BTIME, &st) != 0) return false;
  born = BornOf(st);
  return true;
}

int64_t FSIZE(int16_t handle) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return 0;
  }
  FileSys& fs = CurrentFileSys();
  // A regular file's length is its size; one call, and the position is never
  // moved. Anything else is measured by seeking to its end and back.
  struct stat st;
  if (fs.Stat(s->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ErrorWord = 0;
    return static_cast<int64_t>(st.st_size);
  }
  const off_t here = fs.Seek(s->fd, 0, SEEK_CUR);
  if (here < 0) {
    ErrorWord = LastError();
    return 0;
  }
  const off_t end = fs.Seek(s->fd, 0, SEEK_END);
  if (end < 0) {
    ErrorWord = LastError();
    return 0;
  }
  const off_t back = fs.Seek(s->fd, here, SEEK_SET);
  s->systemPosition = back;
  ErrorWord = back < 0 ? LastError() : 0;
  return static_cast<int64_t>(end);
}

int32_t FLENGTH(int16_t handle) { return static_cast<int32_t>(FSIZE(handle)); }

int16_t FERROR() { return ErrorWord; }

int16_t OPENFILE(const std::string& name, int16_t& mode, int32_t& length) {
  if (mode > 3) mode = 2;
  bool append = false;
  if (mode == 3) {
    mode = 1;
    append = true;
  }
  int32_t known = -1;
  int16_t handle = OpenExisting(name, mode, &known);
  if (FERROR() == kFileNotFound) handle = Open(name, kCreateFlags, 1, &known);
  // A failed open keeps its own error number rather than FLENGTH's 6.
  length = handle == 0 ? 0 : known >= 0 ? known : FLENGTH(handle);
  if (append && handle != 0) FSEEK(handle, length, 0);
  return handle;
}

void CLOSEFIL(int16_t handle) {
  if (handle != -1) {
    FCLOSE(handle);
    return;
  }
  for (int16_t h = 1; h <= kMaxHandle; ++h) FCLOSE(h);
}

int16_t FMODE(int16_t handle) {
  const Slot* s = FindSlot(handle);
  return s == nullptr ? int16_t{-1} : s->mode;
}

int OpenHandleCount() {
  return static_cast<int>(std::count_if(std::begin(table), std::end(table), [](const Slot& s) { return s.handle != 0; }));
}

// --- Rewriting a file whole or not at all.

namespace {

// The host path of the file a descriptor has open; empty when it has none
// (the file was deleted) or it cannot be told.
std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = CurrentFileSys().ReadLink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  std::string path(target, static_cast<size_t>(n));
  if (path.empty() || path[0] != '/' || path.ends_with(" (deleted)")) return "";
  return path;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// True when some open file description, of this process or another, holds a
// flock lock on the file at path.
bool LockedByAnyone(const std::string& path) {
  FileSys& fs = CurrentFileSys();
  const int fd = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  const bool locked = fs.Lock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  fs.Close(fd);  // releases a lock this test took
  return locked;
}

void SyncDirectoryOf(const std::string& path) {
  FileSys& fs = CurrentFileSys();
  const int fd = fs.Open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  int rc;
  do {
    rc = fs.Sync(fd);
  } while (rc < 0 && errno == EINTR);
  fs.Close(fd);
}

}  // namespace

int16_t FSIBLING(int16_t handle) {
  Slot* s = FindSlot(handle);
  if (s == nullptr) {
    ErrorWord = kInvalidHandle;
    return 0;
  }
  const std::string path = PathOfDescriptor(s->fd);
  if (path.empty()) {
    ErrorWord = kFileNotFound;
    return 0;
  }
  const std::string sibling = path + "$";
  if (HostEntryExists(sibling)) {
    ListingChange change(sibling);
    if (CurrentFileSys().Remove(sibling.c_str()) == 0) change.Removed();
  }
  const int16_t h = Open(sibling, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 2);
  if (h == 0 && errno == EEXIST) ErrorWord = kAccessDenied;
  return h;
}

void FDISCARD(int16_t sibling) {
  Slot* s = FindSlot(sibling);
  if (s == nullptr) return;
  const int16_t error = ErrorWord;
  const std::string path = PathOfDescriptor(s->fd);
  FCLOSE(sibling);
  if (!path.empty()) {
    ListingChange change(path);
    if (CurrentFileSys().Remove(path.c_str()) == 0) change.Removed();
  }
  ErrorWord = error;
}

int16_t FSCRATCH(const std::string& dir) {
  std::string path = Trimmed(dir).empty() ? std::string(".") : HostPath(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int16_t h = Open(path, O_RDWR | O_TMPFILE, 2);
  if (h != 0 || !(errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return h;
  // No unnamed files here: a name of its own, removed as soon as it is open.
  for (int attempt = 0; attempt < 100 && h == 0; ++attempt) {
    const std::string name = path + "/MELKA" + std::to_string(::getpid() % 1000) + "." + std::to_string(attempt) + "$";
    h = Open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 2);
    if (h != 0) {
      ListingChange change(name);
      if (CurrentFileSys().Remove(name.c_str()) == 0) change.Removed();
    } else if (errno != EEXIST) {
      break;
    }
  }
  return h;
}

int16_t FREPLACE(int16_t handle, int16_t sibling) {
  Slot* s = FindSlot(handle);
  Slot* n = FindSlot(sibling);
  if (s == nullptr || n == nullptr || s == n) {
    ErrorWord = kInvalidHandle;
    return ErrorWord;
  }
  const std::string path = PathOfDescriptor(s->fd);
  const std::string from = PathOfDescriptor(n->fd);
  int16_t err = path.empty() || from.empty() ? static_cast<int16_t>(kFileNotFound) : FSYNC(sibling);
  FileSys& fs = CurrentFileSys();
  if (err == 0 && LockedByAnyone(path)) {
    if (fs.Lock(n->fd, LOCK_EX | LOCK_NB) != 0) err = LastError();
    else LockTaken(n->fd);
  }
  if (err == 0) {
    ListingChange leaving(from);
    if (fs.Rename(from.c_str(), path.c_str()) == 0) {
      leaving.Removed();
    } else {
      err = LastError();
    }
  }
  if (err != 0) {
    FDISCARD(sibling);
    ErrorWord = err;
    return err;
  }
  SyncDirectoryOf(path);
  // The handle takes the new file; the old one is closed.
  LockGone(s->fd);
  fs.Close(s->fd);
  s->fd = n->fd;
  s->systemPosition = fs.Seek(s->fd, 0, SEEK_SET) == 0 ? 0 : -1;  // else the next seek goes to the system
  s->buffer->count = 0;
  s->buffer->position = kFirstData;
  n->handle = 0;
  n->fd = -1;
  n->mode = 0;
  n->buffer.reset();
  ErrorWord = 0;
  return 0;
}

}  // namespace melka
