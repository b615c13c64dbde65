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
// it is. The stages only parse; which key a sequence names is one table of
// data (kSequenceKeys). Whatever is not a key we know is swallowed whole, so
// the rest of a sequence can never arrive as typed letters.
//
// An ESC is held until the next byte or the Esc delay decides what it is:
// the Esc key (the delay passed), the start of a sequence ('[' or 'O'), or
// the Alt prefix of the character that follows it in the same burst. A
// prefixed character is swallowed whole (a UTF-8 one included) and becomes
// a key without a character; a prefixed sequence is its own key.
#include <optional>
#include <string_view>

#include "platform/keys/keys.h"
#include "platform/text/text.h"

namespace vz {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Most parameter and intermediate bytes kept verbatim; a longer sequence is
// swallowed up to its final byte without being kept.
constexpr size_t kMaxParams = 30;

constexpr Key Coded(uint8_t code) { return {0, code}; }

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

// What names the key in a sequence: the number of a "~" form, or the final
// byte of the others.
enum class Form : uint8_t {
  Tilde,   // ESC [ n ~ (rxvt also ends with ^, @ or $)
  Letter,  // ESC [ X, its modifier form ESC [ 1 ; m X, and ESC O X
  Rxvt,    // rxvt's shifted (CSI) and control (SS3) cursor keys: ESC [ a, ESC O a
  Keypad,  // the numeric keypad in application mode: ESC O p is '0'
  LinuxF,  // the Linux console's F1-F5: ESC [ [ A
  Alt,     // ESC and a control character or blank: Alt on a key of its own code
};

struct SequenceKey {
  Form In;
  int Id;  // the number or the final byte
  Key Is;
};

// Every sequence key we know, as data: the decoder's stages parse a sequence
// into its form and id, and this table names the key.
constexpr SequenceKey kSequenceKeys[] = {
    {Form::Tilde, 1, Coded(KeyHome)},     {Form::Tilde, 7, Coded(KeyHome)},
    {Form::Tilde, 2, Coded(KeyIns)},      {Form::Tilde, 3, Coded(KeyDel)},
    {Form::Tilde, 4, Coded(KeyEnd)},      {Form::Tilde, 8, Coded(KeyEnd)},
    {Form::Tilde, 5, Coded(KeyPgUp)},     {Form::Tilde, 6, Coded(KeyPgDn)},
    {Form::Tilde, 11, Coded(KeyF1)},      {Form::Tilde, 12, Coded(KeyF2)},
    {Form::Tilde, 13, Coded(KeyF3)},      {Form::Tilde, 14, Coded(KeyF4)},
    {Form::Tilde, 15, Coded(KeyF5)},      {Form::Tilde, 17, Coded(KeyF6)},
    {Form::Tilde, 18, Coded(KeyF7)},      {Form::Tilde, 19, Coded(KeyF8)},
    {Form::Tilde, 20, Coded(KeyF9)},      {Form::Tilde, 21, Coded(KeyF10)},
    {Form::Letter, 'A', Coded(KeyUp)},    {Form::Letter, 'B', Coded(KeyDown)},
    {Form::Letter, 'C', Coded(KeyRight)}, {Form::Letter, 'D', Coded(KeyLeft)},
    {Form::Letter, 'H', Coded(KeyHome)},  {Form::Letter, 'F', Coded(KeyEnd)},
    {Form::Letter, 'P', Coded(KeyF1)},    {Form::Letter, 'Q', Coded(KeyF2)},
    {Form::Letter, 'R', Coded(KeyF3)},    {Form::Letter, 'S', Coded(KeyF4)},
    {Form::Rxvt, 'a', Coded(KeyUp)},      {Form::Rxvt, 'b', Coded(KeyDown)},
    {Form::Rxvt, 'c', Coded(KeyRight)},   {Form::Rxvt, 'd', Coded(KeyLeft)},
    {Form::Keypad, 'p', {'0', 0}},        {Form::Keypad, 'q', {'1', 0}},
    {Form::Keypad, 'r', {'2', 0}},        {Form::Keypad, 's', {'3', 0}},
    {Form::Keypad, 't', {'4', 0}},        {Form::Keypad, 'u', {'5', 0}},
    {Form::Keypad, 'v', {'6', 0}},        {Form::Keypad, 'w', {'7', 0}},
    {Form::Keypad, 'x', {'8', 0}},        {Form::Keypad, 'y', {'9', 0}},
    {Form::Keypad, 'M', {13, 0}},         {Form::Keypad, 'j', {'*', 0}},
    {Form::Keypad, 'k', {'+', 0}},        {Form::Keypad, 'l', {',', 0}},
    {Form::Keypad, 'm', {'-', 0}},        {Form::Keypad, 'n', {'.', 0}},
    {Form::Keypad, 'o', {'/', 0}},        {Form::Keypad, 'X', {'=', 0}},
    {Form::LinuxF, 'A', Coded(KeyF1)},    {Form::LinuxF, 'B', Coded(KeyF2)},
    {Form::LinuxF, 'C', Coded(KeyF3)},    {Form::LinuxF, 'D', Coded(KeyF4)},
    {Form::LinuxF, 'E', Coded(KeyF5)},    {Form::Alt, kEsc, Coded(KeyAltEsc)},
    {Form::Alt, 8, Coded(0x0E)},          {Form::Alt, 0x7F, Coded(0x0E)},
    {Form::Alt, 9, Coded(0xA5)},          {Form::Alt, 13, Coded(0x1C)},
    {Form::Alt, ' ', Coded(KeyAltSpace)},
};

// The key the table names for a sequence's form and id, if any.
std::optional<Key> Lookup(Form in, int id) {
  for (const SequenceKey& k : kSequenceKeys) {
    if (k.In == in && k.Id == id) return k.Is;
  }
  return std::nullopt;
}

// The key of character c (a byte below 0x80) pressed with Alt.
Key AltKey(uint8_t c) {
  if (const auto key = Lookup(Form::Alt, c)) return *key;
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
  std::optional<Key> key;
  if (f == '~' || f == '^' || f == '@' || f == '$') {
    key = Lookup(Form::Tilde, FirstNumber(p));
  } else if (p.empty() || p[0] == '1') {
    // "ESC [ A" or the modifier form "ESC [ 1 ; 5 A".
    key = Lookup(Form::Letter, f);
  }
  if (!key && p.empty()) key = Lookup(Form::Rxvt, f);
  if (key) out.push_back(*key);
}

// The key of a complete SS3 sequence.
void Ss3Key(std::string_view p, uint8_t f, std::vector<Key>& out) {
  if (!PlainParams(p)) return;
  for (Form in : {Form::Letter, Form::Rxvt, Form::Keypad}) {
    if (const auto key = Lookup(in, f)) return out.push_back(*key);
  }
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
  if (const auto key = Lookup(Form::LinuxF, byte)) out.push_back(*key);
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

void KeyDecoder::ContinueSequence(uint8_t byte, bool ends, KeyOfSequence key,
                                  std::vector<Key>& out) {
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
