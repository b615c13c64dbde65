// SPDX-License-Identifier: MIT
// Keys: the PC key model, the decoder that turns a terminal's bytes into
// keys, and the editable line that typed keys build. Both are plain objects
// fed input, tested without a terminal or a screen.
//
// This header is the whole public API of the keys module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// ---------------------------------------------------------------------------
// Keys

// The PC key codes (the keyboard's scan codes) of keys that have no character.
enum KeyCode : uint8_t {
  KeyF1 = 0x3B,
  KeyF2,
  KeyF3,
  KeyF4,
  KeyF5,
  KeyF6,
  KeyF7,
  KeyF8,
  KeyF9,
  KeyF10,
  KeyHome = 0x47,
  KeyUp = 0x48,
  KeyPgUp = 0x49,
  KeyLeft = 0x4B,
  KeyRight = 0x4D,
  KeyEnd = 0x4F,
  KeyDown = 0x50,
  KeyPgDn = 0x51,
  KeyIns = 0x52,
  KeyDel = 0x53,
  // A character with Alt (or Meta) held is a key without a character. It
  // reads as the PC's Alt code of the key that types the character on a US
  // keyboard, shifted or not: Alt-Esc 0x01, Alt-Backspace 0x0E, Alt-Q to
  // Alt-] 0x10-0x1B, Alt-Enter 0x1C, Alt-A to Alt-` 0x1E-0x29, Alt-\ to
  // Alt-/ 0x2B-0x35, Alt-Space 0x39, Alt-1 to Alt-= 0x78-0x83, Alt-Tab 0xA5;
  // Alt with any other character (one beyond ASCII, a control byte) reads
  // as KeyAltOther.
  KeyAltEsc = 0x01,
  KeyAltQ = 0x10,
  KeyAltE = 0x12,
  KeyAltS = 0x1F,
  KeyAltX = 0x2D,
  KeyAltSpace = 0x39,
  KeyAlt1 = 0x78,
  KeyAltOther = 0xFF,
};

// One key press. Char != 0: a key with a character (a code page 437 byte;
// Enter 13, Backspace 8, Esc 27, Ctrl-letters 1-26). Char == 0: a key without
// a character, identified by Code.
struct Key {
  uint8_t Char = 0;
  uint8_t Code = 0;
  bool operator==(const Key&) const = default;
};

// Turns the bytes a terminal sends into keys. Pure: fed bytes and the lapse
// of the Esc delay, it yields keys, with no terminal involved.
//  - UTF-8 sequences decode to code points; those code page 437 has become
//    their byte, others are dropped (never stored as something else).
//  - DEL (0x7F) is Backspace (8); CR is Enter (13).
//  - Escape sequences of xterm, tmux, screen, rxvt and the Linux console
//    (CSI and SS3 forms, with or without modifier parameters) become the
//    key codes above; unknown sequences are swallowed whole.
//  - A lone ESC is the Esc key once the Esc delay has passed (EscTimeout).
//    ESC followed by a character before the delay is that character with
//    Alt: a key without a character (its Alt code above), so Alt-E, Alt-X
//    and the like can neither run a command nor be typed. ESC followed by a
//    whole escape sequence (ESC ESC [ A, the Alt-cursor keys of rxvt) is that
//    sequence's key, Alt being a modifier like Shift or Ctrl in a sequence's
//    parameters; ESC ESC alone is Alt-Esc.
//  - Input is UTF-8. A byte of 128 and above that does not belong to a valid
//    UTF-8 sequence (what a terminal whose Meta key sets the eighth bit
//    sends) yields no key at all: it is never typed as a character and
//    never runs a command, and the next plain byte stands alone. Two such
//    bytes that happen to form a valid sequence are that character: the
//    terminal itself could not tell them from it.
class KeyDecoder {
 public:
  // Feeds one byte; appends any completed keys to out.
  void Feed(uint8_t byte, std::vector<Key>& out);
  // The Esc delay passed with no more bytes: a pending lone ESC becomes the
  // Esc key; a pending partial sequence is dropped.
  void EscTimeout(std::vector<Key>& out);
  // True while an unfinished sequence is pending (the host then waits only
  // the short Esc delay for more).
  bool Pending() const { return stage_ != Stage::Ground; }

 private:
  // Where the decoder stands between two bytes; each stage has its handler.
  enum class Stage : uint8_t {
    Ground,   // between keys
    Esc,      // after an ESC: the Esc key, Alt, or the start of a sequence
    EscEsc,   // after ESC ESC: Alt-Esc, or Alt on the sequence that follows
    Csi,      // inside ESC [: parameters and intermediates up to a final byte
    Ss3,      // inside ESC O: likewise
    LinuxF,   // after the Linux console's ESC [ [: a letter names F1-F5
    Utf8,     // inside a UTF-8 character
    AltUtf8,  // inside a UTF-8 character after an ESC (Alt with it)
  };
  // Appends the key a complete CSI or SS3 sequence names, if any.
  using KeyOfSequence = void (*)(std::string_view params, uint8_t final, std::vector<Key>& out);

  void OnGround(uint8_t byte, std::vector<Key>& out);
  void OnEsc(uint8_t byte, std::vector<Key>& out);
  void OnEscEsc(uint8_t byte, std::vector<Key>& out);
  void OnCsi(uint8_t byte, std::vector<Key>& out);
  void OnSs3(uint8_t byte, std::vector<Key>& out);
  void OnLinuxF(uint8_t byte, std::vector<Key>& out);
  void OnUtf8(uint8_t byte, std::vector<Key>& out);
  void OnAltUtf8(uint8_t byte, std::vector<Key>& out);
  // Enters the sequence that '[' (CSI) or 'O' (SS3) introduces.
  void StartSequence(uint8_t introducer);
  // A byte of a CSI or SS3 sequence past its first stage: ends it (a final
  // byte, or `ends`), breaks it off, or is collected.
  void ContinueSequence(uint8_t byte, bool ends, KeyOfSequence key, std::vector<Key>& out);
  // Enters `stage` with a UTF-8 lead byte held.
  void StartUtf8(uint8_t lead, Stage stage);
  // Appends a continuation byte; true while the character is still cut short.
  bool Utf8Cut(uint8_t byte);

  Stage stage_ = Stage::Ground;
  std::string params_;  // parameter and intermediate bytes of the CSI or SS3 sequence
  std::string utf8_;    // the bytes of the UTF-8 character so far
};

// ---------------------------------------------------------------------------
// Line input

// The editable line, as a plain object fed keys. At most kMaxLine bytes;
// Backspace, Delete, Left, Right, Home and End edit; Esc empties the line;
// Enter ends it. Characters are code page 437 bytes (1-255 except 8, 13, 27).
class LineEditor {
 public:
  static constexpr int kMaxLine = 126;
  enum class Result { Editing, Done };
  Result Feed(Key key);
  const std::string& Text() const { return text_; }
  int Caret() const { return caret_; }  // 0-based insertion point

 private:
  std::string text_;
  int caret_ = 0;
};

}  // namespace vz
