// Handing messages to the host. The host's pick-up takes every file of the
// packet directory whose name matches p*.net (any case): it locks it, reads
// it to its end, unlocks and closes it, and only then removes it, so a
// message appended to such a file after its read is lost with it. This
// system therefore never appends to a file the pick-up may take: every batch
// of messages (the blocks of a send, a request, a poll, an ask, a run's
// receipts and notices) is written into a private file of its own, forced to
// the disk, and then renamed, never over a name that exists, to a fresh
// "P398-NNNNNN.NET" (six digits, one past the highest waiting; on a name
// that exists, the next). The host sees a batch whole or not at all.
//
// The private file has two names in PacketDir, neither matched by the pick-up:
//   "MELKAOUT.TMP"  being written: partial, never trusted;
//   "MELKAOUT.RDY"  whole and forced: its data were forced (fdatasync)
//                   before the rename from "MELKAOUT.TMP", so the name alone
//                   says it is whole; it only waits for its rename into place.
// Both hold nothing but whole messages (no header, no trailer), as the host
// reads them. What a batch commits (a send's record, a run's answers) is on
// the disk before the batch becomes "MELKAOUT.RDY": from then on it is sent.
// At every start (SettleHandOverLocked) a "MELKAOUT.RDY" is renamed into place
// (rolled forward; a send journal beside it is the journal of a send that
// was committed, and goes first), and a "MELKAOUT.TMP" is removed; the send
// journal beside one (store/sendjournal.h) then takes back what it would
// have committed.
//
// All of this happens under the outbox lock: "MELKAOUT.LCK" in PacketDir
// (toolkit/filelock.h), the lock a send holds from its journal to its commit
// and every other writer for its batch. One batch is written at a time.
//
// A "P398.NET" left by an earlier version of this system is never written
// to again (the host takes it as before); it still counts among the files
// that wait for the host (WaitingFiles).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/fileio.h"
#include "toolkit/filestatus.h"

namespace melka {

constexpr const char* kOutboxLockName = "MELKAOUT.LCK";
constexpr const char* kHandOverWritingName = "MELKAOUT.TMP";
constexpr const char* kHandOverReadyName = "MELKAOUT.RDY";
constexpr int kHandOverDigits = 6;

// "P398-000042.NET" for 42.
std::string HandOverName(int32_t number);
// The number of a name of that form in any case; -1 for any other name.
int32_t HandOverNumber(const std::string& name);

// The files of dir that wait for the host, as DOS-style names (dir + the
// name as found), in the order the host takes them (by name): every
// "P398-NNNNNN.NET" and an old "P398.NET", in any case. readable, when
// given, is false when the directory is there but could not be read.
std::vector<std::string> WaitingFiles(const std::string& dir, bool* readable = nullptr);

// Whether dir holds a private file left by a writer that stopped.
bool HandOverLeft(const std::string& dir);

// Settles what a stopped writer left (see above). The caller holds the
// outbox lock. Success when no private file is left; a failure when a step
// failed: then nothing more may be written for the host.
FileStatus SettleHandOverLocked(const std::string& dir);

// One batch being written: made empty under the name "MELKAOUT.TMP" (a left
// private file is settled first). The caller holds the outbox lock for the
// object's whole life. A batch that is not sealed is removed when the
// object goes, with everything written into it.
class HandOver {
 public:
  explicit HandOver(const std::string& dir);
  ~HandOver();
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // The file layer handle of the private file (mode 2, at its start); 0 when
  // it could not be made (Failure() says why).
  int16_t handle() const { return handle_; }
  const FileStatus& Failure() const { return failure_; }

  // Forces the data to the disk and makes the batch whole ("MELKAOUT.RDY").
  // From here on the batch is sent: by Pass(), or at the next start. A
  // failure: the batch stays partial and goes with the object.
  FileStatus Seal();
  // Renames the sealed batch to a fresh "P398-NNNNNN.NET" and forces the
  // directory. A failure: the next start hands it over.
  FileStatus Pass();

 private:
  std::string dir_;
  int16_t handle_ = 0;
  FileStatus failure_;
  bool sealed_ = false;
};

// Writes bytes (whole messages) as one batch: private file, forced, renamed
// into place. The caller holds the outbox lock. A failure when the batch was
// not sealed (nothing goes to the host); success also when it was sealed but
// not yet renamed (the next start hands it over), with passed false then.
// beforeSeal, when given, is called with the identity of the batch's file
// once its bytes are written and before it is sealed; false from it leaves
// the batch unsealed.
FileStatus HandOverBytes(const std::string& dir, const std::string& bytes, bool* passed = nullptr,
                         const std::function<bool(const FileId&)>& beforeSeal = {});

// Whether a sealed batch of that identity and size waits for the host
// ("MELKAOUT.RDY" or a "P398-NNNNNN.NET"): what a stopped writer noted of
// its batch before the seal went out. Once the host has taken it, that can
// no longer be told (false).
bool SealedBatchWaits(const std::string& dir, const FileId& id, int64_t size);

}  // namespace melka
