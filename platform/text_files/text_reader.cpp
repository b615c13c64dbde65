// SPDX-License-Identifier: MIT
// Text files read line by line through one large buffer.
//
// The buffer is filled by plain reads of the whole buffer size (a piece of a
// file another reader opened reads at its own offsets, so the readers share the
// descriptor and not its position) and lines are cut out of it in place: the
// line end is found with the vector line-end loops, the first 80 bytes of a
// line are copied and the rest is skipped without being touched again. A Ctrl-Z
// is looked for once per block; where there is one the block is cut before it
// and no further read is made, so the buffer never holds anything past the end
// of the text. A fast reader whose own vector pass stops at a Ctrl-Z takes that
// look over: its blocks are then searched only as far as Peek, ReadLine and Eof
// look into them (`checked_`), and it reports the Ctrl-Z it finds with
// EndTextAt. Fast readers take the complete lines of the buffer at once and
// leave only the line that runs on past it (or a CR at its very end) to
// ReadLine, which is the one place where a line end split between two blocks is
// joined.
//
// Opening costs few system calls, since a scan opens every file of a
// directory: a plain name is opened relative to the current directory's
// descriptor without resolving a path first, one fstat both refuses what is
// not a regular file and tells the size, and once that many bytes have
// been read no further read is made to find the end (a small file costs one
// read).
//
// A file's first block is asked of the system's cache alone first
// (preadv2 with RWF_NOWAIT): a file read from memory costs that one read,
// and one whose first block is not all there is known as read from the disk
// (FirstBlockFrom), the rest of the block then read as any block is. Where
// the system cannot be asked so, the block is read plainly.
//
// Every read ends, at the size the file had at the open (text_files.h);
// one empty then that holds bytes by its first read is sized by one more
// fstat. A file that tells no size even then is made by the system as it
// is read (the files under /proc), and is read no further than
// kMostUntold, since some of them (a process's page map) give gigabytes of
// binary.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "platform/text_files/utf16_decoder.h"

namespace vz {

namespace {

// The buffer starts on a cache line: the kernel's copy of a read into a
// buffer that does not takes half as long again.
constexpr size_t kAlignment = 64;

// The most read of a file that tells no size: far beyond the text any such
// file holds, and read in a moment.
constexpr int64_t kMostUntold = int64_t{256} << 20;

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) close(fd_);
}

TextReader::TextReader() = default;

TextReader::~TextReader() { Close(); }

char* TextReader::Base() const {
  const auto at = reinterpret_cast<uintptr_t>(buf_.get());
  return reinterpret_cast<char*>((at + kAlignment - 1) & ~uintptr_t{kAlignment - 1});
}

int TextReader::Open(const FileSystem& fs, std::string_view path) { return Open(fs, path, true); }

int TextReader::OpenHere(const FileSystem& fs, std::string_view name) {
  return Open(fs, name, false);
}

int TextReader::Open(const FileSystem& fs, std::string_view path, bool resolve) {
  Close();
  pos_ = end_ = 0;
  at_eof_ = false;
  saw_ctrl_z_ = false;
  error_ = DosOk;
  // The buffer first: with no memory for it, nothing is opened.
  if (!buf_) buf_.reset(new char[kBufferSize + kAlignment]);
  if (HostForm(path).empty()) return DosFileNotFound;
  // Non-blocking, so opening a FIFO that has no writer returns at once; the
  // type test below then refuses it. (On a regular file the flag changes
  // nothing, so it stays.) A plain name, as a directory listing gives it,
  // is opened in the current directory straight away when it is ASCII (its
  // bytes are then its host name); anything else, and a name not found so,
  // goes through the full path resolution.
  int fd = -1;
  const bool plain = path.find_first_of("/\\:") == std::string_view::npos && !HasHighBytes(path);
  if (fs.DirFd() >= 0 && plain) {
    const std::string name(path);
    do {
      fd = openat(fs.DirFd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    if (!resolve) return DosFileNotFound;
    const HostPath host = fs.Locate(path);
    do {
      fd = openat(host.Dir(), host.Rest(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Where a directory on the way is missing, the open failed entering it:
    // a missing path, not a missing file.
    if (fd < 0) return DosErrorOf(errno, host.DirFound() ? FileOp::Open : FileOp::Directory);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return DosAccessDenied;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  sized_ = size_ > 0;
  next_at_ = block_at_ = text_end_ = 0;
  piece_end_ = kWhole;
  if (st.st_size > static_cast<off_t>(kBufferSize)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Held by the reader itself until another reader shares it (Share).
  fd_ = fd;
  at_offsets_ = false;
  look_for_mark_ = true;
  ask_cache_ = !refused_ || refused_dev_ != dev_;
  return DosOk;
}

SharedFile TextReader::Share() const {
  if (!file_ && fd_ >= 0) file_ = std::make_shared<const OpenFile>(fd_);
  return file_;
}

void TextReader::Close() {
  if (file_) {
    file_.reset();
  } else if (fd_ >= 0) {
    close(fd_);
  }
  fd_ = -1;
  pos_ = end_ = checked_ = 0;
  at_eof_ = true;
  decoding_ = look_for_mark_ = ask_cache_ = false;
  first_from_ = BlockSource::Unknown;
}

int64_t TextReader::ReadLimit() const { return size_ > 0 ? size_ : kMostUntold; }

bool TextReader::Fill() {
  if (decoding_) return FillDecoded(false);
  pos_ = end_ = 0;
  block_at_ = next_at_;
  if (at_eof_ || fd_ < 0) return false;
  // A piece reads up to its end in blocks that never cross it (so Peek
  // hands out nothing past it), then on for its last line. No read goes
  // past the size the file had (for the first piece); one that tells none,
  // past kMostUntold.
  int64_t limit = ReadLimit();
  if (piece_end_ != kWhole && next_at_ < piece_end_) limit = std::min(piece_end_, limit);
  const auto want = static_cast<size_t>(std::clamp<int64_t>(limit - next_at_, 0, kBufferSize));
  if (want == 0 || (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))) {
    at_eof_ = true;
    text_end_ = block_at_;
    return false;
  }
  char* const base = Base();
  const ssize_t n = ask_cache_ ? ReadFirstBlock(base, want) : ReadSome(base, want, next_at_);
  if (n <= 0) {
    if (n < 0 && error_ == DosOk) error_ = DosReadFault;
    at_eof_ = true;
    text_end_ = block_at_;
    return false;
  }
  end_ = static_cast<size_t>(n);
  next_at_ += n;
  if (!sized_) {
    // Empty at the open, yet bytes came: what it holds now is its size,
    // unless it tells none.
    sized_ = true;
    struct stat st;
    if (fstat(fd_, &st) == 0 && st.st_size > 0) size_ = std::max<int64_t>(st.st_size, next_at_);
  }
  // Once the file's size has been read, the file is read: a small file
  // costs one read, not a second one that finds the end.
  if (size_ > 0 && next_at_ >= size_) at_eof_ = true;
  text_end_ = block_at_ + static_cast<int64_t>(end_);
  if (look_for_mark_) {
    // The file's first block: a UTF-16 byte order mark begins with FF or FE.
    look_for_mark_ = false;
    const auto first = static_cast<uint8_t>(base[0]);
    if ((first == 0xFF || first == 0xFE) && StartDecoding()) return FillDecoded(true);
  }
  checked_ = 0;
  if (!caller_finds_ctrl_z_) Clean(end_);
  if (block_hook_) block_hook_();
  return end_ > 0;
}

ssize_t TextReader::ReadSome(char* to, size_t want, int64_t at) {
  ssize_t n;
  do {
    n = at_offsets_ ? pread(fd_, to, want, at) : read(fd_, to, want);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t TextReader::ReadFirstBlock(char* to, size_t want) {
  ask_cache_ = false;
  // RWF_NOWAIT reads what the cache holds and no more (EAGAIN when it holds
  // none of it); the request starts the disk's reading of the rest, as a
  // plain read would. An offset of -1 reads at the file's position, as
  // read() does.
  iovec v{to, want};
  ssize_t n;
  do {
    n = preadv2(fd_, &v, 1, at_offsets_ ? next_at_ : -1, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) {
    // The system cannot tell here (EOPNOTSUPP, EINVAL, ENOSYS), or the read
    // failed, which the plain read meets again.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
      refused_ = true;
      refused_dev_ = dev_;
    }
    return ReadSome(to, want, next_at_);
  }
  const auto had = static_cast<size_t>(std::max<ssize_t>(n, 0));
  if (had == want) {
    first_from_ = BlockSource::Cache;
    return n;
  }
  // The rest of the block, from the disk (or nothing: the file ends there).
  const ssize_t more = ReadSome(to + had, want - had, next_at_ + static_cast<int64_t>(had));
  if (more < 0) {
    first_from_ = BlockSource::Disk;
    return had > 0 ? static_cast<ssize_t>(had) : more;
  }
  first_from_ = n < 0 || more > 0 ? BlockSource::Disk : BlockSource::Cache;
  return static_cast<ssize_t>(had) + more;
}

void TextReader::Clean(size_t to) {
  // What was consumed already is the caller's.
  const size_t from = std::max(checked_, pos_);
  if (to <= from) return;
  const char* const base = Base();
  if (const void* z = memchr(base + from, kCtrlZ, to - from)) {
    CutAt(static_cast<size_t>(static_cast<const char*>(z) - base));
    return;
  }
  checked_ = to;
}

void TextReader::CutAt(size_t at) {
  end_ = checked_ = at;
  pos_ = std::min(pos_, end_);
  saw_ctrl_z_ = true;
  at_eof_ = true;
  text_end_ = block_at_ + static_cast<int64_t>(at);
}

void TextReader::EndTextAt(const char* at) { CutAt(static_cast<size_t>(at - Base())); }

bool TextReader::Eof() {
  if (fd_ < 0) return true;
  if (block_at_ + static_cast<int64_t>(pos_) >= piece_end_) return true;
  if (pos_ < end_) Clean(pos_ + 1);  // the next byte may be a Ctrl-Z
  if (pos_ < end_) return false;
  if (at_eof_) return true;
  // Look ahead, so the end is known as soon as the last line has been read.
  if (!Fill()) return true;
  Clean(1);
  return end_ == 0;
}

int TextReader::ReadLine(LineText& line) {
  size_t len = 0;
  int result = DosOk;
  if (fd_ < 0) {
    result = DosFileNotOpen;
  } else {
    const int before = error_;
    for (;;) {
      if (pos_ == end_ && !Fill()) break;  // the end: what was gathered is the last line
      const char* base = Base();
      size_t line_end = static_cast<size_t>(ends_.First(base + pos_, base + end_) - base);
      // The line and its end hold no Ctrl-Z; one cuts the text there.
      Clean(std::min(line_end + 1, end_));
      line_end = std::min(line_end, end_);
      const size_t take = std::min(line_end - pos_, static_cast<size_t>(LineText::kMax) - len);
      if (take > 0) {
        std::memcpy(line.Text + len, base + pos_, take);
        len += take;
      }
      if (line_end == end_) {  // the line goes on in the next block
        pos_ = end_;
        continue;
      }
      pos_ = line_end + 1;
      // A line feed right after a carriage return belongs to that line end,
      // even when it comes first in the next block.
      if (base[line_end] == '\r' && NextIsLf()) ++pos_;
      break;
    }
    if (error_ != before) result = error_;
  }
  std::memset(line.Text + len, 0, LineText::kMax - len);
  line.Len = static_cast<uint8_t>(len);
  return result;
}

std::string_view TextReader::Bytes(bool clean) {
  if (fd_ < 0 || block_at_ + static_cast<int64_t>(pos_) >= piece_end_) return {};
  if (pos_ == end_) Fill();
  if (clean) Clean(end_);
  return {Base() + pos_, end_ - pos_};
}

std::string_view TextReader::Peek() { return Bytes(true); }

std::string_view TextReader::CompleteLines() {
  // A caller that finds a Ctrl-Z itself gets the block as it was read.
  const std::string_view block = Bytes(!caller_finds_ctrl_z_);
  if (block.empty()) return block;
  const char* const begin = block.data();
  const char* const end = begin + block.size();
  const char* last = ends_.Last(begin, end);
  if (last == end - 1 && *last == '\r') last = ends_.Last(begin, last);
  if (last == nullptr) return {};
  const std::string_view lines(begin, last + 1 - begin);
  if (caller_finds_ctrl_z_) checked_ = std::max(checked_, pos_ + lines.size());
  return lines;
}

int TextReader::OpenPiece(const FileSystem& fs, std::string_view path, int64_t begin, int64_t end,
                          int64_t size) {
  const int r = Open(fs, path);
  if (r != DosOk) return r;
  return OpenPiece(Share(), begin, end, size);
}

int TextReader::OpenPiece(SharedFile file, int64_t begin, int64_t end, int64_t size) {
  Close();
  if (!file) return DosFileNotOpen;
  pos_ = end_ = 0;
  at_eof_ = false;
  saw_ctrl_z_ = false;
  error_ = DosOk;
  file_ = std::move(file);
  fd_ = file_->Fd();
  at_offsets_ = true;
  dev_ = 0;
  ino_ = 0;
  if (!buf_) buf_.reset(new char[kBufferSize + kAlignment]);
  look_for_mark_ = begin <= 0;
  size_ = size;
  sized_ = size_ > 0;
  piece_end_ = end;
  next_at_ = block_at_ = text_end_ = 0;
  if (begin <= 0) return DosOk;
  // From the byte before the piece: the rest of the line it belongs to is
  // the earlier piece's (a line end there leaves nothing to pass over). It
  // is passed over within the piece only: a line that runs on past the
  // piece's end began earlier, the piece owns no line, and reading on to
  // that line's end would read it once for every piece it spans.
  next_at_ = block_at_ = text_end_ = begin - 1;
  for (;;) {
    if (pos_ == end_ && (next_at_ >= piece_end_ || !Fill())) break;
    const char* base = Base();
    size_t line_end = static_cast<size_t>(ends_.First(base + pos_, base + end_) - base);
    Clean(std::min(line_end + 1, end_));
    line_end = std::min(line_end, end_);
    if (line_end == end_) {
      pos_ = end_;
      continue;
    }
    pos_ = line_end + 1;
    // A line feed right after a carriage return belongs to that line end,
    // even when it comes first in the next block.
    if (base[line_end] == '\r' && NextIsLf()) ++pos_;
    break;
  }
  return DosOk;
}

bool TextReader::NextIsLf() {
  if (pos_ == end_ && !Fill()) return false;
  Clean(pos_ + 1);
  return pos_ < end_ && Base()[pos_] == '\n';
}

void TextReader::SetCallerFindsCtrlZ(bool on) { caller_finds_ctrl_z_ = on; }

void TextReader::Skip(size_t n) { pos_ += std::min(n, end_ - pos_); }

}  // namespace vz
