// SPDX-License-Identifier: MIT
// The machine's floors beside the scan: how fast the same files can be read,
// and the same bytes written, with nothing else done.
//
//   floor_driver read THREADS DIR [DIR...]
//   floor_driver write THREADS BYTES FILE
//   floor_driver behind THREADS BYTES FILE
//
// read: every regular file of the directories (not their subdirectories),
// cut into pieces of 4 MiB as the scan cuts them, is read with read() in
// blocks of 256 KiB (the scan's block) by THREADS threads, each taking the
// next piece; nothing is done with the bytes. write: FILE is made anew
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
               "usage: floor_driver read THREADS DIR [DIR...]\n"
               "       floor_driver write THREADS BYTES FILE\n"
               "       floor_driver behind THREADS BYTES FILE\n");
  return 2;
}

void RunThreads(int threads, const std::function<void()>& body) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(body);
  for (std::thread& t : pool) t.join();
}

int Read(int threads, const std::vector<std::string>& dirs) {
  std::vector<std::string> paths;
  std::vector<int64_t> sizes;
  for (const std::string& d : dirs) {
    DIR* dir = opendir(d.c_str());
    if (dir == nullptr) {
      std::fprintf(stderr, "floor_driver: cannot list %s\n", d.c_str());
      return 1;
    }
    while (const dirent* e = readdir(dir)) {
      const std::string p = d + "/" + e->d_name;
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        paths.push_back(p);
        sizes.push_back(st.st_size);
      }
    }
    closedir(dir);
  }
  std::vector<Piece> pieces;
  for (size_t i = 0; i < paths.size(); ++i) {
    for (int64_t at = 0; at == 0 || at < sizes[i]; at += kPiece)
      pieces.push_back({&paths[i], at, std::min(kPiece, sizes[i] - at)});
  }
  std::atomic<size_t> next{0};
  std::atomic<int64_t> total{0};
  const int64_t t0 = MonotonicNs();
  RunThreads(threads, [&] {
    // Aligned as the scan's block buffer is: a copy into a misaligned
    // buffer is slower.
    std::unique_ptr<char[]> raw(new char[kReadBlock + kAlign]);
    char* const buf = raw.get() + (kAlign - reinterpret_cast<uintptr_t>(raw.get()) % kAlign);
    int64_t mine = 0;
    for (size_t i; (i = next.fetch_add(1)) < pieces.size();) {
      const Piece& p = pieces[i];
      const int fd = open(p.Path->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (p.At > 0) lseek(fd, p.At, SEEK_SET);
      for (int64_t left = p.Bytes; left > 0;) {
        const ssize_t n = read(fd, buf, std::min<int64_t>(left, kReadBlock));
        if (n <= 0) break;
        left -= n;
        mine += n;
      }
      close(fd);
    }
    total += mine;
  });
  const int64_t t1 = MonotonicNs();
  std::printf("elapsed=%.6f bytes=%lld files=%zu threads=%d\n", (t1 - t0) / 1e9,
              static_cast<long long>(total.load()), paths.size(), threads);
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
  const int threads = std::atoi(argv[2]);
  if (threads < 1) return Usage();
  if (mode == "read") return Read(threads, std::vector<std::string>(argv + 3, argv + argc));
  if (mode == "write" && argc == 5) return Write(threads, std::atoll(argv[3]), argv[4]);
  if (mode == "behind" && argc == 5) return Behind(threads, std::atoll(argv[3]), argv[4]);
  return Usage();
}

}  // namespace
}  // namespace vz::bench

int main(int argc, char** argv) { return vz::bench::Main(argc, argv); }
