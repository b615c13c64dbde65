// SPDX-License-Identifier: MIT
// The machine's floors beside the scan: how fast the same files can be read,
// and the same bytes written, with nothing else done.
//
//   floor_driver read THREADS DIR [DIR...]
//   floor_driver write THREADS BYTES FILE
//   floor_driver behind THREADS BYTES FILE
//
// read: every regular file of the directories (not their subdirectories),
// cut into pieces of 4 MiB as the scan cuts them, is read with pread() in
// blocks of 256 KiB (the scan's block) by THREADS threads, each taking the
// next piece; nothing is done with the bytes. Its options are the other
// ways of reading the same files, to be measured cold against it: --piece
// BYTES (0: every file whole, by one thread, its size not asked for),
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
// the seconds from the first read or write to the last, the bytes, the
// threads.
//
// This is a measuring tool beside the program: its threads are plain
// std::threads, nothing of the program is used.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
               "usage: floor_driver read [--piece BYTES] [--block BYTES] [--shared]\n"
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

int Main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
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
