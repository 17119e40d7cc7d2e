// The outbox: appending finished messages to a PacketDir's "P398.NET", the
// file the host's network software carries. Each message goes in whole or
// not at all, under the file's lock, so that the packet never ends inside a
// message and the system's own programs never interleave their appends.
// An Outbox holds the file open and locked for a batch of appends; while one
// is alive, nothing else of the same process may post to that directory
// (the lock would wait for itself).
//
// The host's network software takes "P398.NET" away (reads it and removes
// it) without a lock. After each append the file written is checked to be
// still the one named "P398.NET" (FileId); when the host took it meanwhile,
// the same messages are written again, whole, into a new "P398.NET" (a
// message that goes out twice is harmless: a repeated block counts once, a
// receipt once per destination).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/netformat.h"
#include "toolkit/filelock.h"
#include "toolkit/fileio.h"

namespace melka {

class Outbox {
 public:
  // Locks directory + "P398.NET" and opens it (created when missing).
  explicit Outbox(const std::string& directory);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Appends the bytes of one or more whole messages in one write; a write
  // that fails or is cut short is undone. False when they are not in whole
  // in the file that is named "P398.NET" once the write is done.
  bool Append(const std::string& bytes);

  // Whether the file holds these whole messages one after another, as they
  // are but for the moment each was written (writtenAt): messages a run
  // that stopped before it could record so has posted already. False also
  // when the file cannot be read: the caller posts again (twice rather than
  // never). Once the host has taken the file they went into, that cannot
  // be told: they go again.
  bool Holds(const std::string& messages);
  // The same for messages at one offset of the file of that identity (as
  // Where gave them before the append): false when the file is another.
  bool HoldsAt(const FileId& id, int32_t offset, const std::string& messages);
  // The file held and its length now: where the next append goes. False
  // when none is held.
  bool Where(FileId& id, int32_t& length) const;

 private:
  // Locks and opens the file that has the name now.
  void Open();
  void Close();
  bool Write(const std::string& bytes);

  std::string name_;
  std::unique_ptr<FileLock> lock_;
  int16_t handle_ = 0;
  int32_t length_ = 0;
  FileId id_;
};

// Whether the file of handle is still the one that name leads to. False
// also when the name leads to nothing or the identity cannot be had.
bool StillNamed(int16_t handle, const std::string& name);

// Appends the 24 + 64 bytes to directory + "P398.NET" (created when missing).
// False when the message could not be written whole.
bool PostNetMessage(const PacketHeader& h, const NetFileHeader& n, const std::string& directory);
// Appends a notice whose body is the text without trailing blanks, to
// directory + "P398.NET"; the header is filled into h.
bool PostNotice(PacketHeader& h, int16_t msgKind, int16_t toSystem, int16_t fromSystem, const std::string& text,
                const std::string& directory);

}  // namespace melka
