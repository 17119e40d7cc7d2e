// DOS-style names onto the host file system. Every name that the toolkit
// hands to the system (open, create, search, rename, delete, make directory)
// goes through HostPath: "\" and "/" both separate directories, a leading
// drive letter ("C:") is dropped, and each part of the name that does not
// exist as written is looked up case-insensitively in its directory (an exact
// match wins); a part that exists in no case is kept as written, so files and
// directories that are created keep the case in which they were named. Names
// are used whole, never cut. A name that exists as written costs one lstat;
// one whose directory exists as written, one stat of that directory more.
//
// The case-blind look-up reads a directory once and keeps its listing for
// the process, by the directory itself (its device and inode: every way of
// naming it, relative or whole, shares one) (8-byte hashes of the lower-cased names; a matching hash reads
// the directory again for the entry itself), together with the directory's
// device, inode, modification and change times. The listing is used only while the directory's stat still
// shows them; a change by another process moves those times and makes the
// next look-up read the directory again. The directory is held open while
// its listing is kept, so that one made later under the same name (which
// could otherwise get its inode and times) is read afresh. A listing read in
// the same clock tick as the directory's last change may miss a change made
// right after it in that tick, so it serves only the look-up that read it,
// unless the file system's change times are fine-grained (ListingHoldsAtOnce):
// then one listing a directory serves the whole run.
// A look-up of a name missing as written in a directory with no kept
// listing tries the name's other cases one by one instead, while those
// tried in that directory stay few against its size (names of a few
// letters in a large directory): a run that looks up a few missing names
// there reads no listing.
// Changes this process makes through the toolkit (creating, renaming,
// removing, making a directory) are told to the listing with ListingChange,
// so they cost no new listing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace melka {

std::string HostPath(const std::string& dosName);
// HostPath made whole: a relative one gets the current directory before it
// (it stays relative when the current directory cannot be had; an empty one
// stays empty).
std::string WholeHostPath(const std::string& dosName);
// A host path as one path for every way of writing it: its longest part
// that exists resolved (links, "." and ".."), the rest as written, made
// lexically normal. False when the existing part cannot be resolved for
// another reason than its absence.
bool SameEntryPath(const std::string& hostPath, std::string& key);
// SameEntryPath of a DOS-style directory (with or without its final
// separator; empty for the current one): one key for every way of writing it.
bool DirectoryKey(const std::string& dosDir, std::string& key);

// The name as HostPath gives it for a name that exists as written ("/" for
// "\\", no drive letter, empty parts dropped), without looking at the disk:
// the layer opens this first and looks the name up only when it is missing.
std::string PlainPath(const std::string& dosName);
// HostPath of a name that a call has just found missing as written (its
// lstat is left out).
std::string MissingHostPath(const std::string& dosName);
// The errno of a directory that the last HostPath or MissingHostPath could
// not read or look at for another reason than its absence (an I/O error, no
// permission); 0 when there was none. A name given back after such a
// failure may be one that exists in another case: a caller that finds it
// missing must not take it as missing.
int LookUpError();

// The position of the last directory separator ("\" or "/") among the first
// `limit` characters of `path`, 1-based; 0 when there is none.
size_t LastSeparator(const std::string& path, size_t limit);

// Keeps a kept listing in step with one change of one entry: made just
// before the call that changes the entry (host path as HostPath gave it),
// then told what the call did. A change that is not told (a failed call that
// still did something) only costs a new listing.
class ListingChange {
 public:
  explicit ListingChange(const std::string& hostPath);
  void Added();    // the entry exists now (created, or renamed to)
  void Removed();  // the entry is gone (deleted, or renamed away)

 private:
  void Apply(bool added);
  std::string dir_;
  std::string name_;
  dev_t dev_ = 0;  // the directory the kept listing is of
  ino_t ino_ = 0;
  bool valid_ = false;  // a kept listing that was up to date before the change
};

// Whether a DOS-style name leads to an entry of any kind (a file, a
// directory, a symbolic link even to nothing), looked up case-blind as
// every name is.
bool NameExists(const std::string& dosName);
// Whether a DOS-style name leads to a directory (or a link to one).
bool DirectoryExists(const std::string& dosName);
// Whether a host path, as given and not mapped, names an entry of any kind.
bool HostEntryExists(const std::string& hostPath);

// How many directory listings the look-up has read in this process.
uint64_t DirectoryListingCount();
// Forgets every kept listing and tried directory, as a new process starts.
void ForgetListings();
// Whether a listing of the host directory holds from the moment it is read,
// even right after a change: its file system moves a directory's change
// time at every change after a stat of it (fine-grained times).
bool ListingHoldsAtOnce(const std::string& hostDir);

}  // namespace melka
