// SPDX-License-Identifier: MIT
// The terminal's keyboard bytes turned into PC keys.
//
// Bytes arrive one at a time. Plain bytes are keys at once; an ESC or a UTF-8
// lead byte starts a sequence that is pending until it is complete (or proven
// not to be one). The decoder's stage says what the bytes so far began (an
// ESC, ESC ESC, a CSI or SS3 sequence, the Linux console's ESC [ [, a UTF-8
// character, one after an ESC), and each stage has one handler for the next
// byte; a byte that proves the pending bytes no sequence drops them and is
// taken again by the ground stage, as if it had come alone. Escape sequences follow the shape
// terminals use: CSI is ESC '[' then parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F and
// one final byte 0x40-0x7E; SS3 is ESC 'O', optional parameters, and one
// final byte. The first number of the parameters names the key for the "~"
// forms; a modifier after ";" (Shift, Ctrl, Alt) does not change which key
// it is. Whatever is not a key we know is swallowed whole, so the rest of a
// sequence can never arrive as typed letters.
//
// An ESC is held until the next byte or the Esc delay decides what it is:
// the Esc key (the delay passed), the start of a sequence ('[' or 'O'), or
// the Alt prefix of the character that follows it in the same burst. A
// prefixed character is swallowed whole (a UTF-8 one included) and becomes
// a key without a character; a prefixed sequence is its own key.
#include <string_view>

#include "platform/keys/keys.h"
#include "platform/text/text.h"

namespace vz {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Most parameter and intermediate bytes kept verbatim; a longer sequence is
// swallowed up to its final byte without being kept.
constexpr size_t kMaxParams = 30;

Key Coded(uint8_t code) { return {0, code}; }

// The keys of a US keyboard by rows, unshifted and shifted, with the PC's
// Alt code of each row's first key. Codes run on along a row.
struct AltRow {
  std::string_view Plain, Shifted;
  uint8_t First;
};
constexpr AltRow kAltRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", KeyAlt1},
    {"qwertyuiop[]", "QWERTYUIOP{}", KeyAltQ},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};

// The key of character c (a byte below 0x80) pressed with Alt.
Key AltKey(uint8_t c) {
  switch (c) {
    case kEsc:
      return Coded(KeyAltEsc);
    case 8:
    case 0x7F:
      return Coded(0x0E);
    case 9:
      return Coded(0xA5);
    case 13:
      return Coded(0x1C);
    case ' ':
      return Coded(KeyAltSpace);
    default:
      break;
  }
  // Ctrl-letters (1-26) are their letter's key.
  if (c >= 1 && c <= 26) c = static_cast<uint8_t>('a' + c - 1);
  for (const AltRow& row : kAltRows) {
    for (std::string_view keys : {row.Plain, row.Shifted}) {
      const size_t at = keys.find(static_cast<char>(c));
      if (at != std::string_view::npos) return Coded(static_cast<uint8_t>(row.First + at));
    }
  }
  return Coded(KeyAltOther);
}

// Keys of the "ESC [ n ~" family (also rxvt's "^", "@" and "$" finals).
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return KeyHome;
    case 2:
      return KeyIns;
    case 3:
      return KeyDel;
    case 4:
    case 8:
      return KeyEnd;
    case 5:
      return KeyPgUp;
    case 6:
      return KeyPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return KeyF1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return KeyF6 + (n - 17);
    default:
      return -1;
  }
}

// Keys named by the final letter alone (cursor keys, Home, End, F1-F4),
// shared by the CSI and SS3 forms.
int LetterKey(uint8_t f) {
  switch (f) {
    case 'A':
      return KeyUp;
    case 'B':
      return KeyDown;
    case 'C':
      return KeyRight;
    case 'D':
      return KeyLeft;
    case 'H':
      return KeyHome;
    case 'F':
      return KeyEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return KeyF1 + (f - 'P');
    default:
      return -1;
  }
}

// rxvt's shifted (CSI) and control (SS3) cursor keys: lower-case finals.
int RxvtArrow(uint8_t f) {
  switch (f) {
    case 'a':
      return KeyUp;
    case 'b':
      return KeyDown;
    case 'c':
      return KeyRight;
    case 'd':
      return KeyLeft;
    default:
      return -1;
  }
}

// Characters of the numeric keypad in application mode (SS3 finals).
int KeypadChar(uint8_t f) {
  if (f >= 'p' && f <= 'y') return '0' + (f - 'p');
  switch (f) {
    case 'M':
      return 13;
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    default:
      return -1;
  }
}

// True when the parameters are only digits and semicolons (no private
// markers such as '?', '<', '>' or '=' and no intermediates).
bool PlainParams(std::string_view p) {
  for (char c : p) {
    if (!((c >= '0' && c <= '9') || c == ';')) return false;
  }
  return true;
}

// The first number of the parameters; 0 when there is none.
int FirstNumber(std::string_view p) {
  int n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 9999) break;
  }
  return n;
}

// The key of a complete CSI sequence with parameters p and final byte f.
void CsiKey(std::string_view p, uint8_t f, std::vector<Key>& out) {
  if (!PlainParams(p)) return;
  int code = -1;
  if (f == '~' || f == '^' || f == '@' || f == '$') {
    code = TildeKey(FirstNumber(p));
  } else if (p.empty() || p[0] == '1') {
    // "ESC [ A" or the modifier form "ESC [ 1 ; 5 A".
    code = LetterKey(f);
  }
  if (code < 0 && p.empty()) code = RxvtArrow(f);
  if (code >= 0) out.push_back(Coded(static_cast<uint8_t>(code)));
}

// The key of a complete SS3 sequence.
void Ss3Key(std::string_view p, uint8_t f, std::vector<Key>& out) {
  if (!PlainParams(p)) return;
  int code = LetterKey(f);
  if (code < 0) code = RxvtArrow(f);
  if (code >= 0) {
    out.push_back(Coded(static_cast<uint8_t>(code)));
    return;
  }
  const int c = KeypadChar(f);
  if (c >= 0) out.push_back({static_cast<uint8_t>(c), 0});
}

// True when byte b begins a UTF-8 sequence of two or more bytes.
bool StartsUtf8(uint8_t b) {
  const char c = static_cast<char>(b);
  return Utf8At(std::string_view(&c, 1)).What == Utf8Char::Cut;
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

void KeyDecoder::Feed(uint8_t byte, std::vector<Key>& out) {
  switch (stage_) {
    case Stage::Ground:
      return OnGround(byte, out);
    case Stage::Esc:
      return OnEsc(byte, out);
    case Stage::EscEsc:
      return OnEscEsc(byte, out);
    case Stage::Csi:
      return OnCsi(byte, out);
    case Stage::Ss3:
      return OnSs3(byte, out);
    case Stage::LinuxF:
      return OnLinuxF(byte, out);
    case Stage::Utf8:
      return OnUtf8(byte, out);
    case Stage::AltUtf8:
      return OnAltUtf8(byte, out);
  }
}

void KeyDecoder::EscTimeout(std::vector<Key>& out) {
  if (stage_ == Stage::Esc) out.push_back({kEsc, 0});
  if (stage_ == Stage::EscEsc) out.push_back(AltKey(kEsc));
  stage_ = Stage::Ground;
}

void KeyDecoder::OnGround(uint8_t byte, std::vector<Key>& out) {
  if (byte == kEsc) {
    stage_ = Stage::Esc;
  } else if (byte == 0x7F) {
    out.push_back({8, 0});
  } else if (byte == 0) {
    // Ctrl-Space / Ctrl-@: no character and no key of ours.
  } else if (byte < 0x80) {
    out.push_back({byte, 0});
  } else if (StartsUtf8(byte)) {
    StartUtf8(byte, Stage::Utf8);
  }
  // Stray continuation bytes and invalid lead bytes are dropped.
}

void KeyDecoder::OnEsc(uint8_t byte, std::vector<Key>& out) {
  if (byte == '[' || byte == 'O') {
    StartSequence(byte);
  } else if (byte == kEsc) {
    stage_ = Stage::EscEsc;
  } else if (StartsUtf8(byte)) {
    StartUtf8(byte, Stage::AltUtf8);  // Alt with a character beyond ASCII
  } else {
    // ESC and a character together: that character with Alt. A byte that
    // is no character (NUL, a stray UTF-8 byte) still ends the prefix.
    stage_ = Stage::Ground;
    if (byte != 0) out.push_back(byte < 0x80 ? AltKey(byte) : Coded(KeyAltOther));
  }
}

void KeyDecoder::OnEscEsc(uint8_t byte, std::vector<Key>& out) {
  // Alt on a sequence's key, or Alt-Esc and a byte that stands alone.
  if (byte == '[' || byte == 'O') return StartSequence(byte);
  stage_ = Stage::Ground;
  out.push_back(AltKey(kEsc));
  OnGround(byte, out);
}

void KeyDecoder::OnCsi(uint8_t byte, std::vector<Key>& out) {
  // The Linux console's F1-F5: ESC [ [ A..E.
  if (params_.empty() && byte == '[') {
    stage_ = Stage::LinuxF;
    return;
  }
  // rxvt ends its modified editing keys with '$' (an intermediate byte in
  // the general form) straight after the number.
  const bool rxvt_dollar =
      byte == '$' && !params_.empty() && params_.back() >= '0' && params_.back() <= '9';
  ContinueSequence(byte, rxvt_dollar, CsiKey, out);
}

void KeyDecoder::OnSs3(uint8_t byte, std::vector<Key>& out) {
  ContinueSequence(byte, false, Ss3Key, out);
}

void KeyDecoder::OnLinuxF(uint8_t byte, std::vector<Key>& out) {
  // Any single byte ends the form.
  stage_ = Stage::Ground;
  if (byte >= 'A' && byte <= 'E') out.push_back(Coded(static_cast<uint8_t>(KeyF1 + (byte - 'A'))));
}

void KeyDecoder::OnUtf8(uint8_t byte, std::vector<Key>& out) {
  if (!IsContinuation(byte)) {
    // Cut short: the partial character is dropped and the byte stands alone.
    stage_ = Stage::Ground;
    return OnGround(byte, out);
  }
  if (Utf8Cut(byte)) return;
  stage_ = Stage::Ground;
  // An overlong form, a surrogate or a code point beyond U+10FFFF is no
  // character; its bytes are dropped.
  const Utf8Char ch = Utf8At(utf8_);
  if (ch.What != Utf8Char::Whole) return;
  const int b = Cp437FromCodePoint(ch.Cp);
  // A glyph whose byte is the code of Backspace, Enter or Esc would act as
  // that key; such characters cannot be typed and are dropped like the
  // ones code page 437 lacks.
  if (b > 0 && b != 8 && b != 13 && b != kEsc) out.push_back({static_cast<uint8_t>(b), 0});
}

void KeyDecoder::OnAltUtf8(uint8_t byte, std::vector<Key>& out) {
  // Alt with a UTF-8 character: its bytes are swallowed, and it is a key
  // without a character whether or not code page 437 has it (or it is cut
  // short, and the byte that cut it stands alone).
  const bool cut_short = !IsContinuation(byte);
  if (!cut_short && Utf8Cut(byte)) return;
  stage_ = Stage::Ground;
  out.push_back(Coded(KeyAltOther));
  if (cut_short) OnGround(byte, out);
}

void KeyDecoder::StartSequence(uint8_t introducer) {
  stage_ = introducer == '[' ? Stage::Csi : Stage::Ss3;
  params_.clear();
}

void KeyDecoder::ContinueSequence(uint8_t byte, bool ends, SequenceKey key, std::vector<Key>& out) {
  if (byte < 0x20 || byte > 0x7E) {
    // Not part of any sequence: the sequence so far is dropped and the byte
    // stands alone (an ESC starting the next one, a control key, ...).
    stage_ = Stage::Ground;
    return OnGround(byte, out);
  }
  if (byte >= 0x40 || ends) {
    stage_ = Stage::Ground;
    return key(params_, byte, out);
  }
  // A parameter or intermediate byte: keep collecting. An overlong sequence
  // keeps only a marker that no key has, so it is still swallowed whole.
  if (params_.size() >= kMaxParams) params_.assign(1, '?');
  params_.push_back(static_cast<char>(byte));
}

void KeyDecoder::StartUtf8(uint8_t lead, Stage stage) {
  stage_ = stage;
  utf8_.assign(1, static_cast<char>(lead));
}

bool KeyDecoder::Utf8Cut(uint8_t byte) {
  utf8_.push_back(static_cast<char>(byte));
  return Utf8At(utf8_).What == Utf8Char::Cut;
}

}  // namespace vz
