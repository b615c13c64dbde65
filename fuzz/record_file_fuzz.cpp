// SPDX-License-Identifier: MIT
// The record file against a model: a byte string and a position.
//
// Input: byte 0 picks the record size (81, the work file's, or 1 to 64),
// byte 1 how many times the initial content repeats (so files run past
// the reader's block of records), byte 2 the length of that content, which
// follows; every later byte is one operation with its arguments: read,
// write, seek (near, far, negative, past any offset), end test, count,
// position, close and open again, create (emptying). Each result is
// checked against the model; records are read into buffers of exactly the
// record size, so a read that overran would be caught.
//
// The model: the count is the file size divided by the record size (a torn
// tail is no record); a read at the position returns the record there and
// advances, or fails past the last whole record and leaves the buffer and
// the position alone; a write puts the record at the position (a gap left
// by a seek past the end reads as zeros) and advances.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/files/files.h"
#include "platform/record_files/record_files.h"

namespace {

constexpr size_t kModelCap = 640 * 1024;  // writes beyond this offset are not tried

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool More() const { return i_ < n_; }
  uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  uint32_t Word() {
    const uint32_t lo = Byte();
    return lo | (static_cast<uint32_t>(Byte()) << 8);
  }
  std::string Bytes(size_t n) {
    n = std::min(n, n_ - i_);
    std::string s(reinterpret_cast<const char*>(d_ + i_), n);
    i_ += n;
    return s;
  }

 private:
  const uint8_t* d_;
  size_t n_, i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vz::fuzz::Scratch().Sub("records.dat");
  static vz::FileSystem fs;

  Input in(data, size);
  const uint8_t pick = in.Byte();
  const size_t rs = (pick % 4 == 0) ? static_cast<size_t>(pick / 4 % 64) + 1 : 81;
  const size_t repeat = static_cast<size_t>(in.Byte()) + 1;
  const std::string chunk = in.Bytes(in.Byte() * 4);
  std::string model;
  for (size_t i = 0; i < repeat && model.size() < kModelCap; ++i) model += chunk;
  vz::fuzz::WriteWhole(path, model);

  vz::RecordFile rf(rs);
  FUZZ_CHECK(rf.Open(fs, path) == vz::DosOk);
  int64_t pos = 0;
  const auto count = [&] { return static_cast<int64_t>(model.size() / rs); };

  std::vector<uint8_t> rec(rs);
  uint8_t stamp = 0;
  while (in.More()) {
    const uint8_t op = in.Byte();
    switch (op % 9) {
      case 0:
      case 1: {  // read
        std::memset(rec.data(), 0xEE, rs);
        const int r = rf.Read(rec.data());
        if (pos < count()) {
          FUZZ_CHECK(r == vz::DosOk);
          FUZZ_CHECK(std::memcmp(rec.data(), model.data() + pos * rs, rs) == 0);
          ++pos;
        } else {
          FUZZ_CHECK(r != vz::DosOk);
          for (uint8_t b : rec) FUZZ_CHECK(b == 0xEE);
        }
        break;
      }
      case 2:
      case 3: {  // write
        if (static_cast<size_t>(pos) * rs + rs > kModelCap) break;
        ++stamp;
        for (size_t i = 0; i < rs; ++i) rec[i] = static_cast<uint8_t>(stamp + i * 7);
        FUZZ_CHECK(rf.Write(rec.data()) == vz::DosOk);
        const size_t at = static_cast<size_t>(pos) * rs;
        if (model.size() < at + rs) model.resize(at + rs, '\0');
        std::memcpy(model.data() + at, rec.data(), rs);
        ++pos;
        break;
      }
      case 4: {  // seek
        const uint8_t how = in.Byte();
        int64_t n = 0;
        switch (how % 6) {
          case 0:
            n = in.Word() % (count() + 3);
            break;
          case 1:
            n = count();
            break;
          case 2:
            n = count() + 1 + in.Byte();
            break;
          case 3:
            n = -1 - static_cast<int64_t>(in.Byte());
            break;
          case 4:
            n = std::numeric_limits<int64_t>::max() - in.Byte();
            break;
          default:
            n = static_cast<int64_t>(in.Word()) << 24;
            break;
        }
        const int r = rf.Seek(n);
        if (n >= 0 && n <= std::numeric_limits<off_t>::max() / static_cast<off_t>(rs)) {
          FUZZ_CHECK(r == vz::DosOk);
          pos = n;
        } else {
          FUZZ_CHECK(r != vz::DosOk);
          FUZZ_CHECK(rf.Position() == pos);
        }
        break;
      }
      case 5:
        FUZZ_CHECK(rf.AtEnd() == (pos >= count()));
        break;
      case 6:
        FUZZ_CHECK(rf.Count() == count());
        FUZZ_CHECK(rf.Position() == pos);
        break;
      case 7:  // close and open again
        FUZZ_CHECK(rf.Close() == vz::DosOk);
        FUZZ_CHECK(vz::fuzz::ReadWhole(path) == model);
        FUZZ_CHECK(rf.Open(fs, path) == vz::DosOk);
        pos = 0;
        break;
      default:  // create, emptying
        FUZZ_CHECK(rf.Create(fs, path) == vz::DosOk);
        model.clear();
        pos = 0;
        break;
    }
  }
  FUZZ_CHECK(rf.Close() == vz::DosOk);
  FUZZ_CHECK(vz::fuzz::ReadWhole(path) == model);
  return 0;
}
