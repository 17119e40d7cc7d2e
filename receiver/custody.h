// The files the receiver holds in its custody in a packet directory
// (store/custody.h): the host's incoming file is renamed into it, then its
// files are walked oldest first, each from where the last run stopped, up to
// its last whole message. The caller holds the hold list's lock for the
// whole of it, so one run at a time takes and walks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/filestatus.h"

namespace melka {

// One file in custody as a run walks it.
struct CustodyFile {
  int32_t number = 0;
  std::string name;    // PacketDir + "MELKAIN.<number>"
  int32_t from = 0;    // walked already
  int32_t length = 0;  // as it was when looked at
  int32_t whole = 0;   // the end of its last whole message, from `from` on
  bool newest = false; // the host may still be writing it
};

class Custody {
 public:
  explicit Custody(const std::string& packetDir) : dir_(packetDir) {}

  // Reads the record and finds the files in custody; removes those left
  // done by an earlier run. A damaged record is rebuilt from the files
  // (store/custody.h), with a log line. A failure when the record cannot
  // be read.
  FileStatus Load();
  // Whether anything waits in custody, without writing (the caller may hold
  // no lock): a custody file beyond what the record says is walked, one
  // done and not yet removed, or a record to rebuild.
  static bool Waiting(const std::string& packetDir);

  // Renames the host's file (a name in PacketDir) into custody as the next
  // number; bytes is its length then. A failure when the rename failed; the
  // host's file stays where it is. Numbers that would pass INT32_MAX begin
  // again at 1 first (Renumber).
  FileStatus Take(const std::string& hostFile, int32_t& bytes, std::string& takenAs);

  // The files to walk, oldest first, each measured now: its length and the
  // end of its last whole message (by each message's own framing). A walked
  // offset that is past the end of its file or inside a message is
  // rebuilt: that file is walked from its start. A failure when one could
  // not be read.
  FileStatus Measure(std::vector<CustodyFile>& files);

  // After the walk: the files before `number` are done, and `walked` bytes
  // of it. Records that on the disk, then removes the files done. A failure
  // when the record could not be written.
  FileStatus Commit(int32_t number, int32_t walked);

 private:
  // Renames the files in custody to 1, 2, ... in their order, then records
  // the walk under the new numbers. A stop half-way leaves a record whose
  // file is not there: the next run rebuilds it from the files.
  FileStatus Renumber();
  void Rebuilt(const std::string& why);

  std::string dir_;
  int32_t number_ = 1;  // the record's
  int32_t walked_ = 0;
  std::vector<int32_t> numbers_;  // the files in custody from number_ on, oldest first
  bool rebuilt_ = false;          // the record on the disk is not the one above
};

// The end of the last whole message of a packet file's bytes from `from`,
// each message framed as 24 header bytes, then 2 x destCount bytes of list
// when destCount is 1 or more, then bodyLength bytes. A header that cannot
// frame anything (a negative length) ends nothing early: the rest is given
// to the walk, which refuses it.
int32_t WholeMessagesEnd(int16_t handle, int32_t from, int32_t length, FileStatus* failed = nullptr);

}  // namespace melka
