// SPDX-License-Identifier: MIT
// UTF-16 text turned into UTF-8 as it is read; private to the text-files
// module.
//
// A text file that begins with a UTF-16 byte order mark (FF FE for little
// endian, FE FF for big endian) is handed out by the reader as UTF-8, so
// the lines of every reader are UTF-8, code page 437 or plain bytes and
// nothing else. The decoder takes the file's bytes after the mark in blocks
// of any size (a unit, or a surrogate pair, split between two blocks is
// carried over to the next) and writes UTF-8 with the units CR (13) and
// LF (10) as the bytes that end a line. A line keeps at most LineText::kMax
// bytes of UTF-8: it is cut before the first character that would not fit
// whole, which is all of a line the reader ever keeps, so what is dropped
// is never decoded into the buffer. A unit that is not a character (a
// surrogate without its partner) and an odd last byte become U+FFFD. A
// Ctrl-Z (U+001A) ends the text: it is written, and nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vz {

enum class Utf16Order : uint8_t { None, Little, Big };

// The byte order mark's size, and the order a file beginning with `first`
// is marked with (None without the mark).
constexpr size_t kUtf16MarkSize = 2;
Utf16Order Utf16MarkOf(std::string_view first);

class Utf16Decoder {
 public:
  // The most bytes one unit can add: U+FFFD for a high surrogate that the
  // unit does not complete, and the unit's own character.
  static constexpr size_t kMostPerUnit = 6;

  // A new text of byte order `order` begins, at the start of a line.
  void Start(Utf16Order order);
  // Decodes `in`, the bytes that follow what came before, into `out`,
  // which has room for `room` bytes (at least kMostPerUnit). Stops when the
  // input is used up, when less than kMostPerUnit of room is left, or after
  // a Ctrl-Z; `used` says how many bytes of `in` were taken (a last odd one
  // is taken, and kept for the next). Returns the bytes written.
  size_t Decode(std::string_view in, size_t& used, char* out, size_t room);
  // The input ended: what waits for a partner (a high surrogate, an odd
  // byte) is written as U+FFFD. At most kMostPerUnit bytes.
  size_t Finish(char* out);
  // A Ctrl-Z was written: the text has ended.
  bool Ended() const { return ended_; }

 private:
  char* Take(uint16_t unit, char* out);
  char* Put(char32_t c, char* out);

  bool big_ = false;
  bool ended_ = false;
  bool odd_ = false;  // one byte of a unit is held in byte_
  uint8_t byte_ = 0;
  uint16_t high_ = 0;  // a high surrogate waiting for its low one, or 0
  size_t line_ = 0;    // UTF-8 bytes of the current line written
};

// The reader's state for a UTF-16 file: the bytes read and not yet
// decoded, and the decoder.
struct Utf16Input {
  Utf16Decoder Decoder;
  std::unique_ptr<char[]> Raw;  // a block of the file as read
  size_t Pos = 0, Len = 0;      // Raw[Pos, Len) is still to be decoded
  bool RawDone = false;         // the file gives no more bytes
};

}  // namespace vz
