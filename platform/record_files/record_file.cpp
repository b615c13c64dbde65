// SPDX-License-Identifier: MIT
// Files of fixed-size records, read and written through large buffers.
//
// Writes gather consecutive records in blocks that go to the file with
// positioned writes: records written one at a time wait in a buffer until
// their block is full, or until a read, seek, count or the close; records
// handed over many at a time go out at once, after those waiting, straight
// from the caller's memory, so nothing of theirs is copied. Either way a
// failed write is reported as the buffered writing of whole blocks would
// report it: by the record that completes the block it failed in, or at the
// flush of a block left open. When such a write fails part way, the file is
// cut back to its last whole record, so the file always holds whole records
// only and a later reader never meets a torn one. Reads fetch a block of
// records at a time, so reading a large file in order costs one system call
// per block.
//
// The record count is kept as records are written and taken from the file's
// size when the file is opened, and again when a reader reaches the count,
// so the end test costs no system call while records remain.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"

namespace vz {

namespace {

// Opens without blocking (a FIFO under the name must not hang the program)
// and keeps the descriptor only for a regular file.
int OpenRegular(const HostPath& path, int flags, int& error) {
  int fd;
  do {
    fd = openat(path.Dir(), path.Rest(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = EACCES;
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

RecordFile::RecordFile(size_t record_size)
    : size_(record_size > 0 ? record_size : 1), block_bytes_(BlockRecords() * size_) {}

RecordFile::~RecordFile() { Close(); }

size_t RecordFile::BlockRecords() const { return std::max<size_t>(1, kBlockBytes / size_); }

void RecordFile::Attach(int fd, std::string path, int64_t count) {
  fd_ = fd;
  path_ = std::move(path);
  id_ = FileSystem::IdentityOfOpen(fd);
  pos_ = 0;
  wbuf_.clear();
  wstart_ = 0;
  through_ = 0;
  pending_ = DosOk;
  rstart_ = 0;
  rcount_ = 0;
  count_ = count;
  error_ = DosOk;
}

int RecordFile::Create(const FileSystem& fs, std::string_view path) {
  Close();
  if (HostForm(path).empty()) return DosPathNotFound;
  const HostPath host = fs.Locate(path);
  struct stat st;
  if (fstatat(host.Dir(), host.Rest(), &st, 0) == 0 && !S_ISREG(st.st_mode)) return DosAccessDenied;
  int err = 0;
  const int fd = OpenRegular(host, O_RDWR | O_CREAT | O_TRUNC, err);
  if (fd < 0) return DosErrorOf(err, FileOp::Create);
  Attach(fd, host.Path(), 0);
  return DosOk;
}

DosError RecordFile::CreateNew(FileSystem& fs, const std::string& host_path) {
  Close();
  int fd = -1;
  FileId id;
  if (const DosError e = fs.CreateExclusive(host_path, fd, id); e != DosOk) return e;
  Attach(fd, host_path, 0);
  return DosOk;
}

void RecordFile::Swap(RecordFile& other) noexcept {
  std::swap(size_, other.size_);
  std::swap(block_bytes_, other.block_bytes_);
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  std::swap(id_, other.id_);
  std::swap(pos_, other.pos_);
  std::swap(wbuf_, other.wbuf_);
  std::swap(wstart_, other.wstart_);
  std::swap(through_, other.through_);
  std::swap(pending_, other.pending_);
  std::swap(rbuf_, other.rbuf_);
  std::swap(rstart_, other.rstart_);
  std::swap(rcount_, other.rcount_);
  std::swap(count_, other.count_);
  std::swap(error_, other.error_);
}

int RecordFile::Open(const FileSystem& fs, std::string_view path) {
  Close();
  if (HostForm(path).empty()) return DosFileNotFound;
  const HostPath host = fs.Locate(path);
  int err = 0;
  int fd = OpenRegular(host, O_RDWR, err);
  if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM)) {
    fd = OpenRegular(host, O_RDONLY, err);
  }
  if (fd < 0) return DosErrorOf(err, FileOp::Open);
  struct stat st;
  const int64_t count = fstat(fd, &st) == 0 ? st.st_size / static_cast<int64_t>(size_) : 0;
  Attach(fd, host.Path(), count);
  return DosOk;
}

int RecordFile::BeginAppend() {
  if (fd_ < 0) return DosFileNotOpen;
  rcount_ = 0;  // the read block may hold this record's old bytes
  // (Products, not quotients: this runs for every record.)
  if (OpenBlock() && static_cast<size_t>(pos_ - wstart_ - through_) * size_ != wbuf_.size()) {
    if (const int e = Flush(); e != DosOk) return e;
  }
  if (!OpenBlock()) {
    wstart_ = pos_;
    wbuf_.reserve(block_bytes_);
  }
  return DosOk;
}

int RecordFile::EndAppend() {
  ++pos_;
  if (static_cast<size_t>(through_) * size_ + wbuf_.size() >= block_bytes_) return Flush();
  return DosOk;
}

int RecordFile::Write(const uint8_t* record) {
  if (const int e = BeginAppend(); e != DosOk) return e;
  wbuf_.append(reinterpret_cast<const char*>(record), size_);
  return EndAppend();
}

int RecordFile::WriteText(uint8_t first, std::string_view text) {
  if (const int e = BeginAppend(); e != DosOk) return e;
  // Built where it goes, rather than in a record of the caller's that would
  // then be copied.
  const size_t at = wbuf_.size();
  wbuf_.resize(at + size_);  // zeros
  char* const rec = wbuf_.data() + at;
  rec[0] = static_cast<char>(first);
  if (size_ > 1) std::memcpy(rec + 1, text.data(), std::min(text.size(), size_ - 1));
  return EndAppend();
}

int RecordFile::WriteRecords(const uint8_t* records, int64_t n, int64_t& taken) {
  taken = 0;
  if (n <= 0) return DosOk;
  if (const int e = BeginAppend(); e != DosOk) {
    taken = 1;
    return e;
  }
  const int64_t block = static_cast<int64_t>(BlockRecords());
  const int64_t open = through_ + static_cast<int64_t>(wbuf_.size() / size_);
  if (pending_ != DosOk) {
    // The open block already failed: its records are lost as a buffered
    // block's would be, and the one that completes it hears of the failure.
    const int64_t k = std::min(n, block - open);
    pos_ += k;
    through_ += k;
    taken = k;
    return open + k < block ? DosOk : Flush();
  }
  const int64_t total = open + n;  // records from the open block's start
  pos_ += n;
  size_t done = 0;
  const int e =
      WriteOut(wstart_ + through_, wbuf_.data(), wbuf_.size(),
               reinterpret_cast<const char*>(records), static_cast<size_t>(n) * size_, done);
  wbuf_.clear();
  if (e == DosOk) {
    const int64_t rest = total % block;
    wstart_ += total - rest;
    through_ = rest;
    taken = n;
    return DosOk;
  }
  const int64_t failed_block =
      static_cast<int64_t>((static_cast<size_t>(through_) * size_ + done) / block_bytes_);
  const int64_t block_end = (failed_block + 1) * block;
  if (block_end <= total) {
    // A whole block failed: the records up to its end count as taken, as
    // Write's callers would have counted them.
    through_ = 0;
    taken = block_end - open;
    return e;
  }
  // It failed in the block still open, which buffered writing would only
  // have written later: the records count as taken, and the failure waits
  // for the record that completes the block, or for the flush.
  pos_ = wstart_ + total;
  wstart_ += failed_block * block;
  through_ = total - failed_block * block;
  pending_ = e;
  taken = n;
  return DosOk;
}

bool RecordFile::CanPlace() const {
  return fd_ >= 0 && wbuf_.empty() && pending_ == DosOk &&
         (through_ == 0 || pos_ == wstart_ + through_);
}

RecordFile::Placed RecordFile::Place(int64_t n) {
  const Placed before{pos_, wstart_, through_, count_};
  rcount_ = 0;  // the read block may hold these records' old bytes
  if (through_ == 0) wstart_ = pos_;
  const int64_t block = static_cast<int64_t>(BlockRecords());
  const int64_t total = through_ + n;
  const int64_t rest = total % block;
  pos_ += n;
  wstart_ += total - rest;
  through_ = rest;
  count_ = std::max(count_, pos_);
  return before;
}

void RecordFile::Unplace(const Placed& p) {
  pos_ = p.Pos;
  wstart_ = p.Start;
  through_ = p.Through;
  count_ = p.Count;
}

int RecordFile::WriteAt(int64_t first, std::span<const std::span<const uint8_t>> parts,
                        size_t& done) const {
  done = 0;
  if (fd_ < 0) return DosFileNotOpen;
  const off_t start = static_cast<off_t>(first) * static_cast<off_t>(size_);
  // Written a group of parts at a time from a list on the stack: this runs
  // on the thread that writes behind the committer, where nothing may fail
  // for want of memory.
  constexpr size_t kGroup = 64;
  iovec io[kGroup];
  size_t next = 0;  // the first part not yet in a group
  while (next < parts.size()) {
    size_t n_io = 0;
    for (; next < parts.size() && n_io < kGroup; ++next) {
      if (!parts[next].empty()) {
        io[n_io++] = {const_cast<uint8_t*>(parts[next].data()), parts[next].size()};
      }
    }
    size_t at = 0;  // the first entry of the group not yet written whole
    while (at < n_io) {
      const ssize_t n =
          pwritev(fd_, io + at, static_cast<int>(n_io - at), start + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return DosErrorOf(errno, FileOp::Write);
      }
      if (n == 0) return DosWriteFault;
      done += static_cast<size_t>(n);
      for (size_t left = static_cast<size_t>(n); left > 0;) {
        const size_t take = std::min(left, io[at].iov_len);
        io[at].iov_base = static_cast<char*>(io[at].iov_base) + take;
        io[at].iov_len -= take;
        left -= take;
        if (io[at].iov_len == 0) ++at;
      }
    }
  }
  return DosOk;
}

int RecordFile::Flush() {
  if (!OpenBlock()) return DosOk;
  int e = pending_;
  if (e != DosOk) {
    // What followed the failure in its block never reached the file.
    if (pos_ > count_) pos_ = count_;
  } else if (!wbuf_.empty()) {
    size_t done = 0;
    e = WriteOut(wstart_ + through_, wbuf_.data(), wbuf_.size(), nullptr, 0, done);
  }
  wbuf_.clear();
  through_ = 0;
  pending_ = DosOk;
  return e;
}

int RecordFile::WriteOut(int64_t first, const char* head, size_t head_bytes, const char* rest,
                         size_t rest_bytes, size_t& done) {
  const off_t start = static_cast<off_t>(first) * static_cast<off_t>(size_);
  const size_t bytes = head_bytes + rest_bytes;
  const int64_t end = first + static_cast<int64_t>(bytes / size_);
  done = 0;
  int err = DosOk;
  while (done < bytes) {
    iovec parts[2];
    int n_parts = 0;
    if (done < head_bytes) {
      parts[n_parts++] = {const_cast<char*>(head + done), head_bytes - done};
    }
    if (rest_bytes > 0) {
      const size_t into = done > head_bytes ? done - head_bytes : 0;
      parts[n_parts++] = {const_cast<char*>(rest + into), rest_bytes - into};
    }
    const ssize_t n = pwritev(fd_, parts, n_parts, start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = DosErrorOf(errno, FileOp::Write);
      break;
    }
    if (n == 0) {
      err = DosWriteFault;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == DosOk) {
    count_ = std::max(count_, end);
    return DosOk;
  }
  // Cut a torn last record off, so the file holds whole records only.
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    const off_t whole = st.st_size - st.st_size % static_cast<off_t>(size_);
    const off_t size = (whole != st.st_size && ftruncate(fd_, whole) != 0) ? st.st_size : whole;
    count_ = size / static_cast<off_t>(size_);
  }
  // The records that did not reach the file are gone; the next write
  // follows the last one that did.
  if (pos_ > count_) pos_ = count_;
  if (error_ == DosOk) error_ = err;
  return err;
}

int RecordFile::FillBlock() {
  rstart_ = pos_;
  rcount_ = 0;
  const size_t want = BlockRecords() * size_;
  if (rbuf_.size() < want) rbuf_.resize(want);
  const off_t start = static_cast<off_t>(pos_) * static_cast<off_t>(size_);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(fd_, rbuf_.data() + got, want - got, start + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosReadFault;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  rcount_ = static_cast<int64_t>(got / size_);
  // Only records actually read move the known end; a read past the end
  // finds none and must not.
  if (rcount_ > 0 && pos_ + rcount_ > count_) count_ = pos_ + rcount_;
  return rcount_ > 0 ? DosOk : DosReadFault;
}

int RecordFile::ReadAt(int64_t first, int64_t n, uint8_t* out, int64_t& got) const {
  got = 0;
  if (fd_ < 0) return DosFileNotOpen;
  const int64_t block = static_cast<int64_t>(BlockRecords());
  while (got < n) {
    const size_t want = static_cast<size_t>(std::min(block, n - got)) * size_;
    char* const to = reinterpret_cast<char*>(out) + static_cast<size_t>(got) * size_;
    const off_t start = static_cast<off_t>(first + got) * static_cast<off_t>(size_);
    size_t have = 0;
    while (have < want) {
      const ssize_t r = pread(fd_, to + have, want - have, start + static_cast<off_t>(have));
      if (r < 0) {
        if (errno == EINTR) continue;
        return DosReadFault;
      }
      if (r == 0) break;
      have += static_cast<size_t>(r);
    }
    got += static_cast<int64_t>(have / size_);
    if (have < want) break;  // the end of the file
  }
  return DosOk;
}

int RecordFile::Read(uint8_t* record) {
  if (fd_ < 0) return DosFileNotOpen;
  if (const int e = Flush(); e != DosOk) return e;
  if (pos_ < rstart_ || pos_ >= rstart_ + rcount_) {
    if (const int e = FillBlock(); e != DosOk) return e;  // past the end: record untouched
  }
  std::memcpy(record, rbuf_.data() + static_cast<size_t>(pos_ - rstart_) * size_, size_);
  ++pos_;
  return DosOk;
}

int RecordFile::PeekRecords(const uint8_t*& records, int64_t& n) {
  records = nullptr;
  n = 0;
  if (fd_ < 0) return DosFileNotOpen;
  if (const int e = Flush(); e != DosOk) return e;
  if (pos_ < rstart_ || pos_ >= rstart_ + rcount_) {
    if (AtEnd()) return DosOk;
    if (const int e = FillBlock(); e != DosOk) return e;
  }
  n = rstart_ + rcount_ - pos_;
  records =
      reinterpret_cast<const uint8_t*>(rbuf_.data()) + static_cast<size_t>(pos_ - rstart_) * size_;
  return DosOk;
}

int RecordFile::Seek(int64_t n) {
  if (fd_ < 0) return DosFileNotOpen;
  // A position whose byte offset the host cannot express is refused.
  if (n < 0 || n > std::numeric_limits<off_t>::max() / static_cast<off_t>(size_)) {
    return DosReadFault;
  }
  const int e = Flush();
  pos_ = n;
  return e;
}

bool RecordFile::AtEnd() {
  if (fd_ < 0) return true;
  Flush();
  if (pos_ < count_) return false;
  return pos_ >= Count();
}

int64_t RecordFile::Count() {
  if (fd_ < 0) return 0;
  Flush();
  struct stat st;
  if (fstat(fd_, &st) == 0) count_ = st.st_size / static_cast<off_t>(size_);
  return count_;
}

int RecordFile::Close() {
  if (fd_ < 0) return DosOk;
  Flush();
  if (close(fd_) != 0 && error_ == DosOk) error_ = DosErrorOf(errno, FileOp::Write);
  fd_ = -1;
  rcount_ = 0;
  const int e = error_;
  error_ = DosOk;
  return e;
}

}  // namespace vz
