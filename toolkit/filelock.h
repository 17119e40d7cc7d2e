// Advisory whole-file locks (flock) that order the system's own programs
// around each read-modify-write of a list file and each append to a packet
// file. Programs of the host that do not lock are not affected. The lock is
// taken on a descriptor of its own, so it is independent of the file layer's
// handles (a flock lock belongs to its open file description: closing a file
// layer handle of the same file does not release it); the locked file is
// created when missing (every file that is locked is one the caller is about
// to create or change anyway).
//
// Who locks what, in PacketDir:
//   "MELKATMP.REC" (hold list)  the receiver, for its whole run: it keeps the
//                               list open and its scan positions must stay
//                               valid, so two runs on one packet directory
//                               take turns.
//   "MELKATMP.SND" (send list)  the receiver's receipt handling, from its
//                               open of the list to its close; the sender,
//                               from before it appends its SendRecord to the
//                               end of the send (so that cutting a failed
//                               send back removes nothing but its own).
//   "MELKAOUT.LCK" (outbox)     every batch of messages for the host
//                               (store/handover.h) while it is written and
//                               renamed into place; the sender from its
//                               journal to its commit or undo.
// One order everywhere: hold list, then send list, then outbox; a lock
// is never taken while one later in this order is held, so no two of the
// system's programs wait for each other.
//
// No lock waits for a lock that this process already holds (it would wait
// for ever): every lock held is noted by the file it is on (device and
// inode), the ones FileLock takes and the ones a rewrite carries over
// (toolkit/fileio.h FREPLACE), and a FileLock asked for one of them raises
// an internal fault (toolkit/internalfault.h) instead of waiting.
//
// A locked file is never deleted by the system's programs. The list files
// are rewritten whole by a rename over them (toolkit/fileio.h FREPLACE),
// which carries the holder's lock over to the new file before it gets the
// name; a program that was waiting for the lock on the old file then takes
// it again on the file that has the name now.
#pragma once

#include <string>

namespace melka {

class FileLock {
 public:
  // Blocks until the exclusive lock on the DOS-style name is held. A file
  // that cannot be opened is not locked (Held() is false); the caller goes
  // on, as it would without locking. A file this process holds a lock on
  // already raises an internal fault.
  explicit FileLock(const std::string& dosName);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether this process holds a lock on the file the DOS-style name leads
// to now (a FileLock on it would raise the internal fault), in held; false
// when that cannot be told (the look-up failed; a name that leads nowhere
// is held by nobody).
bool HoldsLockOn(const std::string& dosName, bool& held);

// A lock taken on the descriptor fd outside FileLock, noted until
// LockGone(fd) (called when the descriptor is closed; nothing for one that
// holds no lock noted).
void LockTaken(int fd);
void LockGone(int fd);

}  // namespace melka
