// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a check that aborts with a message (libFuzzer
// then keeps the input as a crash), and a scratch directory that lives as
// long as the fuzzing process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vz::fuzz {

// A private directory in memory where possible (/dev/shm), else under the
// temporary directory; removed with its files when the process ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* bases[] = {"/dev/shm", getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
      if (base == nullptr || *base == '\0') continue;
      std::string tmpl = std::string(base) + "/vazeza-fuzz-XXXXXX";
      if (mkdtemp(tmpl.data()) != nullptr) {
        path_ = tmpl;
        return;
      }
    }
    std::fprintf(stderr, "no scratch directory\n");
    std::abort();
  }
  ~ScratchDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  // The full path of `name` inside the directory, removed at the end.
  std::string File(const std::string& name) {
    std::string p = path_ + "/" + name;
    files_.push_back(p);
    return p;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// The lines of a text file by the reading rules, worked out the plain way:
// Ctrl-Z ends the file; a line ends at CR, CR LF or a lone LF; a last line
// without an end still counts; each line keeps at most `keep` bytes.
inline std::vector<std::string> ModelLines(std::string_view text,
                                           size_t keep = std::string_view::npos) {
  if (const size_t z = text.find('\x1a'); z != std::string_view::npos) text = text.substr(0, z);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {  // a last line without a line end
      lines.emplace_back(text.substr(i, keep));
      break;
    }
    lines.emplace_back(text.substr(i, std::min(end - i, keep)));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

// Whether `bytes` begin with a UTF-16 byte order mark; big endian in `big`.
inline bool HasUtf16Mark(std::string_view bytes, bool& big) {
  if (bytes.size() < 2) return false;
  const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
  big = a == 0xFE;
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

// Filler lines of UTF-16 text in the byte order `big`, `size` bytes long:
// ASCII and three-byte characters, lines of varying length, every line end.
inline std::string Utf16Filler(size_t size, bool big) {
  std::string out;
  const auto put = [&out, big](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  };
  for (size_t n = 1; out.size() < size; ++n) {
    for (size_t i = n * 617 % 97; i > 0; --i) put(n % 4 == 0 ? u'\u4e2d' : u'p');
    if (n % 3 != 1) put(u'\r');
    if (n % 3 != 2) put(u'\n');
  }
  out.resize(size);
  return out;
}

// The text a reader hands out for a file's bytes, worked out the plain way:
// the bytes as they are, unless they begin with a UTF-16 byte order mark
// (FF FE little endian, FE FF big endian). Then the code points after it
// (a surrogate pair as one, any other surrogate and an odd last byte as
// U+FFFD), up to a Ctrl-Z, in UTF-8, each line cut before the first
// character that does not fit whole in 80 bytes.
inline std::string ModelReaderText(std::string_view file) {
  const auto byte = [&file](size_t i) { return static_cast<unsigned char>(file[i]); };
  bool big = false;
  if (!HasUtf16Mark(file, big)) return std::string(file);
  const size_t units = (file.size() - 2) / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const char32_t a = byte(2 + 2 * i), b = byte(3 + 2 * i);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  std::u32string cps;
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    const bool pair =
        u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000;
    if (pair) {
      cps += 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else {
      cps += (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
    }
  }
  if (file.size() % 2 != 0) cps += 0xFFFD;
  std::string out, line;
  bool cut = false;
  for (const char32_t c : cps) {
    if (c == 0x1A) break;
    if (c == '\r' || c == '\n') {
      out += line + static_cast<char>(c);
      line.clear();
      cut = false;
      continue;
    }
    std::string enc;
    vz::AppendUtf8(enc, c);
    cut = cut || line.size() + enc.size() > 80;
    if (!cut) line += enc;
  }
  return out + line;
}

// A term's UTF-8 form worked out the plain way: each byte of 128 and above
// as the UTF-8 of its code page 437 glyph's code point (all below U+10000).
inline std::string ModelUtf8Form(std::string_view term) {
  std::string out;
  for (const char ch : term) {
    const auto c = static_cast<unsigned char>(ch);
    const char32_t cp = c < 0x80 ? c : vz::Cp437CodePoint(c);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The occurrence rule of a term: it is not empty, and it stands in the
// (upper-cased) region as typed or in its UTF-8 form.
inline bool ModelOccurs(std::string_view term, std::string_view region) {
  return !term.empty() && (region.find(term) != std::string_view::npos ||
                           region.find(ModelUtf8Form(term)) != std::string_view::npos);
}

// Writes `bytes` to `path`, replacing what was there.
inline void WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string ReadWhole(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace vz::fuzz
