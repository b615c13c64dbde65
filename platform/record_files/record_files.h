// SPDX-License-Identifier: MIT
// Files of fixed-size records.
//
// This header is the whole public API of the record-files module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace vz {

// ---------------------------------------------------------------------------
// Record files

// A file of fixed-size records with no header, numbered from 0, opened for
// reading and writing. Writes go through a large buffer; a failed flush cuts
// the file back to its last whole record, so a record is never torn.
class RecordFile {
 public:
  // Writes go to the file in blocks of as many whole records as fit in
  // this; records handed over many at a time go straight from the caller's
  // buffer (WriteRecords).
  static constexpr size_t kBlockBytes = 256 * 1024;
  explicit RecordFile(size_t record_size);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates (empties) the file, ready to write from record 0.
  int Create(const FileSystem& fs, std::string_view path);
  // Creates a new file at the host path, ready to write from record 0:
  // exclusively, never through a link, mode 0600 whatever the umask (see
  // FileSystem::CreateExclusive, which holds it). An existing file is
  // never opened or emptied, so every file made this way starts new.
  DosError CreateNew(FileSystem& fs, const std::string& host_path);
  // Opens an existing file with the position at record 0.
  int Open(const FileSystem& fs, std::string_view path);
  // Writes the next record (RecordSize() bytes).
  int Write(const uint8_t* record);
  // Writes the next record: the byte `first`, the bytes of `text` (as many
  // as fit), then zeros up to RecordSize().
  int WriteText(uint8_t first, std::string_view text);
  // Writes `n` records (n * RecordSize() bytes) as that many calls of Write
  // would, the same records reaching the file, all of them in one write
  // straight from `records`, and a failure reported where Write would
  // report it. Stops at the first failure reported; `taken` counts the
  // records handed over until then, the failing one included, as a caller
  // of Write counts its calls.
  int WriteRecords(const uint8_t* records, int64_t n, int64_t& taken);
  // Records written from elsewhere (by a thread writing behind the caller):
  // placed at the position as WriteRecords would put them, written with
  // WriteAt, and the place given back should that fail, for WriteRecords
  // to take them up again. While placed records are not yet written, only
  // more may be placed.
  struct Placed {
    int64_t Pos, Start, Through, Count;  // the state before
    int64_t First() const { return Pos; }
  };
  // True when records can be placed: nothing waits in the buffer and no
  // failure is held.
  bool CanPlace() const;
  // Takes `n` records at the position as a WriteRecords of them that
  // succeeds, writing nothing; the state before, whose First() is the
  // first of them.
  Placed Place(int64_t n);
  // Back to the state before `p`: the records placed since then are as if
  // never handed over.
  void Unplace(const Placed& p);
  // Writes `parts` (whole records, one after another) as the records from
  // `first` on. Uses nothing of this object but its open file, so any
  // thread may call it; `done` counts the bytes that reached the file. The
  // error of the write, if any.
  int WriteAt(int64_t first, std::span<const std::span<const uint8_t>> parts, size_t& done) const;
  // Reads the record at the position into `record` and advances. At or past
  // the end: DosReadFault, `record` untouched and the position unchanged.
  int Read(uint8_t* record);
  // Block access for fast readers: the records from the position on that
  // one read brings in, without copying them: `records` points at `n` of
  // them (n = 0 at the end), valid until the next call on this file. The
  // position stays; Seek past the records used. The error of the read.
  int PeekRecords(const uint8_t*& records, int64_t& n);
  // Reads up to `n` records from record `first` on straight into `out`
  // (room for n records), a block at a time as a reader in order reads
  // them: `got` counts the whole records read, up to the end of the file or
  // to the block whose read failed (DosReadFault). Uses nothing of this
  // object but its open file, so several threads may read at once while
  // nothing writes to it (Count flushes what was written).
  int ReadAt(int64_t first, int64_t n, uint8_t* out, int64_t& got) const;
  // Any n >= 0 (a read there fails, a write there leaves zero records
  // between); a negative n is refused with DosReadFault.
  int Seek(int64_t n);
  // True when the position is at or beyond the record count.
  bool AtEnd();
  int64_t Position() const { return pos_; }
  int64_t Count();
  // Flushes and closes; returns the first write error met since opening
  // (DosOk when nothing is open).
  int Close();
  bool IsOpen() const { return fd_ >= 0; }
  size_t RecordSize() const { return size_; }
  // Absolute host path of the open (or last opened) file.
  const std::string& Path() const { return path_; }
  // Identity of the open (or last opened) file.
  FileId Id() const { return id_; }
  // Exchanges everything with `other`: the open file, its position and
  // buffers. Both must have the same record size.
  void Swap(RecordFile& other) noexcept;

 private:
  int Flush();
  // Writes `head` and then `rest` (whole records together) as the records
  // from `first` on, in one call where the file takes it all, `done` bytes
  // reaching the file; on a failure cuts the file back to its whole records.
  int WriteOut(int64_t first, const char* head, size_t head_bytes, const char* rest,
               size_t rest_bytes, size_t& done);
  // True while a block of records is open: some written through or waiting.
  bool OpenBlock() const { return through_ > 0 || !wbuf_.empty(); }
  int FillBlock();    // reads the block of records starting at pos_
  int BeginAppend();  // makes the write buffer ready for the record at pos_
  int EndAppend();    // counts the record appended; flushes a full buffer
  size_t BlockRecords() const;
  void Attach(int fd, std::string path, int64_t count);

  size_t size_;
  size_t block_bytes_;  // the bytes of a block of whole records
  int fd_ = -1;
  std::string path_;
  FileId id_;
  int64_t pos_ = 0;  // record number of the next read or write
  // The open block starts at record wstart_: its first through_ records
  // went to the file already (handed over many at a time), those in wbuf_
  // follow them. pending_ is a failure met in the open block's records and
  // not yet reported.
  std::string wbuf_;
  int64_t wstart_ = 0;
  int64_t through_ = 0;
  int pending_ = DosOk;
  std::string rbuf_;  // a block of records read ahead, starting at rstart_
  int64_t rstart_ = 0, rcount_ = 0;
  int64_t count_ = 0;  // whole records in the file, as far as known
  int error_ = DosOk;
};

}  // namespace vz
