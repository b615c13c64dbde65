// SPDX-License-Identifier: MIT
// The machine's floors beside the scan: how fast the same files can be read,
// and the same bytes written, with nothing else done.
//
//   floor_driver list THREADS DIR [DIR...]
//   floor_driver read [OPTIONS] THREADS DIR [DIR...]
//   floor_driver write THREADS BYTES FILE
//   floor_driver behind THREADS BYTES FILE
//
// list: every regular file of the directories (not their subdirectories)
// is read with read() in blocks of 256 KiB (the scan's block) by THREADS
// threads while this one lists them, a file larger than 4 MiB in pieces of
// that size as the scan cuts it; nothing is done with the bytes, and no
// system call is made that the reading does not need (see ListRead).
// read: the same files, listed first, cut into pieces of 4 MiB as the scan cuts them, is read with
// pread() in blocks of 256 KiB (the scan's block) by THREADS threads, each taking the next piece;
// nothing is done with the bytes. Its options are the other ways of reading the same files, to be
// measured cold against it: --piece BYTES (0: every file whole, by one thread, its size not asked
// for),
// --block BYTES (the size of each read), --shared (a file's pieces through
// the one descriptor its first piece opened, as the scan reads them),
// --hint (posix_fadvise SEQUENTIAL or WILLNEED, or readahead(2), on each
// piece as it is opened), --ahead UNITS (a thread taking a piece asks with
// WILLNEED for the one UNITS places after it), --inode-order (the pieces
// in the order of the files' inode numbers, not the directory's). write: FILE is made anew
// (any file there removed first, untimed) and BYTES bytes are written into
// it by THREADS threads, each taking the next MiB and writing it where it
// belongs with pwrite. behind: as the work file is written behind the scan's
// committer, THREADS threads fill the next MiB each into a ring of 16 (the
// bytes the program holds waiting, about) and one more thread writes them in
// order with pwrite as they are filled, so every byte written was made on
// another core a moment before. Each prints one line of key=value figures:
// the seconds from the first read or write to the last (list: from the
// start of the listing), the bytes, the threads (list: and the files).
//
// This is a measuring tool beside the program: its threads are plain
// std::threads, nothing of the program is used.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/measures.h"

namespace vz::bench {
namespace {

constexpr int64_t kPiece = 4 << 20;
constexpr size_t kReadBlock = 256 * 1024;
constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kAlign = 4096;

struct Piece {
  const std::string* Path;
  int64_t At, Bytes;
};

int Usage() {
  std::fprintf(stderr,
               "usage: floor_driver list THREADS DIR [DIR...]\n"
               "       floor_driver read [--piece BYTES] [--block BYTES] [--shared]\n"
               "           [--hint none|sequential|willneed|readahead] [--ahead UNITS]\n"
               "           [--inode-order] THREADS DIR [DIR...]\n"
               "       floor_driver write THREADS BYTES FILE\n"
               "       floor_driver behind THREADS BYTES FILE\n");
  return 2;
}

void RunThreads(int threads, const std::function<void()>& body) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(body);
  for (std::thread& t : pool) t.join();
}

// How the files are read: the scan's way by default; the others are the
// ways of reading the same files measured against it, cold.
struct ReadWay {
  int64_t Piece = kPiece;     // 0: each file whole, by one thread
  size_t Block = kReadBlock;  // the size of each read
  enum Advice { None, Sequential, WillNeed, ReadAheadCall };
  Advice Hint = None;
  int Ahead = 0;            // units ahead that a thread hints WILLNEED as it takes one
  bool Shared = false;      // a file's pieces through one descriptor, pread at offsets
  bool InodeOrder = false;  // the units in inode order rather than the directory's
};

struct Unit {
  size_t File;
  int64_t At, Bytes;  // Bytes < 0: to the file's end
};

// One descriptor per file shared by its pieces, opened by the first piece
// taken and closed by the last one done.
struct SharedFd {
  std::atomic<int> Fd{-2};
  std::atomic<int> Left{0};
};

int OpenAt(int dir, const std::string& name) {
  return openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
}

void Advise(int fd, const Unit& u, ReadWay::Advice how) {
  const off_t len = u.Bytes < 0 ? 0 : static_cast<off_t>(u.Bytes);
  switch (how) {
    case ReadWay::Sequential:
      posix_fadvise(fd, u.At, len, POSIX_FADV_SEQUENTIAL);
      break;
    case ReadWay::WillNeed:
      posix_fadvise(fd, u.At, len, POSIX_FADV_WILLNEED);
      break;
    case ReadWay::ReadAheadCall:
      readahead(fd, u.At, u.Bytes < 0 ? (64 << 20) : u.Bytes);
      break;
    case ReadWay::None:
      break;
  }
}

int Read(int threads, const ReadWay& way, const std::vector<std::string>& dirs) {
  struct File {
    int Dir;
    std::string Name;
    int64_t Size;
    ino_t Ino;
  };
  std::vector<File> files;
  std::vector<int> dir_fds;
  for (const std::string& d : dirs) {
    DIR* dir = opendir(d.c_str());
    if (dir == nullptr) {
      std::fprintf(stderr, "floor_driver: cannot list %s\n", d.c_str());
      return 1;
    }
    const int dfd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_fds.push_back(dfd);
    while (const dirent* e = readdir(dir)) {
      // Whole files need no size: the directory's type is enough.
      if (way.Piece == 0 && e->d_type != DT_UNKNOWN) {
        if (e->d_type == DT_REG) files.push_back({dfd, e->d_name, -1, e->d_ino});
        continue;
      }
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        files.push_back({dfd, e->d_name, st.st_size, e->d_ino});
    }
    closedir(dir);
  }
  if (way.InodeOrder) {
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.Ino < b.Ino; });
  }
  std::vector<Unit> units;
  for (size_t i = 0; i < files.size(); ++i) {
    if (way.Piece == 0) {
      units.push_back({i, 0, -1});
      continue;
    }
    for (int64_t at = 0; at == 0 || at < files[i].Size; at += way.Piece)
      units.push_back({i, at, std::min(way.Piece, files[i].Size - at)});
  }
  std::unique_ptr<SharedFd[]> shared(new SharedFd[files.size()]);
  for (const Unit& u : units) ++shared[u.File].Left;
  std::atomic<size_t> next{0};
  std::atomic<int64_t> total{0};
  const int64_t t0 = MonotonicNs();
  RunThreads(threads, [&] {
    // Aligned as the scan's block buffer is: a copy into a misaligned
    // buffer is slower.
    std::unique_ptr<char[]> raw(new char[way.Block + kAlign]);
    char* const buf = raw.get() + (kAlign - reinterpret_cast<uintptr_t>(raw.get()) % kAlign);
    int64_t mine = 0;
    for (size_t i; (i = next.fetch_add(1)) < units.size();) {
      const Unit& u = units[i];
      const File& f = files[u.File];
      if (way.Ahead > 0 && i + way.Ahead < units.size()) {
        const Unit& a = units[i + way.Ahead];
        const File& af = files[a.File];
        if (const int fd = OpenAt(af.Dir, af.Name); fd >= 0) {
          Advise(fd, a, ReadWay::WillNeed);
          close(fd);
        }
      }
      int fd;
      if (way.Shared) {
        SharedFd& s = shared[u.File];
        fd = s.Fd.load();
        if (fd == -2) {
          int mine_fd = OpenAt(f.Dir, f.Name);
          int expected = -2;
          if (s.Fd.compare_exchange_strong(expected, mine_fd)) {
            fd = mine_fd;
          } else {
            close(mine_fd);
            fd = expected;
          }
        }
      } else {
        fd = OpenAt(f.Dir, f.Name);
      }
      if (fd < 0) continue;
      Advise(fd, u, way.Hint);
      int64_t at = u.At;
      for (int64_t left = u.Bytes < 0 ? INT64_MAX : u.Bytes; left > 0;) {
        const ssize_t n =
            pread(fd, buf, static_cast<size_t>(std::min<int64_t>(left, way.Block)), at);
        if (n <= 0) break;
        left -= n;
        at += n;
        mine += n;
      }
      if (!way.Shared) {
        close(fd);
      } else if (--shared[u.File].Left == 0) {
        close(fd);
      }
    }
    total += mine;
  });
  const int64_t t1 = MonotonicNs();
  for (const int d : dir_fds) close(d);
  std::printf("elapsed=%.6f bytes=%lld files=%zu threads=%d\n", (t1 - t0) / 1e9,
              static_cast<long long>(total.load()), files.size(), threads);
  return 0;
}

// The options of read ahead of THREADS; false on one not known.
bool ParseWay(int& argc_at, int argc, char** argv, ReadWay& way) {
  for (; argc_at < argc && std::strncmp(argv[argc_at], "--", 2) == 0; ++argc_at) {
    const std::string opt = argv[argc_at];
    const auto value = [&]() -> const char* { return argc_at + 1 < argc ? argv[++argc_at] : ""; };
    if (opt == "--piece") {
      way.Piece = std::atoll(value());
    } else if (opt == "--block") {
      way.Block = static_cast<size_t>(std::atoll(value()));
      if (way.Block == 0) return false;
    } else if (opt == "--ahead") {
      way.Ahead = std::atoi(value());
    } else if (opt == "--shared") {
      way.Shared = true;
    } else if (opt == "--inode-order") {
      way.InodeOrder = true;
    } else if (opt == "--hint") {
      const std::string h = value();
      if (h == "none")
        way.Hint = ReadWay::None;
      else if (h == "sequential")
        way.Hint = ReadWay::Sequential;
      else if (h == "willneed")
        way.Hint = ReadWay::WillNeed;
      else if (h == "readahead")
        way.Hint = ReadWay::ReadAheadCall;
      else
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// The work of the read floor: names of one directory to open, or a later
// piece of a file opened already by name.
struct ReadJob {
  int Dir = -1;
  std::vector<char> Names;  // one after another, each ended by a zero
  std::string Name;         // a piece's file
  int64_t At = 0, End = 0;  // a piece's bytes
};

// Jobs handed from the listing (and from a reader that met a large file)
// to the readers; over once the listing ended and no job is left or being
// done.
class ReadQueue {
 public:
  void Push(ReadJob job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  void Listed() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      listed_ = true;
    }
    cv_.notify_all();
  }
  // The next job, or false when all is done; `Done` follows each job taken.
  bool Take(ReadJob& job) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !jobs_.empty() || (listed_ && busy_ == 0); });
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    return true;
  }
  void Done() {
    bool over;
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
      over = listed_ && busy_ == 0 && jobs_.empty();
    }
    if (over) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ReadJob> jobs_;
  bool listed_ = false;
  int busy_ = 0;
};

// Reads [at, end) of the open file `fd` (end -1: to its end) with read()
// from where it stands; a short read is the file's end. The bytes read.
int64_t ReadOn(int fd, char* buf, int64_t at, int64_t end) {
  int64_t got = 0;
  for (;;) {
    const size_t want = end < 0 ? kReadBlock
                                : static_cast<size_t>(std::min<int64_t>(
                                      end - at - got, static_cast<int64_t>(kReadBlock)));
    if (want == 0) return got;
    const ssize_t n = read(fd, buf, want);
    if (n <= 0) return got;
    got += n;
    if (static_cast<size_t>(n) < want) return got;
  }
}

int ListRead(int threads, const std::vector<std::string>& dirs) {
  // The cheapest way to read every file of the directories: this thread
  // lists them (getdents64 in large buffers, regular files by the type the
  // listing gives) and hands their names out 64 at a time as it goes, in
  // the directory's own order; each reader opens a name relative to its
  // directory, reads it in blocks until a short read (the end of a regular
  // file) and closes it, with no fstat, except for a file that fills its
  // first block: that one's size is asked for, and past 4 MiB its later
  // pieces are handed out as jobs of their own. Timed from before the
  // listing to the last close.
  constexpr size_t kNamesPerJob = 64;
  constexpr size_t kListBuffer = 256 * 1024;
  const int64_t t0 = MonotonicNs();
  ReadQueue queue;
  std::atomic<int64_t> total{0}, files{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // Aligned as the scan's block buffer is: a copy into a misaligned
      // buffer is slower.
      std::unique_ptr<char[]> raw(new char[kReadBlock + kAlign]);
      char* const buf = raw.get() + (kAlign - reinterpret_cast<uintptr_t>(raw.get()) % kAlign);
      int64_t mine = 0;
      for (ReadJob job; queue.Take(job); queue.Done()) {
        if (!job.Name.empty()) {
          const int fd = openat(job.Dir, job.Name.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          if (lseek(fd, job.At, SEEK_SET) == job.At) mine += ReadOn(fd, buf, job.At, job.End);
          close(fd);
          continue;
        }
        const char* const names_end = job.Names.data() + job.Names.size();
        for (const char* name = job.Names.data(); name < names_end;) {
          const char* const next = name + std::strlen(name) + 1;
          const int fd = openat(job.Dir, name, O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            name = next;
            continue;
          }
          int64_t got = ReadOn(fd, buf, 0, static_cast<int64_t>(kReadBlock));
          struct stat st;
          bool large = false;
          if (got == static_cast<int64_t>(kReadBlock) && fstat(fd, &st) == 0) {
            const int64_t size = st.st_size;
            for (int64_t at = kPiece; at < size; at += kPiece) {
              ReadJob piece;
              piece.Dir = job.Dir;
              piece.Name = name;
              piece.At = at;
              piece.End = std::min(size, at + kPiece);
              queue.Push(std::move(piece));
            }
            // The names after a large file go to the other readers
            // meanwhile, as the scan's run ends at a large file.
            large = true;
            if (next < names_end) {
              ReadJob rest;
              rest.Dir = job.Dir;
              rest.Names.assign(next, names_end);
              queue.Push(std::move(rest));
            }
            got += ReadOn(fd, buf, got, size > kPiece ? kPiece : -1);
          }
          mine += got;
          close(fd);
          if (large) break;
          name = next;
        }
      }
      total += mine;
    });
  }
  std::vector<int> open_dirs;
  std::unique_ptr<char[]> list(new char[kListBuffer]);
  bool failed = false;
  for (const std::string& d : dirs) {
    const int dir = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      std::fprintf(stderr, "floor_driver: cannot list %s\n", d.c_str());
      failed = true;
      break;
    }
    open_dirs.push_back(dir);
    ReadJob job;
    job.Dir = dir;
    size_t in_job = 0;
    for (;;) {
      const long n = syscall(SYS_getdents64, dir, list.get(), kListBuffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(list.get() + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        // A link counts as what it names, as the scan's listing takes it.
        if (e->d_type != DT_REG && ((e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) ||
                                    fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)))
          continue;
        job.Names.insert(job.Names.end(), name, name + std::strlen(name) + 1);
        ++files;
        if (++in_job == kNamesPerJob) {
          queue.Push(std::move(job));
          job = ReadJob{};
          job.Dir = dir;
          in_job = 0;
        }
      }
    }
    if (in_job > 0) queue.Push(std::move(job));
  }
  queue.Listed();
  for (std::thread& t : pool) t.join();
  const int64_t t1 = MonotonicNs();
  for (const int dir : open_dirs) close(dir);
  if (failed) return 1;
  std::printf("elapsed=%.6f bytes=%lld files=%lld threads=%d\n", (t1 - t0) / 1e9,
              static_cast<long long>(total.load()), static_cast<long long>(files.load()), threads);
  return 0;
}

// Closes the file written and prints the write's figures, or says it failed.
int EndWrite(int fd, bool failed, const std::string& path, int64_t t0, int64_t bytes, int threads) {
  const int64_t t1 = MonotonicNs();
  close(fd);
  if (failed) {
    std::fprintf(stderr, "floor_driver: a write to %s failed\n", path.c_str());
    return 1;
  }
  std::printf("elapsed=%.6f bytes=%lld threads=%d\n", (t1 - t0) / 1e9,
              static_cast<long long>(bytes), threads);
  return 0;
}

int Write(int threads, int64_t bytes, const std::string& path) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "floor_driver: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  const int64_t t0 = MonotonicNs();
  RunThreads(threads, [&] {
    std::unique_ptr<char[]> raw(new char[kWriteChunk + kAlign]);
    char* const buf = raw.get() + (kAlign - reinterpret_cast<uintptr_t>(raw.get()) % kAlign);
    std::memset(buf, 'x', kWriteChunk);
    for (int64_t at; (at = next.fetch_add(kWriteChunk)) < bytes;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(kWriteChunk, bytes - at));
      if (pwrite(fd, buf, want, at) != static_cast<ssize_t>(want)) failed = true;
    }
  });
  return EndWrite(fd, failed, path, t0, bytes, threads);
}

int Behind(int threads, int64_t bytes, const std::string& path) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "floor_driver: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  constexpr int64_t kRing = 16;
  const int64_t chunks = (bytes + kWriteChunk - 1) / static_cast<int64_t>(kWriteChunk);
  std::unique_ptr<char[]> raw(new char[kRing * kWriteChunk + kAlign]);
  char* const ring = raw.get() + (kAlign - reinterpret_cast<uintptr_t>(raw.get()) % kAlign);
  // Slot i % kRing holds chunk i once made[i % kRing] is i + 1; the writer
  // frees it for chunk i + kRing by setting written[i % kRing] to i + 1.
  std::unique_ptr<std::atomic<int64_t>[]> made(new std::atomic<int64_t>[kRing]);
  std::unique_ptr<std::atomic<int64_t>[]> written(new std::atomic<int64_t>[kRing]);
  for (int64_t i = 0; i < kRing; ++i) {
    made[i] = 0;
    written[i] = i - kRing + 1;  // free for chunk i
  }
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  const int64_t t0 = MonotonicNs();
  std::thread writer([&] {
    for (int64_t i = 0; i < chunks; ++i) {
      std::atomic<int64_t>& m = made[i % kRing];
      for (int64_t v; (v = m.load()) != i + 1;) m.wait(v);
      const int64_t at = i * static_cast<int64_t>(kWriteChunk);
      const size_t want = static_cast<size_t>(std::min<int64_t>(kWriteChunk, bytes - at));
      if (pwrite(fd, ring + (i % kRing) * kWriteChunk, want, at) != static_cast<ssize_t>(want))
        failed = true;
      written[i % kRing] = i + 1;
      written[i % kRing].notify_all();
    }
  });
  RunThreads(threads, [&] {
    for (int64_t i; (i = next.fetch_add(1)) < chunks;) {
      std::atomic<int64_t>& w = written[i % kRing];
      for (int64_t v; (v = w.load()) != i - kRing + 1;) w.wait(v);
      std::memset(ring + (i % kRing) * kWriteChunk, 'a' + static_cast<int>(i % 26), kWriteChunk);
      made[i % kRing] = i + 1;
      made[i % kRing].notify_all();
    }
  });
  writer.join();
  return EndWrite(fd, failed, path, t0, bytes, threads);
}

int Main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  if (mode == "list") {
    const int n = std::atoi(argv[2]);
    if (n < 1) return Usage();
    return ListRead(n, std::vector<std::string>(argv + 3, argv + argc));
  }
  if (mode == "read") {
    ReadWay way;
    int at = 2;
    if (!ParseWay(at, argc, argv, way) || at + 1 >= argc) return Usage();
    const int n = std::atoi(argv[at]);
    if (n < 1) return Usage();
    return Read(n, way, std::vector<std::string>(argv + at + 1, argv + argc));
  }
  const int threads = std::atoi(argv[2]);
  if (threads < 1) return Usage();
  if (mode == "write" && argc == 5) return Write(threads, std::atoll(argv[3]), argv[4]);
  if (mode == "behind" && argc == 5) return Behind(threads, std::atoll(argv[3]), argv[4]);
  return Usage();
}

}  // namespace
}  // namespace vz::bench

int main(int argc, char** argv) { return vz::bench::Main(argc, argv); }
