// SPDX-License-Identifier: MIT
// DOS files and directories on the host file tree.
//
// The program speaks DOS paths ("C:\DIR\*.TXT", backslashes, a drive letter)
// and this module maps them onto the one Linux tree: a drive letter and colon
// stand for the tree itself, "\" and "/" both separate, and a path that does
// not exist as typed is resolved one part at a time ignoring letter case.
// The current directory is this module's own (a path plus an open directory
// descriptor), not the process's, so nothing here is global.
//
// Every operation that can fail returns a DOS error code (DosOk on success)
// that concerns that operation alone. The host's error numbers become DOS
// codes in one place, DosErrorOf, according to the kind of operation.
//
// This header is the whole public API of the files module: bounded texts,
// path splitting and masks, the file system with its current directory and
// enumeration, line ends, text files and record files.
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
#include <vector>

namespace vz {

// DOS error codes, as the runtime reports them.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyFiles = 4,
  DosAccessDenied = 5,
  DosNoMoreFiles = 18,
  DosReadFault = 100,   // disk read error
  DosWriteFault = 101,  // disk write error (full disk, file too large, ...)
  DosFileNotOpen = 103,
};

// The kind of operation a host error arose in; the same host error can mean
// different things to each (ENOENT is a missing file to an open but a
// missing directory on the way to a create).
enum class FileOp : uint8_t {
  Open,       // opening, reading or deleting something that should exist
  Create,     // making a new file or directory, or renaming onto a name
  Write,      // writing to or closing an open file
  Directory,  // entering or listing a directory
};

// The DOS code for the host error number `err` met by an operation of kind
// `op`. A loop of links (or too many of them) is a path that cannot be
// followed in every kind: DosPathNotFound. A full disk is DosWriteFault
// wherever it can arise; a name already taken is DosAccessDenied.
DosError DosErrorOf(int err, FileOp op);

// The identity of a file (its device and inode, and its birth time where
// the file system keeps one), which names it whatever path or link leads to
// it, and tells a file this run made from one that took its name since,
// even one that was given the inode number a deleted file had. A birth time
// of 0 is unknown and matches any.
struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Born = 0;  // nanoseconds since the epoch; 0 when unknown
  bool operator==(const FileId& o) const {
    return Dev == o.Dev && Ino == o.Ino && (Born == 0 || o.Born == 0 || Born == o.Born);
  }
  bool Known() const { return Dev != 0 || Ino != 0; }
};

// A length-prefixed text of single bytes (code page 437) with at most kMax
// of them. Storing a longer value keeps its first kMax bytes.
struct LineText {
  static constexpr int kMax = 80;
  uint8_t Len = 0;
  char Text[kMax] = {};

  void Assign(std::string_view s);
  std::string_view View() const { return {Text, Len}; }
  bool Empty() const { return Len == 0; }
};

// The one case rule of the program: a-z upper-cased, every other byte as
// it is (no locale is consulted).
constexpr char UpperAscii(char c) {
  return static_cast<char>(static_cast<uint8_t>(c - 'a') < 26 ? c - ('a' - 'A') : c);
}

// ---------------------------------------------------------------------------
// Paths and masks (pure)

// The directory part runs up to and including the last "\", "/" or ":"; the
// name from there up to the first "."; the extension is the rest, dot
// included. Nothing is cut: the host's names are longer than DOS's.
// "C:\DIR\SUBDIR\*.*" gives "C:\DIR\SUBDIR\", "*" and ".*".
struct PathParts {
  std::string Dir, Name, Ext;
};
PathParts SplitPath(std::string_view path);

// A wildcard mask against a whole host name, ignoring letter case (a-z
// only): "*" any run of characters, "?" exactly one. A mask ending in ".*"
// also matches the name without that extension, so "*.*" matches every name
// and "NOTES.*" matches "notes". Names beginning with "." match like any other.
bool MaskMatches(std::string_view mask, std::string_view name);

// A DOS path in host form: a leading drive letter and colon are dropped and
// every "\" becomes "/". "C:\DIR\F.TXT" gives "/DIR/F.TXT", "C:" gives "",
// "C:SUB" gives "SUB".
std::string HostForm(std::string_view dos_path);

// Host paths: `name` under `dir` (one "/" between them), and the directory a
// path lies in ("/" for a name in the root, "" for a bare name).
std::string JoinPath(std::string_view dir, std::string_view name);
std::string ParentDir(std::string_view path);

// ---------------------------------------------------------------------------
// Line ends

// The instruction sets the line-end loops (and the scan's block search) are
// written for. Scalar runs anywhere; the others only on x86-64 processors
// that have them.
enum class VectorSet : uint8_t { Scalar, Sse2, Avx2 };
// The widest set this processor has.
VectorSet BestVectorSet();
// The processor cores this process may run on (at least 1).
int UsableCores();
// The threads a command that works on several uses: `requested` when above
// 0, else VAZEZA_THREADS when it holds a whole number above 0 (at most
// 1024), else the usable cores, at most 16 (more stop helping: the work is
// then bound by the memory's bandwidth and by the thread writing results).
int WorkThreads(int requested);

// Finds CR and LF bytes in a stretch with the loops of one instruction set.
class LineEnds {
 public:
  explicit LineEnds(VectorSet set = BestVectorSet());
  // The first CR or LF in [from, end), or end.
  const char* First(const char* from, const char* end) const;
  // The last CR or LF in [from, end), or nullptr.
  const char* Last(const char* from, const char* end) const;

 private:
  VectorSet set_;
};

// The lines of a stretch one after another, for readers that take every
// line: the line ends are found 64 bytes at a time as the bits of a mask.
class LineCursor {
 public:
  LineCursor(const char* begin, const char* end) : base_(begin), end_(end) { Load(); }

  // The first CR or LF at or after `from`, or the stretch's end.
  const char* Next(const char* from) {
    if (from - base_ >= kChunk) {
      base_ = from;  // past the bits at hand (after a long line)
      Load();
    }
    for (;;) {
      const uint64_t m = mask_ & (~uint64_t{0} << (from - base_));
      if (m != 0) return base_ + __builtin_ctzll(m);
      if (end_ - base_ <= kChunk) return end_;
      base_ += kChunk;
      from = base_;
      Load();
    }
  }

 private:
  static constexpr ptrdiff_t kChunk = 64;
  void Load();

  const char* base_;  // the first byte the mask stands for
  const char* end_;
  uint64_t mask_ = 0;  // bit i: a CR or LF at base_ + i
};

// ---------------------------------------------------------------------------
// The file system, with its current directory

// Attribute bits of the enumeration mask.
enum FindAttrBits : uint8_t {
  AttrReadOnly = 0x01,
  AttrHidden = 0x02,
  AttrSystem = 0x04,
  AttrVolume = 0x08,
  AttrDirectory = 0x10,
  AttrArchive = 0x20,
};

class FileSystem {
 public:
  // Starts in the process's current directory.
  FileSystem();
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The current directory as an absolute host path ("/" for the root).
  const std::string& CurrentDir() const { return cwd_; }
  // Descriptor of the current directory (for openat and friends).
  int DirFd() const { return dirfd_; }

  // Change directory. An empty path does nothing and succeeds; "X:" alone
  // keeps the current directory; otherwise the path (absolute, or relative
  // to the current directory) must name a directory, found as typed or else
  // part by part ignoring letter case. DosPathNotFound when there is no such
  // directory, DosAccessDenied when it cannot be entered.
  DosError ChangeDir(std::string_view path);

  // The host path that `path` (DOS or host form, absolute or relative) names
  // now: existing parts found ignoring letter case as for ChangeDir, a last
  // part that does not exist kept as typed. Absolute result.
  //
  // Paths given here are code page 437: each byte of 128 and above reaches
  // the host as its character in UTF-8 (a part is also found by its bytes as
  // they are, and by the code page 437 form of an entry's name). The name
  // FindFirst or FindNext gave last names that very entry.
  std::string Resolve(std::string_view path) const;

  // Enumeration of the current directory by mask. Only regular files (or
  // links to them) are listed; directories too when attr has AttrDirectory.
  // FIFOs, sockets, devices and broken links never are. Names come in byte
  // order. A name is handed out in code page 437 (each UTF-8 character as
  // its byte, "?" where code page 437 lacks it, bytes that are not UTF-8 as
  // they are), and the mask is matched against that form. Returns DosOk
  // with a name, or DosNoMoreFiles (nothing more, or an
  // empty mask, or a mask holding a separator) / DosPathNotFound (the
  // directory cannot be listed). The whole directory is read by FindFirst.
  DosError FindFirst(std::string_view mask, uint8_t attr, std::string& name);
  // The same, calling `each` with every name it lists as it reads the
  // directory, in the directory's own order (before the names are put in
  // byte order), so a caller can start on the entries meanwhile.
  DosError FindFirst(std::string_view mask, uint8_t attr, std::string& name,
                     const std::function<void(const std::string&)>& each);
  DosError FindNext(std::string& name);
  // The names FindNext would still give, all at once, appended to `names`;
  // the listing is then over, as after FindNext's DosNoMoreFiles. With
  // `listed`, each name's place in the directory's own order (the order
  // `each` saw them in) is appended there too.
  void FindRest(std::vector<std::string>& names, std::vector<uint32_t>* listed = nullptr);
  // That place of the name FindFirst or FindNext gave last.
  uint32_t LastListed() const { return last_found_.Listed; }

  // Deletes the file `path` names. DosFileNotFound when there is none.
  DosError Delete(std::string_view path);
  // Asks the system to start reading the first `bytes` of the file `name`
  // (in the current directory) into its cache, without waiting: a reader
  // that comes to it soon finds it there. Nothing happens for anything but
  // a regular file, and failure is no error.
  void ReadAhead(std::string_view name, int64_t bytes) const;

  // --- Files the program makes for itself ---

  // The identity of the file `path` names, links followed. The path is
  // taken as written (no search ignoring case), relative to the current
  // directory unless absolute, so it costs one system call.
  DosError IdentityOf(std::string_view path, FileId& id) const;
  // The identity of the open file `fd` (unknown when it cannot be had).
  static FileId IdentityOfOpen(int fd);
  // Whether a new file can be made in the directory `dir` (a host path):
  // DosOk when it is a directory on a file system that is writable and has
  // a block left to use; DosWriteFault when it is full; otherwise the error
  // of looking at it. Nothing is created.
  DosError ProbePlace(const std::string& dir) const;
  // Makes a new directory readable by this user alone (mode 0700 whatever
  // the umask) under the host's temporary directory ($TMPDIR, else /tmp)
  // with a unique name, and gives its host path in `dir`.
  DosError MakePrivateDir(std::string& dir) const;
  // Creates the file `host_path` for reading and writing with mode 0600
  // whatever the umask, only when nothing of that name exists (not even a
  // link, which is never followed), and gives its descriptor (closed on
  // exec) in `fd` and its identity in `id`. DosAccessDenied when the name
  // is taken.
  DosError CreateExclusive(const std::string& host_path, int& fd, FileId& id) const;
  // Deletes the file at `host_path` (taken as written, a link not followed)
  // only while it is still the file `id`, so a file that took its name
  // since is left alone. Safe to run in a signal handler: it allocates
  // nothing. DosFileNotFound when that file is no longer there.
  static DosError DeleteIfSame(const std::string& host_path, FileId id);
  // Removes the empty directory `host_path`. Safe in a signal handler.
  static DosError RemoveDir(const std::string& host_path);

 private:
  std::string cwd_;
  int dirfd_ = -1;
  struct Found {
    std::string Host, Shown;  // the entry's host name and its code page 437 form
    uint32_t Listed = 0;      // its place in the directory's own order
  };
  std::vector<Found> found_;
  size_t next_found_ = 0;
  Found last_found_;  // the entry handed out last, until the listing or directory changes
};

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

// Reads a text file in large blocks through one buffer that is reused from
// file to file. A line ends at CR, CR LF or a lone LF; Ctrl-Z (26) or the
// physical end ends the file; a last line without a line end is still read.
// Once it has read as many bytes as the file held when it was opened, the
// reader makes no further read to look for more (so a small file costs one
// read); a file that grows while it is read is read about that far. A file
// that tells no size (some system files) is read until a read finds none.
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
  // taking these lines and then ReadLine, over and over, reads exactly the
  // lines ReadLine alone would. Valid until the next call that reads.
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

  // The file's size when it was opened.
  int64_t Size() const { return size_; }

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
  SharedFile Share() const { return file_; }
  // Limits a reader opened whole to the first piece of its file: the lines
  // that begin before `end`.
  void LimitTo(int64_t end) { piece_end_ = end; }
  // True when the text ended (a Ctrl-Z, the physical end, a read error)
  // before the end of the piece: no later piece of the file has lines.
  bool EndedInPiece() const { return at_eof_ && text_end_ < piece_end_; }
  // Makes every later read find the end once `stop` is set, so a reader
  // in the middle of a line of gigabytes can be abandoned at once.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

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

  int fd_ = -1;
  SharedFile file_;          // holds fd_ open
  bool at_offsets_ = false;  // reads a file another reader opened
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, end_ = 0;
  LineEnds ends_;
  bool at_eof_ = false;  // no more bytes will come from the file
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = 0;  // the file's size at the open (of the first piece)
  // The file offset of the next read and of the buffer's first byte; where
  // the text was found to end (once at_eof_); where the piece ends (no
  // limit for a whole file).
  int64_t next_at_ = 0, block_at_ = 0, text_end_ = 0, piece_end_ = kWhole;
  static constexpr int64_t kWhole = INT64_MAX;
  const std::atomic<bool>* stop_ = nullptr;
  bool saw_ctrl_z_ = false;
  bool caller_finds_ctrl_z_ = false;
  size_t checked_ = 0;  // the buffer holds no Ctrl-Z before this (or the caller finds it)
  int error_ = DosOk;
  std::function<void()> block_hook_;
};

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

  int fd_ = -1;
  std::string target_, temp_;  // temp_ non-empty for a replacement
  std::string buf_;
  int error_ = DosOk;
};

// ---------------------------------------------------------------------------
// Record files

// A file of fixed-size records with no header, numbered from 0, opened for
// reading and writing. Writes go through a large buffer; a failed flush cuts
// the file back to its last whole record, so a record is never torn.
class RecordFile {
 public:
  explicit RecordFile(size_t record_size);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Creates (empties) the file, ready to write from record 0.
  int Create(const FileSystem& fs, std::string_view path);
  // Creates a new file at the host path, ready to write from record 0:
  // exclusively, never through a link, mode 0600 whatever the umask (see
  // FileSystem::CreateExclusive). An existing file is never opened or
  // emptied, so every file made this way starts new.
  DosError CreateNew(const FileSystem& fs, const std::string& host_path);
  // Opens an existing file with the position at record 0.
  int Open(const FileSystem& fs, std::string_view path);
  // Writes the next record (RecordSize() bytes).
  int Write(const uint8_t* record);
  // Writes the next record: the byte `first`, the bytes of `text` (as many
  // as fit), then zeros up to RecordSize().
  int WriteText(uint8_t first, std::string_view text);
  // Writes `n` records (n * RecordSize() bytes) as that many calls of Write
  // would, the same records reaching the file, whole blocks going straight
  // from `records`. Stops at the first failing write;
  // `taken` counts the records handed over until then, the failing one
  // included, as a caller of Write counts its calls.
  int WriteRecords(const uint8_t* records, int64_t n, int64_t& taken);
  // Reads the record at the position into `record` and advances. At or past
  // the end: DosReadFault, `record` untouched and the position unchanged.
  int Read(uint8_t* record);
  // Block access for fast readers: the records from the position on that
  // one read brings in, without copying them: `records` points at `n` of
  // them (n = 0 at the end), valid until the next call on this file. The
  // position stays; Seek past the records used. The error of the read.
  int PeekRecords(const uint8_t*& records, int64_t& n);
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
  // Writes `bytes` of whole records as the records from wstart_ on, `done`
  // of them reaching the file; on a failure cuts the file back to its whole
  // records.
  int WriteOut(const char* data, size_t bytes, size_t& done);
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
  int64_t pos_ = 0;   // record number of the next read or write
  std::string wbuf_;  // records written but not yet flushed, starting at wstart_
  int64_t wstart_ = 0;
  std::string rbuf_;  // a block of records read ahead, starting at rstart_
  int64_t rstart_ = 0, rcount_ = 0;
  int64_t count_ = 0;  // whole records in the file, as far as known
  int error_ = DosOk;
};

}  // namespace vz
