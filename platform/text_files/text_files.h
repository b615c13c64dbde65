// SPDX-License-Identifier: MIT
// Text files: read line by line through one large buffer, and written line
// by line, each line ended by CR LF.
//
// A line ends at CR, CR LF or a lone LF; Ctrl-Z (26) or the physical end
// ends the text. Readers hand out whole lines (cut to 80 bytes) or, for
// fast readers, the complete lines of each block at once (ReadByBlock). A file
// that begins with a UTF-16 byte order mark is handed out as UTF-8. A large
// file can be read in pieces by several readers at once, all of them
// reading the one file its first reader opened. Writers gather lines in a
// buffer; a replacing writer puts its new file over the target only when
// every line was written.
//
// This header is the whole public API of the text-files module.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/files.h"
#include "platform/line_ends/line_ends.h"
#include "platform/text/text.h"

namespace vz {

// ---------------------------------------------------------------------------
// Text files

// An open file that several readers read at once, each at offsets of its
// own; closed when the last of them lets it go. The pieces of one file
// share the descriptor its first reader opened, so they all read that very
// file even when another takes its name meanwhile.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};
using SharedFile = std::shared_ptr<const OpenFile>;

struct Utf16Input;  // a UTF-16 file's bytes on their way to UTF-8

// Where the first block of a file came from: all of it from the system's
// cache, or some of it from the disk; Unknown where the system cannot tell
// (an older kernel, a file system that does not say).
enum class BlockSource : uint8_t { Unknown, Cache, Disk };

// Reads a text file in large blocks through one buffer that is reused from
// file to file. A line ends at CR, CR LF or a lone LF; Ctrl-Z (26) or the
// physical end ends the file; a last line without a line end is still read.
// A file is read up to the size it had when it was opened, however it grows
// meanwhile, and with no further read to look for more (so a small file
// costs one read); one empty then is read up to what it holds at its first
// read. A file that tells no size even then (the system's files under
// /proc) is read until a read finds none, and at most kMostUntold bytes of
// it (text_reader.cpp).
//
// A file that begins with a UTF-16 byte order mark (FF FE little endian,
// FE FF big endian) is UTF-16 text: everything the reader hands out is that
// text in UTF-8, the mark dropped, its lines ended and its text ended by
// the UTF-16 units CR, LF and Ctrl-Z, each line cut before the first
// character that does not fit whole in LineText::kMax bytes, a unit that is
// no character and an odd last byte as U+FFFD. It has no pieces: it is read
// whole from its first byte, whatever limit the reader was given. Every
// other file is read byte for byte.
class TextReader {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  TextReader();
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens a regular file (or a link to one) for reading. Never blocks:
  // a FIFO, device, socket or directory is refused (DosAccessDenied).
  // DosFileNotFound when nothing of that name exists.
  int Open(const FileSystem& fs, std::string_view path);
  // The same for a plain ASCII name (no separator) in the current
  // directory only, opened there as it is: DosFileNotFound for any other
  // name and whenever that open fails, without resolving a path, so it may
  // run on another thread while `fs` lists the directory.
  int OpenHere(const FileSystem& fs, std::string_view name);
  bool IsOpen() const { return fd_ >= 0; }
  // True at the physical end or at a Ctrl-Z (and after a read error). It
  // looks ahead when the buffer is used up, so it is true as soon as the
  // last line has been read; a read error met while looking ahead shows in
  // Error().
  bool Eof();
  // Reads the next line into `line`, keeping at most LineText::kMax bytes
  // and dropping the rest of a longer line. DosReadFault when the file could
  // not be read (the reader is then at its end; `line` holds what was read
  // of that line). At the end: an empty line and DosOk. DosFileNotOpen when
  // not open.
  int ReadLine(LineText& line);
  // The first read error met, DosOk if none.
  int Error() const { return error_; }
  void Close();

  // Block access for fast readers: the buffered bytes not yet consumed,
  // refilling first when none are left; empty at the end of the file. The
  // bytes stop before a Ctrl-Z.
  std::string_view Peek();
  // The complete lines of what Peek returns: up to and including its last
  // line end, except that a CR as the buffer's very last byte is left out
  // (its LF may come with the next block). Empty at the end, and when the
  // next line runs on past the buffer: ReadLine then reads that line, so
  // taking these lines and then ReadLine, over and over (ReadByBlock),
  // reads exactly the lines ReadLine alone would. Valid until the next
  // call that reads.
  std::string_view CompleteLines();
  // Consumes n bytes of what Peek or CompleteLines returned.
  void Skip(size_t n);
  // For a fast reader whose own pass over CompleteLines stops at a Ctrl-Z
  // (26), which saves the reader its own search of every block: with `on`,
  // CompleteLines may hold a Ctrl-Z (and bytes after it), and the caller
  // must report the first one it meets with EndTextAt before it takes a
  // line at or after it. What Peek, ReadLine and Eof look at is searched
  // as always.
  void SetCallerFindsCtrlZ(bool on);
  // The text ends at `at`, a Ctrl-Z in what CompleteLines returned.
  void EndTextAt(const char* at);
  // The line-end finder the reader uses, for cutting up CompleteLines.
  const LineEnds& Ends() const { return ends_; }

  // The identity of the open file (device and inode), to recognise a file
  // reached under another name.
  dev_t Device() const { return dev_; }
  ino_t Inode() const { return ino_; }
  // The same as a FileId; its birth time is left unknown (the open costs
  // no look-up of it), so it matches the file of that device and inode.
  FileId Id() const { return FileId{dev_, ino_, 0}; }

  // The file's size when it was opened (for one empty then, what it held at
  // its first read, once that was made).
  int64_t Size() const { return size_; }
  // Where the first block of the file opened with Open came from, once it
  // was read (Unknown before, and for a piece opened on a shared file):
  // a caller that reads many files can tell cold ones from cached ones by
  // it, at no cost, and ask for the files after a cold one ahead.
  BlockSource FirstBlockFrom() const { return first_from_; }

  // The file is UTF-16 text, read as UTF-8 (known once its first block was
  // read).
  bool Utf16() const { return decoding_; }
  // Whether the open file begins with a UTF-16 byte order mark, before a
  // block was read too (a look at its first two bytes that moves nothing):
  // so a caller can tell that it will have no pieces. False for a piece
  // that begins past the file's start.
  bool BeginsUtf16();

  // Pieces, so that the parts of one large file can be read at once by
  // several readers. A piece holds the lines that begin in [begin, end) of
  // the file: it starts at the first line start at or after `begin` (past
  // the rest of a line begun before it, a CR LF pair kept whole), Peek
  // never hands out a byte at or after `end`, and the line that runs on
  // past `end` is read whole by ReadLine, after which the piece is at its
  // end. The pieces of a file read one after another give exactly the lines
  // of reading it whole, provided a piece after one that ended its text
  // (EndedInPiece) is dropped. `size` is the size the file had when the
  // first piece was opened: no piece reads past it.
  int OpenPiece(const FileSystem& fs, std::string_view path, int64_t begin, int64_t end,
                int64_t size);
  // The same on a file another reader opened (its Share()), read at the
  // piece's offsets without moving the other reader's. DosFileNotOpen when
  // `file` is empty.
  int OpenPiece(SharedFile file, int64_t begin, int64_t end, int64_t size);
  // The open file, for readers of its other pieces; empty when not open.
  // (A file nobody shares is the reader's own, with nothing made for it.)
  SharedFile Share() const;
  // Limits a reader opened whole to the first piece of its file: the lines
  // that begin before `end`.
  void LimitTo(int64_t end) { piece_end_ = end; }
  // True when the text ended (a Ctrl-Z, the physical end, a read error)
  // before the end of the piece: no later piece of the file has lines.
  bool EndedInPiece() const { return at_eof_ && text_end_ < piece_end_; }
  // Makes every later read find the end once `cancel` is set, so a reader
  // in the middle of a line of gigabytes can be abandoned at once.
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  // Runs after every block read from the file (at most once per
  // kBufferSize bytes), also inside one very long line, so that a caller
  // reading for a long time can show its progress and stay answerable (a
  // terminal gone, an ending signal). It must not use the reader. Empty:
  // nothing runs.
  void SetBlockHook(std::function<void()> hook) { block_hook_ = std::move(hook); }

 private:
  int Open(const FileSystem& fs, std::string_view path, bool resolve);
  bool Fill();
  char* Base() const;  // the buffer's first byte, on a cache line
  // The buffered bytes from pos_, searched for a Ctrl-Z when `clean`.
  std::string_view Bytes(bool clean);
  // Makes sure no Ctrl-Z stands before `to` in the buffer; one that does
  // ends the text there (CutAt).
  void Clean(size_t to);
  void CutAt(size_t at);
  // Whether a LF follows at pos_, reading the next block for it.
  bool NextIsLf();
  // A UTF-16 file: the first block, just read, is taken as the file's
  // first bytes when it begins with the mark (false, and nothing changed,
  // when not); then each block of text decoded from what the file gives.
  // A block that decodes into nothing (all of it past the kept part of a
  // line) is followed by the next read before FillDecoded returns.
  bool StartDecoding();
  bool FillDecoded(bool block_read);
  bool ReadRawBlock();
  // One read of up to `want` bytes into `to`, as every block is read: at
  // the offset `at` for a reader at offsets, else at the file's position
  // (which is then `at`).
  ssize_t ReadSome(char* to, size_t want, int64_t at);
  // The first block: asked of the cache alone first, which tells where it
  // came from (first_from_); what the cache did not hold is then read as
  // any block is, so the block is the same either way.
  ssize_t ReadFirstBlock(char* to, size_t want);
  // The offset no read of the whole file goes past: its size, or for one
  // that tells none, the most read of such a file.
  int64_t ReadLimit() const;

  int fd_ = -1;
  mutable SharedFile file_;  // holds fd_ open once shared; else the reader does
  bool at_offsets_ = false;  // reads a file another reader opened
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, end_ = 0;
  LineEnds ends_;
  bool at_eof_ = false;  // no more bytes will come from the file
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = 0;    // the file's size at the open (of the first piece)
  bool sized_ = false;  // size_ is known; else the first read that gives bytes asks
  // The file offset of the next read and of the buffer's first byte; where
  // the text was found to end (once at_eof_); where the piece ends (no
  // limit for a whole file).
  int64_t next_at_ = 0, block_at_ = 0, text_end_ = 0, piece_end_ = kWhole;
  static constexpr int64_t kWhole = INT64_MAX;
  const std::atomic<bool>* cancel_ = nullptr;
  bool saw_ctrl_z_ = false;
  bool caller_finds_ctrl_z_ = false;
  size_t checked_ = 0;  // the buffer holds no Ctrl-Z before this (or the caller finds it)
  int error_ = DosOk;
  std::function<void()> block_hook_;
  // For a UTF-16 file (kept from file to file once made): next_at_ is then
  // where the next raw read begins, and block_at_ and text_end_ count
  // nothing but the bytes read, since such a file has no piece to end.
  std::unique_ptr<Utf16Input> utf16_;
  bool decoding_ = false;       // the file is UTF-16, read through utf16_
  bool look_for_mark_ = false;  // the next block read is the file's first
  bool ask_cache_ = false;      // the next block read is asked of the cache first
  BlockSource first_from_ = BlockSource::Unknown;
  // The device whose file system refused to be asked (so its files are not
  // asked again), when one did.
  bool refused_ = false;
  dev_t refused_dev_ = 0;
};

// How ReadByBlock ended.
enum class BlockLinesEnd : uint8_t {
  TextEnd,    // the text ended (Eof); a read error met on the way shows in Error()
  LineFault,  // the line running past a block failed; `line` holds what was read of it
  Refused,    // a callback returned false
};

// Reads the reader's lines to the end of its text the fast way: the
// complete lines of each block at once, `block_lines(std::string_view)`
// (CompleteLines, consumed after the call, which may end the text in them
// with EndTextAt), and the line running past the block read into `line`
// by ReadLine, then `long_line()`. Either returns false to stop. The lines
// are exactly those of ReadLine alone.
template <class BlockLines, class LongLine>
BlockLinesEnd ReadByBlock(TextReader& in, LineText& line, BlockLines&& block_lines,
                          LongLine&& long_line) {
  for (;;) {
    const std::string_view lines = in.CompleteLines();
    if (lines.empty()) {
      if (in.Eof()) return BlockLinesEnd::TextEnd;
      if (in.ReadLine(line) != DosOk) return BlockLinesEnd::LineFault;
      if (!long_line()) return BlockLinesEnd::Refused;
      continue;
    }
    const bool going = block_lines(lines);
    in.Skip(lines.size());
    if (!going) return BlockLinesEnd::Refused;
  }
}

// Writes a text file, one line at a time, through a buffer.
class TextWriter {
 public:
  TextWriter();
  ~TextWriter();  // an unfinished replacement is abandoned, its new file removed
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates (empties) the file for writing.
  int Create(const FileSystem& fs, std::string_view path);
  // Safe replacement: writes into a new file beside the target, which is
  // renamed over the target by Close() only when every line was written and
  // the new file closed, so a failed write never destroys an earlier file.
  // A target that is a link is followed to the file it names; an existing
  // target that is not a regular file is refused (DosAccessDenied) and never
  // touched; the new file keeps the permissions of the one it replaces.
  int CreateReplacing(const FileSystem& fs, std::string_view path);
  // Writes to the standard output as it stands (a file, a pipe, a
  // terminal), which Close flushes but leaves open. DosAccessDenied when
  // it is not open for writing.
  int OpenStandardOutput();
  // True once a write to the standard output failed because it is a pipe
  // that no one reads any more.
  bool PipeClosed() const { return pipe_closed_; }
  // A write that waits (a pipe no one empties) and is interrupted by a
  // signal, or cut short by one, fails when `stop` says so, rather than
  // waiting on.
  void GiveUpWhen(std::function<bool()> stop) { stop_ = std::move(stop); }
  // The text followed by CR LF.
  int WriteLine(std::string_view text);
  // Many lines at once: `text` holds ends.size() lines, each already ended
  // by CR LF, line i ending just before text[ends[i]] (the last at
  // text.size()). The same writes reach the file at the same lines as
  // calling WriteLine for each; stops at the first failing one, `taken`
  // counting the lines handed over until then, the failing one included, as
  // a caller of WriteLine counts its calls.
  int WriteLines(std::string_view text, std::span<const uint32_t> ends, int64_t& taken);
  // Flushes, closes and (for a replacement) renames. Returns the first
  // error of any write, of the close or of the rename; on error a
  // replacement's new file is removed and the target is as it was.
  // DosFileNotOpen when nothing is open.
  int Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Gives up at once: closes without renaming and removes a replacement's
  // new file, so the target is as it was (also for a program that ends in
  // the middle of the writing).
  void Abandon();

 private:
  int Flush();
  // Flushes the buffer with `more` after it, as one write of both.
  int FlushWith(std::string_view more);
  // Closes the target's directory and forgets the names in it.
  void LetGoOfDir();
  // Gives up a replacement not yet begun, with `error`.
  int Refuse(int error);

  int fd_ = -1;
  bool borrowed_ = false;  // fd_ is the standard output, not this writer's to close
  bool pipe_closed_ = false;
  std::function<bool()> stop_;
  int dir_ = -1;               // a replacement's directory, held open
  std::string target_, temp_;  // names in dir_; temp_ non-empty for a replacement
  std::string buf_;
  int error_ = DosOk;
  // A replacement's bytes written, and how far the disk was asked to take
  // them already.
  int64_t written_ = 0, sent_ = 0;
};

}  // namespace vz
