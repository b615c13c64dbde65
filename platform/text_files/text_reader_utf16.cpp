// SPDX-License-Identifier: MIT
// The text reader on a UTF-16 file: its blocks decoded into UTF-8.
//
// The reader's first block of a file tells (its first two bytes): with the
// byte order mark, the block's other bytes are the first the decoder takes,
// and from then on each block of the file is read into a buffer of its own
// and decoded into the reader's buffer, where everything else (line ends,
// Ctrl-Z, CompleteLines, ReadLine) works on the UTF-8 as on any file. A
// block that decodes into more than the buffer holds is decoded over
// several fills, and one that gives nothing (the dropped rest of a long
// line) is followed by the next read at once; the cancel flag and the block
// hook are looked at for every block read, as for any file. Such a file is
// read whole by one reader: the byte that begins a piece says nothing of
// where a character or a line begins.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text_files/text_files.h"
#include "platform/text_files/utf16_decoder.h"

namespace vz {

bool TextReader::StartDecoding() {
  const Utf16Order order = Utf16MarkOf({Base(), end_});
  if (order == Utf16Order::None) return false;
  if (!utf16_) {
    utf16_ = std::make_unique<Utf16Input>();
    utf16_->Raw.reset(new char[kBufferSize]);
  }
  Utf16Input& u = *utf16_;
  u.Decoder.Start(order);
  u.Pos = 0;
  u.Len = end_ - kUtf16MarkSize;
  std::memcpy(u.Raw.get(), Base() + kUtf16MarkSize, u.Len);
  u.RawDone = at_eof_;
  at_eof_ = false;
  decoding_ = true;
  piece_end_ = kWhole;
  return true;
}

// The next block of the file's bytes; false when the reading ended without
// one (a stop, a read error).
bool TextReader::ReadRawBlock() {
  Utf16Input& u = *utf16_;
  u.Pos = u.Len = 0;
  if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
    at_eof_ = true;
    return false;
  }
  // As for any file: no read past its size (the first read told it).
  const auto want =
      static_cast<size_t>(std::clamp<int64_t>(ReadLimit() - next_at_, 0, kBufferSize));
  ssize_t n = 0;
  if (want > 0) n = ReadSome(u.Raw.get(), want, next_at_);
  if (n < 0) {
    if (error_ == DosOk) error_ = DosReadFault;
    at_eof_ = true;
    return false;
  }
  u.Len = static_cast<size_t>(n);
  next_at_ += n;
  if (n == 0 || next_at_ >= ReadLimit()) u.RawDone = true;
  return true;
}

bool TextReader::FillDecoded(bool block_read) {
  Utf16Input& u = *utf16_;
  pos_ = end_ = 0;
  block_at_ = next_at_;
  if (block_read && block_hook_) block_hook_();
  char* const base = Base();
  while (end_ == 0 && !at_eof_ && fd_ >= 0) {
    if (u.Pos == u.Len && !u.RawDone) {
      if (!ReadRawBlock()) break;
      if (block_hook_) block_hook_();
    }
    size_t used = 0;
    end_ = u.Decoder.Decode({u.Raw.get() + u.Pos, u.Len - u.Pos}, used, base, kBufferSize);
    u.Pos += used;
    if (u.Pos == u.Len && u.RawDone) {
      end_ += u.Decoder.Finish(base + end_);
      at_eof_ = true;
    }
    if (u.Decoder.Ended()) at_eof_ = true;
  }
  text_end_ = block_at_ + static_cast<int64_t>(end_);
  checked_ = 0;
  if (!caller_finds_ctrl_z_) Clean(end_);
  return end_ > 0;
}

bool TextReader::BeginsUtf16() {
  if (decoding_) return true;
  if (!look_for_mark_ || fd_ < 0) return false;
  char first[kUtf16MarkSize];
  ssize_t n;
  do {
    n = pread(fd_, first, sizeof first, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof first) &&
         Utf16MarkOf({first, sizeof first}) != Utf16Order::None;
}

}  // namespace vz
