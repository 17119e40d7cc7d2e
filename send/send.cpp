#include "send/send.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "keys/signer.h"
#include "store/arrivals.h"
#include "store/dropsend.h"
#include "store/journalfile.h"
#include "store/netlist.h"
#include "formats/filehash.h"
#include "formats/framing.h"
#include "store/repairlists.h"
#include "store/handover.h"
#include "store/outbox.h"
#include "store/sendjournal.h"
#include "store/transferid.h"
#include "toolkit/checkedio.h"
#include "toolkit/clock.h"
#include "toolkit/dirs.h"
#include "toolkit/doserror.h"
#include "toolkit/dospath.h"
#include "toolkit/filelock.h"
#include "toolkit/runlog.h"
#include "toolkit/fileio.h"
#include "toolkit/signals.h"
#include "toolkit/strings.h"

namespace melka {

namespace {

constexpr int16_t kLookupMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;  // 39

// A file layer handle closed when it goes out of scope.
struct OpenFile {
  int16_t handle = 0;
  explicit OpenFile(int16_t h) : handle(h) {}
  ~OpenFile() {
    if (handle != 0) FCLOSE(handle);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

// Cuts the lists back to their lengths before the send unless the send
// commits: armed once the journal that records those lengths is on the
// disk. An undo that fails leaves the journal for the next start.
class SendGuard {
 public:
  explicit SendGuard(const std::string& packetDir) : packetDir_(packetDir) {}
  ~SendGuard() {
    if (!committed_) UndoUnfinishedSendLocked(packetDir_);
  }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;
  // The send's batch is sealed: the send is committed, whatever follows.
  void Sealed() { committed_ = true; }

 private:
  std::string packetDir_;
  bool committed_ = false;
};

// Commits a send whose batch and records are written: the records forced to
// the disk, then the batch sealed (the commit), the journal removed, the
// batch handed to the host. kOk when all of it is done; kLeftToFinish when
// the batch is sealed but the journal or the rename failed: the next start
// of any program hands it over; kWriteFailed when it could not be sealed
// (the guard then undoes the send).
SendOutcome CommitBatch(const std::string& dir, HandOver& batch, SendGuard& guard,
                        std::initializer_list<int16_t> records, FileStatus& why) {
  for (const int16_t record : records) {
    if (record == 0) continue;
    why = ForceFile(record, dir);
    if (!why.ok()) return SendOutcome::kWriteFailed;
  }
  why = batch.Seal();
  if (!why.ok()) return SendOutcome::kWriteFailed;
  guard.Sealed();
  why = EndSendJournal(dir);
  if (why.ok()) why = batch.Pass();
  return why.ok() ? SendOutcome::kOk : SendOutcome::kLeftToFinish;
}

// The host's whole path of a DOS-style name as the file layer finds it.
std::string WholePath(const std::string& name) {
  const std::string whole = WholeHostPath(name);
  return whole.empty() || whole[0] != '/' ? "" : std::filesystem::path(whole).lexically_normal().string();
}

// Everything a send writes except the data, made before anything is written.
struct SendPlan {
  std::vector<int16_t> destinations;
  int16_t toSystem = 0;
  int16_t destCount = 0;  // 0 for one destination
  int16_t ownSystem = 0;
  int16_t scrambled = 0;
  int16_t blockCount = 0;
  double transferId = 0;  // also the moment every block carries
  uint32_t writtenAt = 0;  // the moment the blocks are written (bytes 14-17)
  FileEntry entry;        // as the send list keeps it: the plain name
  FileEntry sentEntry;    // as block 1 carries it: the name scrambled when the data are
  FileNote note;
  SendInfo info;
  SendTargets targets;
  int16_t destTotal = 0;  // the send's number of destinations, in every block
};

SendPlan MakePlan(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                  const FoundFile& found, const SendOptions& options, double transferId) {
  SendPlan p;
  const int n = static_cast<int>(destinations.size());
  p.destinations = destinations;
  p.toSystem = n >= 2 ? 0 : destinations[0];
  p.destCount = static_cast<int16_t>(n >= 2 ? n : 0);
  p.ownSystem = network.ownSystem;
  p.scrambled = options.scramble ? -1 : 0;
  p.blockCount = static_cast<int16_t>(found.size / kBlockData + 1);
  p.transferId = transferId;

  p.entry.SetF64(FileEntry::kTransferId, transferId);
  p.entry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, found.name);
  p.entry.SetI16(FileEntry::kFileAttr, found.attribute);
  p.entry.SetI32(FileEntry::kFileSize, found.size);
  p.entry.SetI32(FileEntry::kFileDate, found.date);
  p.entry.SetF32(FileEntry::kFileTime, found.time);
  p.entry.SetI16(FileEntry::kConfirmsLeft, static_cast<int16_t>(n));
  p.entry.SetI16(FileEntry::kBlocksLeft, p.blockCount);
  p.entry.SetI16(FileEntry::kTargetDir, options.targetDir);
  p.sentEntry = p.entry;
  if (options.scramble) {
    std::string name = found.name;
    SCRAMBLE(name);
    p.sentEntry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  }

  p.info.SetText(SendInfo::kSourceDir, SendInfo::kSourceDirWidth, fileDir);
  p.info.SetText(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth, network.netName);
  p.note.SetText(FileNote::kNoteText, FileNote::kNoteTextWidth, "");

  p.targets.bytes.fill(' ');
  p.targets.SetText(SendTargets::kTag, SendTargets::kTagWidth, kSendTargetsTag);
  p.targets.SetI16(SendTargets::kCount, static_cast<int16_t>(n));
  for (int i = 0; i < kMaxDestinations; ++i) {
    p.targets.SetI16(SendTargets::kSystems + 2 * i, i < n ? destinations[i] : 0);
  }
  p.targets.SetI16(SendTargets::kConfirmed, 0);
  p.targets.SetText(SendTargets::kProofTag, SendTargets::kTagWidth, kSendProofTag);
  p.targets.SetI16(SendTargets::kProved, 0);
  p.targets.SetI16(SendTargets::kDamaged, 0);
  p.destTotal = static_cast<int16_t>(n);
  return p;
}

// The SendRecord: FileEntry, SendInfo, FileNote and SendTargets.
std::array<uint8_t, kSendRecordSize> SendRecordOf(const SendPlan& p) {
  std::array<uint8_t, kSendRecordSize> r{};
  std::memcpy(r.data(), p.entry.data(), FileEntry::kSize);
  std::memcpy(r.data() + 64, p.info.data(), SendInfo::kSize);
  std::memcpy(r.data() + 128, p.note.data(), FileNote::kSize);
  std::memcpy(r.data() + kSendTargetsOffset, p.targets.data(), SendTargets::kSize);
  return r;
}

// The transferIds of the send list's records, read in one pass from its start.
bool ListedTransferIds(int16_t list, int32_t listLength, std::vector<double>& ids) {
  std::array<uint8_t, kSendRecordSize> record{};
  for (int32_t at = 0; at + static_cast<int32_t>(kSendRecordSize) <= listLength; at += kSendRecordSize) {
    if (!(at == 0 ? ReadAt(list, 0, record.data(), kSendRecordSize) : ReadExact(list, record.data(), kSendRecordSize)))
      return false;
    ids.push_back(GetF64(record.data() + FileEntry::kTransferId));
  }
  return true;
}

// The blocks of a send, gathered into large writes at the end of the packet
// file: the data of a run of blocks are read in one go, hashed as they pass
// and scrambled in place, and go out with their headers in one gathered
// write, so that every byte of the file is read once and copied nowhere.
class BlockWriter {
 public:
  explicit BlockWriter(int16_t packet, int32_t packetLength)
      : packet_(packet), start_(packetLength), data_(static_cast<uint8_t*>(std::aligned_alloc(kPage, kDataSize))) {}

  // Only the blocks b with wanted[b] set go out, and the plan's hash stays
  // as it is (a send of some blocks again, whose hash is known): the whole
  // file is still read, so that Digest() tells whether it is unchanged.
  void OnlyBlocks(const std::vector<bool>* wanted) { wanted_ = wanted; }
  uint64_t Digest() const { return digest_; }

  // Every block of the file; at the end the hash is in both entries of the
  // plan and in block 1.
  SendOutcome WriteAll(SendPlan& p, int16_t source, int32_t size, const BlockShown& shown) {
    failure_ = FileStatus();
    if (!data_) {  // no memory for the buffer
      failure_ = FileStatus(FileStep::kRead, "", kNoMemory);
      return SendOutcome::kWriteFailed;
    }
    // The destinations whose keys are known get the blocks signed; the
    // others (all of them without a signer) the blocks as they always were.
    signer_ = CurrentSigner();
    plain_.clear();
    keyed_.clear();
    for (const int16_t d : p.destinations)
      (signer_ != nullptr && signer_->Keyed(d) ? keyed_ : plain_).push_back(d);
    FileHasher hasher;
    int32_t offset = 0;
    // Block numbers counted wide: the last runs end at block 32767.
    for (int first = 1; first <= p.blockCount; first += kRunBlocks) {
      const int last = std::min<int>(p.blockCount, first + kRunBlocks - 1);
      // The data of blocks first..last: all of the file from offset, up to a run's worth.
      const size_t length = static_cast<size_t>(std::min<int64_t>(size - offset, int64_t{kRunBlocks} * kBlockData));
      // Read in pieces that stay in the processor's cache for the hash.
      for (size_t got = 0; got < length; got += kReadPiece) {
        const size_t piece = std::min(kReadPiece, length - got);
        if (ReadBig(source, "", data_.get() + got, piece, failure_) != piece || !failure_.ok())
          return SendOutcome::kReadFailed;
        hasher.Add(data_.get() + got, piece);
      }
      heads_.clear();
      pieces_.clear();
      pieceHead_.clear();
      runBytes_ = 0;
      size_t at = 0;
      for (int b = first; b <= last; ++b) {
        const int32_t l = static_cast<int32_t>(std::min<size_t>(kBlockData, length - at));
        if (wanted_ != nullptr && !(static_cast<size_t>(b) < wanted_->size() && (*wanted_)[static_cast<size_t>(b)])) {
          at += static_cast<size_t>(l);
          offset += l;
          continue;
        }
        if (shown) shown(static_cast<int16_t>(b));
        uint8_t* data = data_.get() + at;
        if (p.scrambled != 0) SCRAMBLE(data, static_cast<size_t>(l));
        if (!plain_.empty()) {
          const size_t headAt = heads_.size();
          AddHeadPiece(headAt, PutHead(p, static_cast<int16_t>(b), l, offset, plain_, 0));
          AddDataPiece(data, l);
        }
        if (!keyed_.empty()) {
          const size_t headAt = heads_.size();
          AddHeadPiece(headAt, PutHead(p, static_cast<int16_t>(b), l, offset, keyed_, kTrailerSize));
          AddDataPiece(data, l);
          // The signed body: the NetFileHeader (and in block 1 the FileEntry
          // and FileNote) just put, then the data.
          const size_t bodyAt = headAt + PacketHeader::kSize + (keyed_.size() >= 2 ? 2 * keyed_.size() : 0);
          std::string body(reinterpret_cast<const char*>(heads_.data() + bodyAt), heads_.size() - bodyAt);
          body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(l));
          const std::string trailer = signer_->Trailer(p.ownSystem, kMsgKindNetFile, kAppNumber,
                                                       reinterpret_cast<const uint8_t*>(body.data()), body.size());
          if (b == 1) {
            firstBody_ = body;
            firstTrailer_ = trailer;
            firstTrailerHead_ = heads_.size();
            firstTrailerFile_ = static_cast<size_t>(written_) + runBytes_;
          }
          const size_t trailerAt = heads_.size();
          Put(trailer.data(), trailer.size());
          AddHeadPiece(trailerAt, trailer.size());
        }
        at += static_cast<size_t>(l);
        offset += l;
      }
      if (first == 1 && wanted_ == nullptr) {
        // Block 1 goes out before the hash is known, unless the whole file
        // fits one run: its entry is then written again in place.
        if (last == p.blockCount) {
          SetHash(p, hasher.Digest());
          ResignFirst(p);
        }
        for (const size_t e : entryHead_) std::memcpy(heads_.data() + e, p.sentEntry.data(), FileEntry::kSize);
        if (!firstTrailer_.empty()) std::memcpy(heads_.data() + firstTrailerHead_, firstTrailer_.data(), kTrailerSize);
      }
      if (pieces_.empty()) continue;
      for (size_t i = 0; i < pieces_.size(); ++i)
        if (pieceHead_[i] >= 0) pieces_[i].data = heads_.data() + pieceHead_[i];
      failure_ = WritePiecesAt(packet_, "", start_ + written_, pieces_);
      if (!failure_.ok()) return SendOutcome::kWriteFailed;
      for (const FPiece& piece : pieces_) written_ += static_cast<int32_t>(piece.size);
    }
    digest_ = hasher.Digest();
    if (p.blockCount > kRunBlocks && wanted_ == nullptr) {
      SetHash(p, digest_);
      for (const size_t e : entryFile_) {
        if (!WriteAt(packet_, start_ + static_cast<int32_t>(e), p.sentEntry.data(), FileEntry::kSize)) {
          failure_ = FileStatus::Failed(FileStep::kWrite, "");
          return SendOutcome::kWriteFailed;
        }
      }
      // Block 1's signature covers its entry: signed again with the hash in.
      ResignFirst(p);
      if (!firstTrailer_.empty() && !WriteAt(packet_, start_ + static_cast<int32_t>(firstTrailerFile_),
                                             firstTrailer_.data(), kTrailerSize)) {
        failure_ = FileStatus::Failed(FileStep::kWrite, "");
        return SendOutcome::kWriteFailed;
      }
    }
    return SendOutcome::kOk;
  }

  // What the last WriteAll that failed came to (success for a read that
  // came short without a number: the file is shorter than its size).
  const FileStatus& Failure() const { return failure_; }

 private:
  // Blocks whose data go out in one gathered write (about 1.5 MiB).
  static constexpr int kRunBlocks = 48;
  // The data buffer starts on a page, as the system's pages do: copies into
  // it from the page cache run at full speed only so aligned.
  static constexpr size_t kPage = 4096;
  static constexpr size_t kReadPiece = 32 * kPage;
  static constexpr size_t kDataSize = (size_t{kRunBlocks} * kBlockData + kPage - 1) / kPage * kPage;

  static void SetHash(SendPlan& p, uint64_t hash) {
    SetFileHash(p.entry, hash);
    SetFileHash(p.sentEntry, hash);
  }

  void Put(const void* bytes, size_t count) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    heads_.insert(heads_.end(), b, b + count);
  }

  // PacketHeader, destination list, NetFileHeader and, in block 1, the
  // FileEntry and the FileNote; gives their length.
  // The message goes to the systems of `to` (a list for two or more), with
  // trailer bytes more in its body.
  size_t PutHead(const SendPlan& p, int16_t b, int32_t length, int32_t offset, const std::vector<int16_t>& to,
                 size_t trailer) {
    const size_t before = heads_.size();
    const int32_t blockLength = length + (b == 1 ? kFirstBlockExtra : 0);
    const bool list = to.size() >= 2;
    PacketHeader h;
    MakePacketHeaderAt(h,
                       {.msgKind = kMsgKindNetFile,
                        .appNumber = kAppNumber,
                        .toSystem = list ? int16_t{0} : to[0],
                        .fromSystem = p.ownSystem,
                        .destCount = static_cast<int16_t>(list ? to.size() : 0),
                        .bodyLength = static_cast<int16_t>(blockLength + NetFileHeader::kSize + trailer)},
                       p.writtenAt);
    const std::string head = FrameHead(h, to);
    Put(head.data(), head.size());
    NetFileHeader n;
    MakeNetFileHeaderAt(n,
                        {.netType = kNetType,
                         .netCase = b == 1 ? kCaseFirstBlock : kCaseFurtherBlock,
                         .toSystem = p.toSystem,
                         .fromSystem = p.ownSystem,
                         .scrambled = p.scrambled,
                         .blockLength = static_cast<int16_t>(blockLength),
                         .blockCount = p.blockCount,
                         .blockNumber = b,
                         .transferId = p.transferId,
                         .destTotal = p.destTotal,
                         .blockOffset = offset},
                        /*madeAt=*/p.transferId);
    Put(n.data(), NetFileHeader::kSize);
    if (b == 1) {
      // Where the entry lies, in the run's heads and from the send's first
      // byte, for its hash.
      entryHead_.push_back(heads_.size());
      entryFile_.push_back(static_cast<size_t>(written_) + runBytes_ + (heads_.size() - before));
      Put(p.sentEntry.data(), FileEntry::kSize);
      Put(p.note.data(), FileNote::kSize);
    }
    return heads_.size() - before;
  }

  // A piece of the gathered write from heads_ (pointed at it once heads_
  // stops growing), and one of the data.
  void AddHeadPiece(size_t at, size_t size) {
    pieces_.push_back({nullptr, static_cast<uint32_t>(size)});
    pieceHead_.push_back(static_cast<int64_t>(at));
    runBytes_ += size;
  }
  void AddDataPiece(uint8_t* data, int32_t length) {
    pieces_.push_back({data, static_cast<uint32_t>(length)});
    pieceHead_.push_back(-1);
    runBytes_ += static_cast<size_t>(length);
  }
  // Block 1's signed copy signed again, its entry as it stands now.
  void ResignFirst(const SendPlan& p) {
    if (firstBody_.empty()) return;
    std::memcpy(firstBody_.data() + NetFileHeader::kSize, p.sentEntry.data(), FileEntry::kSize);
    firstTrailer_ = signer_->Trailer(p.ownSystem, kMsgKindNetFile, kAppNumber,
                                     reinterpret_cast<const uint8_t*>(firstBody_.data()), firstBody_.size());
  }

  int16_t packet_;
  int32_t start_;  // the packet file's length before the send
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  std::vector<uint8_t> heads_;
  std::vector<FPiece> pieces_;
  int32_t written_ = 0;  // bytes of the send written so far
  std::vector<int64_t> pieceHead_;  // per piece: its offset in heads_, -1 for data
  size_t runBytes_ = 0;             // bytes of the run's pieces so far
  std::vector<size_t> entryHead_, entryFile_;  // block 1's FileEntry (each copy)
  const MessageSigner* signer_ = nullptr;
  std::vector<int16_t> plain_, keyed_;  // the destinations without and with a known key
  std::string firstBody_, firstTrailer_;  // block 1's signed copy
  size_t firstTrailerHead_ = 0, firstTrailerFile_ = 0;
  const std::vector<bool>* wanted_ = nullptr;
  uint64_t digest_ = 0;
  FileStatus failure_;
};

}  // namespace

int64_t SendLength(int64_t size, int destinations, int keyed) {
  const int64_t blocks = size / kBlockData + 1;
  // Each block framed with a list only for two or more destinations, as
  // the send writes it.
  const auto copy = [&](int to) {
    const Frame head{static_cast<int16_t>(to >= 2 ? to : 0), NetFileHeader::kSize};
    return blocks * head.Length() + kFirstBlockExtra + size;
  };
  const int plain = destinations - keyed;
  return (plain > 0 ? copy(plain) : 0) +
         (keyed > 0 ? copy(keyed) + blocks * static_cast<int64_t>(kTrailerSize) : 0);
}

namespace {

// Where a send of a file records itself besides the send list.
struct SendFacts {
  int32_t listLength = 0;
  int32_t sourcesLength = 0;
  SourceRecord source;  // its hash not yet filled in; zero when the path did not fit
  std::string why;  // what went wrong where a step failed, in words; "" when not known
};

// A failed step of a send: what the file layer says went wrong is taken
// before the send is undone (which runs other steps).
SendOutcome Failed(SendFacts& facts, SendOutcome outcome, const FileStatus& why) {
  if (outcome != SendOutcome::kPacketFull && !why.ok()) facts.why = why.Words();
  return outcome;
}

bool SourceKnown(const SourceRecord& r) {
  return r.Text(SourceRecord::kTag, SourceRecord::kTagWidth) == kSourceTag;
}

// The source record with the hash of the file as the plan knows it.
SourceRecord KeptSource(const SendPlan& p, const SendFacts& f) {
  SourceRecord r = f.source;
  if (SourceKnown(r)) PutU64(r.data() + SourceRecord::kFileHash, FileHashOf(p.entry));
  return r;
}

// What the recoveries of this process did with sends to be finished, and
// the journals they found damaged.
std::vector<StoppedSendNote>& Notes() {
  static std::vector<StoppedSendNote> notes;
  for (DamagedJournalNote& d : TakeDamagedJournalNotes()) notes.push_back({d.directory, d.text});
  return notes;
}

// The plan of a send to be finished, from its journal; false when the
// journal names no destinations it could have been sent to.
bool PlanOfFinish(const SendFinish& f, const SourceRecord& source, SendPlan& p) {
  const uint8_t* r = f.data() + SendFinish::kSendRecord;
  std::memcpy(p.entry.bytes.data(), r, FileEntry::kSize);
  std::memcpy(p.info.bytes.data(), r + 64, SendInfo::kSize);
  std::memcpy(p.note.bytes.data(), r + 128, FileNote::kSize);
  std::memcpy(p.targets.bytes.data(), r + kSendTargetsOffset, SendTargets::kSize);
  const int n = p.targets.I16(SendTargets::kCount);
  if (n < 1 || n > kMaxDestinations) return false;
  for (int i = 0; i < n; ++i) p.destinations.push_back(p.targets.I16(SendTargets::kSystems + 2 * i));
  p.toSystem = n >= 2 ? 0 : p.destinations[0];
  p.destCount = static_cast<int16_t>(n >= 2 ? n : 0);
  p.destTotal = static_cast<int16_t>(n);
  p.ownSystem = f.I16(SendFinish::kOwnSystem);
  p.scrambled = source.I16(SourceRecord::kScrambled) == -1 ? -1 : 0;
  const int32_t size = p.entry.I32(FileEntry::kFileSize);
  if (size < 0 || size > kMaxSendSize) return false;
  p.blockCount = static_cast<int16_t>(size / kBlockData + 1);
  p.transferId = p.entry.F64(FileEntry::kTransferId);
  p.sentEntry = p.entry;
  if (p.scrambled != 0) {
    std::string name = p.entry.Text(FileEntry::kFileName, FileEntry::kFileNameWidth);
    SCRAMBLE(name);
    p.sentEntry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  }
  return true;
}

// Writes the record at the end of the list, or where the journal says the
// list ended when it is longer (nothing of anyone else follows there), and
// forces it to the disk.
FileStatus PutRecordAt(const std::string& name, int32_t at, const uint8_t* record, uint16_t size) {
  int32_t length = 0;
  const OpenFile file(OpenReadWrite(name, length));
  if (file.handle == 0) return FileStatus::Failed(FileStep::kOpen, name);
  if (!WriteAt(file.handle, std::min(at, length), record, size)) return FileStatus::Failed(FileStep::kWrite, name);
  return ForceFile(file.handle, name);
}

std::string SystemsText(const std::vector<int16_t>& systems) {
  std::string text;
  for (const int16_t d : systems) text += (text.empty() ? "@" : " @") + std::to_string(d);
  return text;
}

// Finishes the send of an earlier version that the journal records, whose
// first blocks the host has taken: all its blocks again in a batch of their
// own, then its source record and its record, then the batch sealed and
// handed over. A file that is gone or has changed
// since (its size, date or hash) cannot give the same blocks: the send is
// then undone as far as it can be, and is not listed. Both are noted
// (TakeStoppedSendNotes). A failure when a read or write failed: the
// journal stays for the next start, which goes on with it.
FileStatus FinishStoppedSendLocked(const std::string& dir, const SendJournal& j, const SendFinish& f) {
  const HeldSignals held;
  SourceRecord kept;
  std::memcpy(kept.data(), f.data() + SendFinish::kSourceRecord, SourceRecord::kSize);
  SendPlan plan;
  const bool planned = PlanOfFinish(f, kept, plan);
  const double transferId = j.F64(SendJournal::kTransferId);
  const int32_t listLength = j.I32(SendJournal::kListLength);
  const std::string fileName = plan.entry.Text(FileEntry::kFileName, FileEntry::kFileNameWidth);
  const std::string lead = "The Send Of '" + fileName + "' Stopped Before, Whose First Blocks The Host Had Taken";

  // The record is appended only once all the blocks are in a file that
  // still had the name: a send whose record is there wants only its commit.
  {
    int32_t length = 0;
    const OpenFile list(OpenReadWrite(dir + kSendListName, length));
    if (list.handle == 0) return FileStatus::Failed(FileStep::kOpen, dir + kSendListName);
    std::array<uint8_t, kSendRecordSize> record{};
    if (length >= listLength + static_cast<int32_t>(kSendRecordSize) &&
        ReadAt(list.handle, listLength, record.data(), kSendRecordSize) &&
        GetF64(record.data() + FileEntry::kTransferId) == transferId)
      return EndSendJournal(dir);
  }

  const std::string path = SourceKnown(kept) ? SourcePath(kept) : "";
  std::string why;
  int16_t sourceHandle = 0;
  const FileStatus opened =
      planned && !path.empty() ? OpenExistingFile(path, 0, sourceHandle) : FileStatus();
  const OpenFile source(sourceHandle);
  if (!planned || path.empty()) {
    why = "where its file was read is not known";
  } else if (source.handle == 0) {
    if (!opened.missing()) return opened;  // not read now; the next start tries again
    why = path + " is gone";
  } else {
    std::string name = path;
    int16_t attribute = kLookupMask;
    int32_t date = 0, size = 0;
    float time = 0;
    // The file is there: a look-up that fails now is tried again later.
    if (const int16_t looked = FILEINFO(name, attribute, date, time, size); looked != 0)
      return FileStatus(FileStep::kLook, path, looked, ErrnoBehind(looked));
    if (size != plan.entry.I32(FileEntry::kFileSize) || date != plan.entry.I32(FileEntry::kFileDate) ||
        time != plan.entry.F32(FileEntry::kFileTime))
      why = path + " has changed since";
  }
  const bool hashKnown = HasFileHash(plan.entry);
  const uint64_t knownHash = FileHashOf(plan.entry);
  if (why.empty()) {
    SendFacts facts;
    facts.listLength = listLength;
    facts.sourcesLength = j.I32(SendJournal::kSourcesLength);
    facts.source = kept;
    plan.writtenAt = UnixSeconds32();
    // What a finishing of the earlier version stopped half-way wrote into
    // the "P398.NET" that waits goes first.
    if (f.MustFinish())
      if (FileStatus cut = CutStoppedBlocksLocked(dir, j, f); !cut.ok()) return cut;
    HandOver batch(dir);
    if (batch.handle() == 0) return batch.Failure();
    BlockWriter blocks(batch.handle(), 0);
    const SendOutcome written = blocks.WriteAll(plan, source.handle, plan.entry.I32(FileEntry::kFileSize), nullptr);
    // Blocks read short: the file is shorter than when it was sent.
    if (written == SendOutcome::kReadFailed && blocks.Failure().ok()) why = path + " has changed since";
    else if (written != SendOutcome::kOk) return blocks.Failure();
    else if (hashKnown && FileHashOf(plan.entry) != knownHash) why = path + " has changed since";
    if (why.empty()) {
      const SourceRecord withHash = KeptSource(plan, facts);
      const auto record = SendRecordOf(plan);
      // The records on the disk before the batch is sealed; a batch sealed
      // beside this journal is found with its record by the next start,
      // which then only removes the journal.
      FileStatus done = PutRecordAt(dir + kSourceListName, facts.sourcesLength, withHash.data(), SourceRecord::kSize);
      if (done.ok()) done = PutRecordAt(dir + kSendListName, listLength, record.data(), kSendRecordSize);
      if (done.ok()) done = batch.Seal();
      if (done.ok()) done = EndSendJournal(dir);
      if (!done.ok()) return done;
      batch.Pass();  // one that fails is handed over at the next start
      Notes().push_back({dir, "Finished " + lead + ": " +
                                  SentLogText(fileName, plan.entry.I32(FileEntry::kFileSize),
                                              plan.info.Text(SendInfo::kNetworkName, SendInfo::kNetworkNameWidth),
                                              plan.destinations, transferId, plan.ownSystem)});
      return FileStatus();
    }
  }
  if (FileStatus abandoned = AbandonStoppedSendLocked(dir); !abandoned.ok()) return abandoned;
  Notes().push_back({dir, "Could Not Finish " + lead + ": " + why + "; it is not in the send list" +
                              (plan.destinations.empty() ? std::string()
                                                         : ", and System(s) " + SystemsText(plan.destinations) +
                                                               " may hold part of it") +
                              ": send it again"});
  return FileStatus();
}

// A batch, send or drop stopped half-way: the batch settled, a send of an
// earlier version finished when the host has some of its blocks, every
// other send undone. The caller holds both locks.
FileStatus RecoverStoppedSendLocked(const std::string& dir) {
  // A batch left by a writer that stopped first: sealed, it goes to the
  // host (and its journal, when it has one, with it); partial, it goes.
  if (FileStatus settled = SettleHandOverLocked(dir); !settled.ok()) return settled;
  SendJournal j;
  SendFinish f;
  if (LookAtStoppedSend(dir, j, f) != StoppedSend::kFinish) return UndoUnfinishedSendLocked(dir);
  if (FileStatus dropped = FinishUnfinishedDropLocked(dir); !dropped.ok()) return dropped;
  return FinishStoppedSendLocked(dir, j, f);
}

// The same before a send, which writes with its program's run log open:
// what the recovery did goes into that log.
FileStatus RecoverBeforeSendLocked(const std::string& dir) {
  const FileStatus recovered = RecoverStoppedSendLocked(dir);
  for (const StoppedSendNote& note : Notes()) LogLine(note.text);
  Notes().clear();
  return recovered;
}

}  // namespace

std::vector<StoppedSendNote> TakeStoppedSendNotes() {
  std::vector<StoppedSendNote> notes;
  notes.swap(Notes());
  return notes;
}

FileStatus RecoverUnfinishedSendListLocked(const std::string& packetDir) {
  if (!StoppedSendThere(packetDir)) return FileStatus();
  const FileLock packetLock(packetDir + kOutboxLockName);
  return RecoverStoppedSendLocked(packetDir);
}

FileStatus RecoverUnfinishedSend(const std::string& packetDir) {
  if (!StoppedSendThere(packetDir)) return FileStatus();
  // Send list before packet file, the order of every program.
  const FileLock listLock(packetDir + kSendListName);
  return RecoverUnfinishedSendListLocked(packetDir);
}

void RecoverNetworkSends(const std::string& netDataDir) {
  for (const Network& n : ReadNetworkList(netDataDir).networks)
    if (!n.packetDir.empty()) RecoverUnfinishedSend(n.packetDir);
}

void ReportStoppedSends(const std::string& program, const std::function<void(const std::string& text)>& show) {
  for (const StoppedSendNote& note : TakeStoppedSendNotes()) {
    OpenRunLog(note.packetDir, program);
    LogLine(note.text);
    CloseRunLog();
    if (show) show(note.text);
  }
}

SendOutcome LookUpFile(const std::string& fileSpec, FoundFile& found) {
  std::string name = fileSpec;
  int16_t attribute = kLookupMask;
  int32_t date = 0;
  float time = 0;
  int32_t size = 0;
  if (FILEINFO(name, attribute, date, time, size) != 0) return SendOutcome::kNotFound;
  // The directory search's own name, never cut: one that does not fit the
  // fileName field cannot travel intact and is refused.
  if (Found.name.size() > FileEntry::kFileNameWidth) return SendOutcome::kNameTooLong;
  // A larger file cannot be numbered in blocks; it is refused, not sent in part.
  if (size < 0 || size > kMaxSendSize) return SendOutcome::kTooLarge;
  found.name = Found.name;
  found.attribute = attribute;
  found.date = date;
  found.time = time;
  found.size = size;
  return SendOutcome::kOk;
}

namespace {

// The send itself.
SendOutcome WriteSendOnce(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                          const FoundFile& found, const SendOptions& options, const BlockShown& shown,
                          SendFacts& facts) {
  const int n = static_cast<int>(destinations.size());
  if (n < 1 || n > kMaxDestinations) return SendOutcome::kBadDestinations;
  if (found.name.size() > FileEntry::kFileNameWidth) return SendOutcome::kNameTooLong;
  if (found.size < 0 || found.size > kMaxSendSize) return SendOutcome::kTooLarge;
  // A batch the receiver could not walk to its end is never made: counted
  // with the signed copy of the keyed destinations and the plain one of the
  // others.
  const MessageSigner* signer = CurrentSigner();
  const auto keyed = static_cast<int>(std::count_if(destinations.begin(), destinations.end(), [&](int16_t d) {
    return signer != nullptr && signer->Keyed(d);
  }));
  if (SendLength(found.size, n, keyed) > kMaxPacketLength) return SendOutcome::kPacketFull;
  // One moment for the whole send: every block carries it.
  const double moment = options.moment != 0 ? options.moment : NowDateTime();

  const std::string& dir = network.packetDir;
  const std::string listName = dir + kSendListName;

  // The send list stays locked for the whole send and the outbox while the
  // blocks go in, so that the lengths taken at the opens are still the
  // ends of the lists when a failed send is cut back to them: no receiver
  // run removes a record from the list and nothing else is appended
  // meanwhile. Send list before outbox, the order of every program.
  const FileLock listLock(listName);
  const FileLock packetLock(dir + kOutboxLockName);
  // From here until the send is committed or undone (the objects below are
  // gone), a hangup or terminate signal waits.
  const HeldSignals held;
  // A send that stopped half-way before this one is undone first.
  if (FileStatus recovered = RecoverBeforeSendLocked(dir); !recovered.ok())
    return Failed(facts, SendOutcome::kWriteFailed, recovered);
  // The file is read under the name the lookup found, so that its data are
  // those of the entry whose size was recorded.
  int16_t sourceHandle;
  const FileStatus opened = OpenExistingFile(fileDir + found.name, 0, sourceHandle);
  const OpenFile source(sourceHandle);
  if (source.handle == 0) return Failed(facts, SendOutcome::kReadFailed, opened);
  int32_t listLength = 0;
  const OpenFile list(OpenReadWrite(listName, listLength));
  if (list.handle == 0) return Failed(facts, SendOutcome::kWriteFailed, FileStatus::Of(FileStep::kOpen, listName));

  // Past the last one used, and past every send still listed (a list of
  // before the last one was kept).
  std::vector<double> used;
  if (!ListedTransferIds(list.handle, listLength, used))
    return Failed(facts, SendOutcome::kWriteFailed, FileStatus::Of(FileStep::kRead, listName));
  double last = 0;
  if (ReadLastTransferId(dir, last)) used.push_back(last);
  SendPlan plan = MakePlan(network, destinations, fileDir, found, options, NextTransferId(moment, used));

  // Where the file was read from, kept for a repair of the send.
  facts.listLength = listLength;
  const OpenFile sources(OpenReadWrite(dir + kSourceListName, facts.sourcesLength));
  if (sources.handle == 0)
    return Failed(facts, SendOutcome::kWriteFailed, FileStatus::Of(FileStep::kOpen, dir + kSourceListName));
  const int32_t sourcesLength =
      facts.sourcesLength - facts.sourcesLength % static_cast<int32_t>(SourceRecord::kSize);  // a rest cut short is written over
  facts.sourcesLength = sourcesLength;
  const bool sourceKept = MakeSource(facts.source, plan.transferId, WholePath(fileDir + found.name), found.size, 0,
                                     plan.scrambled);
  if (!sourceKept) facts.source.Clear();
  // The blocks go into a batch of the send's own, which the host sees only
  // once the send is committed.
  HandOver batch(dir);
  if (batch.handle() == 0) return Failed(facts, SendOutcome::kWriteFailed, batch.Failure());
  if (FileStatus begun = BeginSendJournal(dir, listLength, plan.transferId, sourcesLength, -1); !begun.ok())
    return Failed(facts, SendOutcome::kWriteFailed, begun);
  SendGuard guard(dir);
  // The identity is used from here on, even by a send that is undone: a
  // transferId is never given twice.
  if (FileStatus noted = WriteLastTransferId(dir, plan.transferId); !noted.ok())
    return Failed(facts, SendOutcome::kWriteFailed, noted);
  plan.writtenAt = UnixSeconds32();
  BlockWriter blocks(batch.handle(), 0);
  const SendOutcome written = blocks.WriteAll(plan, source.handle, found.size, shown);
  if (written != SendOutcome::kOk) return Failed(facts, written, blocks.Failure());
  const SourceRecord kept = KeptSource(plan, facts);
  if (sourceKept && !WriteAt(sources.handle, sourcesLength, kept.data(), SourceRecord::kSize))
    return Failed(facts, SendOutcome::kWriteFailed, FileStatus::Of(FileStep::kWrite, dir + kSourceListName));
  // The send list learns of the send only once all its blocks are written.
  const auto record = SendRecordOf(plan);
  if (!WriteAt(list.handle, listLength, record.data(), kSendRecordSize))
    return Failed(facts, SendOutcome::kWriteFailed, FileStatus::Of(FileStep::kWrite, listName));
  FileStatus why;
  const SendOutcome committed =
      CommitBatch(dir, batch, guard, {list.handle, sourceKept ? sources.handle : int16_t{0}}, why);
  if (committed != SendOutcome::kWriteFailed && options.committed) options.committed(plan.transferId);
  return committed == SendOutcome::kOk ? committed : Failed(facts, committed, why);
}

}  // namespace

SendOutcome WriteSend(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileDir,
                      const FoundFile& found, const SendOptions& options, const BlockShown& shown) {
  SendFacts facts;
  const SendOutcome sent = WriteSendOnce(network, destinations, fileDir, found, options, shown, facts);
  if (options.failure != nullptr) *options.failure = sent == SendOutcome::kOk ? "" : facts.why;
  return sent;
}

std::string SentLogText(const std::string& fileName, int32_t size, const std::string& netName,
                        const std::vector<int16_t>& destinations, double transferId, int16_t ownSystem) {
  const int32_t blocks = size / kBlockData + 1;
  std::string to;
  for (const int16_t d : destinations) to += " @" + std::to_string(d);
  return "Sent '" + fileName + "', " + std::to_string(size) + " bytes in " + std::to_string(blocks) +
         (blocks == 1 ? " block" : " blocks") + ", on " + netName + " to System(s)" + to + ", transfer " +
         TransferKey(transferId, ownSystem);
}

ResendOutcome ResendBlocks(const Resend& r, FileStatus& why) {
  why = FileStatus();
  const std::string& dir = r.network.packetDir;
  const std::string listName = dir + kSendListName;
  // A send's plan, from its record: the same transferId, block numbers,
  // offsets and scrambling, to one system alone.
  SendPlan p;
  std::memcpy(p.entry.bytes.data(), r.sendRecord.data(), FileEntry::kSize);
  std::memcpy(p.info.bytes.data(), r.sendRecord.data() + 64, SendInfo::kSize);
  std::memcpy(p.note.bytes.data(), r.sendRecord.data() + 128, FileNote::kSize);
  p.destinations = {r.toSystem};
  p.toSystem = r.toSystem;
  p.ownSystem = r.network.ownSystem;
  p.scrambled = r.source.I16(SourceRecord::kScrambled) == -1 ? -1 : 0;
  const int32_t size = r.source.I32(SourceRecord::kFileSize);
  p.blockCount = static_cast<int16_t>(size / kBlockData + 1);
  p.transferId = p.entry.F64(FileEntry::kTransferId);
  p.writtenAt = UnixSeconds32();
  p.destTotal = r.destTotal;
  p.entry.SetI16(FileEntry::kConfirmsLeft, r.destTotal);
  p.entry.SetI16(FileEntry::kBlocksLeft, p.blockCount);
  p.sentEntry = p.entry;
  if (p.scrambled != 0) {
    std::string name = p.entry.Text(FileEntry::kFileName, FileEntry::kFileNameWidth);
    SCRAMBLE(name);
    p.sentEntry.SetText(FileEntry::kFileName, FileEntry::kFileNameWidth, name);
  }

  const FileLock listLock(listName);
  const FileLock packetLock(dir + kOutboxLockName);
  const HeldSignals held;
  if (FileStatus recovered = RecoverBeforeSendLocked(dir); !recovered.ok()) {
    why = recovered;
    return ResendOutcome::kFailed;
  }
  const std::string path = SourcePath(r.source);
  int16_t sourceHandle;
  const FileStatus opened = OpenExistingFile(path, 0, sourceHandle);
  const OpenFile source(sourceHandle);
  if (!opened.ok()) {
    why = opened;
    return opened.missing() ? ResendOutcome::kGone : ResendOutcome::kFailed;
  }
  int32_t now = 0;
  if (FileStatus looked = LengthOf(source.handle, path, now); !looked.ok() && !looked.atEnd()) {
    why = looked;
    return ResendOutcome::kFailed;
  }
  if (now != size) return ResendOutcome::kChanged;
  // The answer's lists and batch, as PostAnswer's.
  int32_t listLength = 0, answersLength = 0;
  const OpenFile list(OpenReadWrite(listName, listLength));
  if (list.handle == 0) {
    why = FileStatus::Failed(FileStep::kOpen, listName);
    return ResendOutcome::kFailed;
  }
  const OpenFile answers(OpenReadWrite(dir + kAnswerListName, answersLength));
  if (answers.handle == 0) {
    why = FileStatus::Failed(FileStep::kOpen, dir + kAnswerListName);
    return ResendOutcome::kFailed;
  }
  answersLength -= answersLength % static_cast<int32_t>(AnswerRecord::kSize);
  HandOver batch(dir);
  if (batch.handle() == 0) {
    why = batch.Failure();
    return ResendOutcome::kFailed;
  }
  why = BeginSendJournal(dir, listLength, p.transferId, -1, answersLength);
  if (!why.ok()) return ResendOutcome::kFailed;
  SendGuard guard(dir);
  BlockWriter blocks(batch.handle(), 0);
  blocks.OnlyBlocks(&r.wanted);
  if (blocks.WriteAll(p, source.handle, size, nullptr) != SendOutcome::kOk) {
    // A read that came short without a number: the file ended early.
    why = blocks.Failure().ok() ? FileStatus(FileStep::kRead, path, kGeneralFailure) : blocks.Failure();
    return ResendOutcome::kFailed;
  }
  if (blocks.Digest() != GetU64(r.source.data() + SourceRecord::kFileHash)) return ResendOutcome::kChanged;
  if (!WriteAt(answers.handle, answersLength, r.answer.data(), AnswerRecord::kSize)) {
    why = FileStatus::Failed(FileStep::kWrite, dir + kAnswerListName);
    return ResendOutcome::kFailed;
  }
  // Sealed is sent: a batch whose rename failed goes at the next start.
  return CommitBatch(dir, batch, guard, {answers.handle}, why) == SendOutcome::kWriteFailed ? ResendOutcome::kFailed
                                                                                            : ResendOutcome::kSent;
}

FileStatus PostAnswer(const std::string& packetDir, const AnswerRecord& answer, const std::string& messages) {
  const FileLock listLock(packetDir + kSendListName);
  const FileLock packetLock(packetDir + kOutboxLockName);
  const HeldSignals held;
  if (FileStatus recovered = RecoverBeforeSendLocked(packetDir); !recovered.ok()) return recovered;
  int32_t listLength = 0, answersLength = 0;
  const OpenFile list(OpenReadWrite(packetDir + kSendListName, listLength));
  if (list.handle == 0) return FileStatus::Failed(FileStep::kOpen, packetDir + kSendListName);
  const OpenFile answers(OpenReadWrite(packetDir + kAnswerListName, answersLength));
  if (answers.handle == 0) return FileStatus::Failed(FileStep::kOpen, packetDir + kAnswerListName);
  answersLength -= answersLength % static_cast<int32_t>(AnswerRecord::kSize);
  HandOver batch(packetDir);
  if (batch.handle() == 0) return batch.Failure();
  if (FileStatus begun = BeginSendJournal(packetDir, listLength, answer.F64(AnswerRecord::kTransferId), -1,
                                          answersLength);
      !begun.ok())
    return begun;
  SendGuard guard(packetDir);
  for (size_t at = 0; at < messages.size(); at += 60000) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(60000, messages.size() - at));
    if (!WriteAt(batch.handle(), static_cast<int32_t>(at), messages.data() + at, n))
      return FileStatus::Failed(FileStep::kWrite, packetDir + kHandOverWritingName);
  }
  if (!WriteAt(answers.handle, answersLength, answer.data(), AnswerRecord::kSize))
    return FileStatus::Failed(FileStep::kWrite, packetDir + kAnswerListName);
  // Sealed is sent: a batch whose rename failed goes at the next start.
  FileStatus why;
  return CommitBatch(packetDir, batch, guard, {answers.handle}, why) == SendOutcome::kWriteFailed ? why : FileStatus();
}

SendOutcome SendFile(const Network& network, const std::vector<int16_t>& destinations, const std::string& fileSpec,
                     const SendOptions& options) {
  std::string name = fileSpec;
  std::string dir;
  FILEPATH(name, dir);
  FoundFile found;
  const SendOutcome looked = LookUpFile(dir + name, found);
  if (looked != SendOutcome::kOk) return looked;
  return WriteSend(network, destinations, dir, found, options);
}

}  // namespace melka
