// SPDX-License-Identifier: MIT
// How a file of the listing begins its scan: see listed_file.h.
#include "search/scan/listed_file.h"

#include <algorithm>

#include "state/state.h"

namespace vz {
namespace {

// A file whose first block came from the disk is read in pieces this many
// times as long as a cached one's: each piece is a stream of reads of its
// own, and the disk gives the same bytes sooner in fewer, longer streams
// (1 GiB in 64 files cold: 0.19 s in pieces of 4 MiB, 0.16 s in pieces of
// 32 MiB).
constexpr int64_t kColdPieces = 8;

bool IsOneOf(const std::vector<FileId>& work_files, const FileId& id) {
  return std::find(work_files.begin(), work_files.end(), id) != work_files.end();
}

// Whether the name `name` (of a file that did not open) leads to one of the
// work files: its identity is looked up under the host name its code page
// 437 form stands for.
bool LeadsToOneOf(const std::vector<FileId>& work_files, const FileSystem& fs,
                  const std::string& name) {
  FileId id;
  return fs.IdentityOf(fs.Resolve(name), id) == DosOk && IsOneOf(work_files, id);
}

int OpenInTurn(const FileSystem& fs, const std::string& name, TextReader& in, OpeningGate* gate) {
  const OpeningTurn turn(gate);
  return in.Open(fs, name);
}

}  // namespace

FileStart OpenListed(const FileSystem& fs, const std::string& name, const std::vector<FileId>& skip,
                     int64_t piece_bytes, OpenFrom from, TextReader& in, OpeningGate* gate) {
  FileStart start;
  if (name == kWorkFileName) {
    start.How = FileStart::Passed;
    return start;
  }
  if (from == OpenFrom::Listing) {
    // The listing is still under way: nothing may look at its state, as
    // resolving a name would. A name that does not open as it stands is
    // left to the scan in order, which resolves it.
    if (in.OpenHere(fs, name) != DosOk) {
      start.How = FileStart::Later;
      return start;
    }
  } else if (const int e = OpenInTurn(fs, name, in, gate); e != DosOk) {
    // Out of descriptors: the file may be readable, only not now (on a
    // worker, once the others let go of theirs). It is never counted as a
    // file that could not be read, nor is a work file that would not open.
    if (e == DosTooManyFiles) {
      start.How = FileStart::Later;
    } else {
      start.How = LeadsToOneOf(skip, fs, name) ? FileStart::Passed : FileStart::Skipped;
    }
    return start;
  }
  // The work file under another name (a link to it) is known by the
  // identity of the file opened, which costs no look-up of its own.
  if (IsOneOf(skip, in.Id())) {
    in.Close();
    start.How = FileStart::Passed;
    return start;
  }
  start.Size = in.Size();
  if (start.Size > piece_bytes) {
    if (from == OpenFrom::Listing) {
      // Read in pieces, in order, and not even begun here.
      in.Close();
      start.How = FileStart::Later;
      return start;
    }
    start.Pieces = (start.Size + piece_bytes - 1) / piece_bytes;
    start.PieceBytes = piece_bytes;
    in.LimitTo(piece_bytes);
  }
  // The first block is read before anything is written for the file: a
  // file that opens but gives a read error at once (a device, a file of the
  // process tree) is one that could not be read, with no header and not
  // counted as scanned.
  if (in.Peek().empty() && in.Error() != DosOk) {
    in.Close();
    start.How = FileStart::Skipped;
    start.Pieces = 1;
  }
  // A UTF-16 file (its first block tells) is read whole, in no pieces.
  if (in.Utf16()) start.Pieces = 1;
  // A file coming from the disk is read in fewer, longer pieces.
  if (start.Pieces > 1 && in.FirstBlockFrom() == BlockSource::Disk) {
    start.PieceBytes = piece_bytes * kColdPieces;
    start.Pieces = (start.Size + start.PieceBytes - 1) / start.PieceBytes;
    in.LimitTo(start.Pieces > 1 ? start.PieceBytes : INT64_MAX);
  }
  return start;
}

}  // namespace vz
