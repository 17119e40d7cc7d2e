// One transfer as the block message being handled sees it, shared by the
// steps of reassembly (receiver/reassembly.cpp takes the message in,
// receiver/blockrun.h writes its blocks, receiver/completion.h completes its
// file), and the small helpers they share.
#pragma once

#include <cstdint>
#include <string>

#include "store/arrivals.h"
#include "formats/netformat.h"
#include "receiver/receiverstate.h"
#include "toolkit/doserror.h"
#include "toolkit/fileio.h"
#include "toolkit/filestatus.h"

namespace melka {

inline std::string FileNameOf(const FileEntry& e) { return e.Text(FileEntry::kFileName, FileEntry::kFileNameWidth); }

// One transfer as the block being handled sees it.
struct Transfer {
  double id = 0;         // the NetFileHeader's transferId
  int16_t keySystem = 0;  // the sending system its hold-side files are named by; 0: none (an older run's)
  std::string name;      // the plain file name
  std::string holdFile;  // where its blocks are gathered
  Arrivals arrivals;
  bool tracked = false;  // arrivals known (false only for a hold record of an older run without them)
  bool found = false;    // it has a hold record, at slotPos
  bool oneBlock = false;
  int32_t slotPos = 0;
  FileEntry entry;  // its first block's, or its hold record's
  FileNote note;    // the first block's note, for a new hold record
};

// The reason a report gives for arrivals that could not be taken up: what
// failed, or for a record that is there but damaged (nothing failed) the
// words of the last failure the toolkit mapped, as these reports always said.
inline std::string ArrivalsReason(const FileStatus& why) { return why.ok() ? ErrorInWords(0) : why.Words(); }

// Forgets what the run keeps of the transfer (receiver/transfercache.h):
// before its files are moved or deleted, or after a read or write of them
// failed.
inline void Forget(ReceiverState& s, const Transfer& t) {
  s.transfers.Forget(t.holdFile, ArrivalsFileName(s.holdDir, t.id, t.keySystem));
}

}  // namespace melka
