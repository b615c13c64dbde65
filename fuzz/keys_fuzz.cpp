// SPDX-License-Identifier: MIT
// The key decoder, the line editor and the echo of a typed line.
//
// Input (read with FuzzedDataProvider): the screen size and colour, a window
// and a cursor cell, then a stream of steps: a terminal byte, the lapse of
// the Esc delay, or a change of the screen size.
//
// The decoder: every key it yields is a character (Code 0) or a key without
// one named by a known key code; one byte yields at most two keys (a
// pending Esc or Alt-Esc and the byte itself); a plain byte (1 to 126, not Esc) fed
// with nothing pending is that key, DEL is Backspace; after the Esc delay
// nothing is pending.
//
// The editor against a reference editor: text of at most 126 bytes, the
// caret within it, the same text and caret after every key.
//
// The echo: ReadLine on a small console returns what the reference editor
// holds at each Enter, keeps the cursor inside the window, and (while the
// screen size stays) changes no cell outside the window.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/console/console.h"
#include "tools/host/scripted_host.h"

namespace {

// The Alt codes of the keys of a US keyboard, and the one for every other
// character with Alt.
bool AltCode(uint8_t s) {
  return s == vz::KeyAltEsc || s == 0x0E || (s >= vz::KeyAltQ && s <= 0x1C) ||
         (s >= 0x1E && s <= 0x29) || (s >= 0x2B && s <= 0x35) || s == vz::KeyAltSpace ||
         (s >= vz::KeyAlt1 && s <= 0x83) || s == 0xA5 || s == vz::KeyAltOther;
}

bool KnownScan(uint8_t s) {
  return (s >= vz::KeyF1 && s <= vz::KeyF10) || s == vz::KeyHome || s == vz::KeyUp ||
         s == vz::KeyPgUp || s == vz::KeyLeft || s == vz::KeyRight || s == vz::KeyEnd ||
         s == vz::KeyDown || s == vz::KeyPgDn || s == vz::KeyIns || s == vz::KeyDel || AltCode(s);
}

// The editing rules in their plainest form.
struct ModelEditor {
  std::string text;
  size_t caret = 0;
  // True on Enter.
  bool Feed(vz::Key k) {
    if (k.Char == 13) return true;
    if (k.Char == 8) {
      if (caret > 0) text.erase(--caret, 1);
    } else if (k.Char == 27) {
      text.clear();
      caret = 0;
    } else if (k.Char != 0) {
      if (text.size() < 126) text.insert(caret++, 1, static_cast<char>(k.Char));
    } else if (k.Code == vz::KeyLeft) {
      if (caret > 0) --caret;
    } else if (k.Code == vz::KeyRight) {
      if (caret < text.size()) ++caret;
    } else if (k.Code == vz::KeyHome) {
      caret = 0;
    } else if (k.Code == vz::KeyEnd) {
      caret = text.size();
    } else if (k.Code == vz::KeyDel) {
      if (caret < text.size()) text.erase(caret, 1);
    }
    return false;
  }
};

// One thing the host hands out: a key, or a new screen size first.
struct Event {
  vz::Key key;
  int cols = 0, rows = 0;  // nonzero: resize before the key
};

// The scripted host handing out the events' keys, each after its resize.
struct Host : vz::ScriptedHost {
  explicit Host(const std::deque<Event>& events) : events_(events.begin(), events.end()) {
    for (const Event& e : events_) PushKey(e.key);
    on_wait = [this](vz::Console& con) {
      const size_t i = static_cast<size_t>(waits - 1);
      if (i < events_.size() && events_[i].cols > 0) {
        con.Resize(events_[i].cols, events_[i].rows);
        resized = true;
      }
    };
    on_empty = [this](vz::Console&) {
      exhausted = true;
      return vz::Key{13, 0};
    };
  }
  bool Empty() const { return Remaining() == 0; }

  bool exhausted = false;
  bool resized = false;

 private:
  std::vector<Event> events_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int cols = in.ConsumeIntegralInRange(1, 24);
  const int rows = in.ConsumeIntegralInRange(1, 8);
  const bool colour = in.ConsumeBool();
  const int x1 = in.ConsumeIntegralInRange(0, 25), y1 = in.ConsumeIntegralInRange(0, 9);
  const int x2 = in.ConsumeIntegralInRange(0, 25), y2 = in.ConsumeIntegralInRange(0, 9);
  const int cx = in.ConsumeIntegralInRange(0, 25), cy = in.ConsumeIntegralInRange(0, 9);

  // Decode the byte stream into keys.
  vz::KeyDecoder decoder;
  std::deque<Event> events;
  int pending_cols = 0, pending_rows = 0;
  std::vector<vz::Key> out;
  while (in.remaining_bytes() > 0) {
    const int step = in.ConsumeIntegralInRange(0, 15);
    out.clear();
    if (step == 0) {
      decoder.EscTimeout(out);
      FUZZ_CHECK(!decoder.Pending());
      FUZZ_CHECK(out.size() <= 1);
    } else if (step == 1) {
      pending_cols = in.ConsumeIntegralInRange(1, 24);
      pending_rows = in.ConsumeIntegralInRange(1, 8);
      continue;
    } else {
      const uint8_t b = in.ConsumeIntegral<uint8_t>();
      const bool was_pending = decoder.Pending();
      decoder.Feed(b, out);
      FUZZ_CHECK(out.size() <= 2);
      if (!was_pending && b >= 1 && b <= 0x7E && b != 0x1B) {
        FUZZ_CHECK(out.size() == 1 && out[0] == (vz::Key{b, 0}));
      }
      if (!was_pending && b == 0x7F) FUZZ_CHECK(out.size() == 1 && out[0] == (vz::Key{8, 0}));
    }
    for (const vz::Key& k : out) {
      FUZZ_CHECK(k.Char != 0 ? k.Code == 0 : KnownScan(k.Code));
      events.push_back({k, pending_cols, pending_rows});
      pending_cols = pending_rows = 0;
    }
  }

  // The editor against the model, and the lines the echo must return.
  std::vector<std::string> lines;
  {
    vz::LineEditor editor;
    ModelEditor model;
    for (const Event& e : events) {
      const bool done = editor.Feed(e.key) == vz::LineEditor::Result::Done;
      FUZZ_CHECK(done == model.Feed(e.key));
      if (done) {
        lines.push_back(model.text);
        editor = vz::LineEditor();
        model = ModelEditor();
        continue;
      }
      FUZZ_CHECK(editor.Text().size() <= vz::LineEditor::kMaxLine);
      FUZZ_CHECK(editor.Caret() >= 0 &&
                 static_cast<size_t>(editor.Caret()) <= editor.Text().size());
      FUZZ_CHECK(editor.Text() == model.text);
      FUZZ_CHECK(static_cast<size_t>(editor.Caret()) == model.caret);
    }
    lines.push_back(model.text);  // the host's Enter when the keys run out
  }

  // The echo on a small console.
  Host host(events);
  vz::Console con(cols, rows, colour, &host);
  con.Window(x1, y1, x2, y2);
  con.GotoXY(cx, cy);
  con.SetAttr(0x1E);  // echo cells differ from the untouched blanks (0x07)
  std::vector<vz::Cell> before;
  for (int y = 1; y <= con.Rows(); ++y) {
    for (int x = 1; x <= con.Cols(); ++x) before.push_back(con.At(x, y));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string got = vz::ReadLine(con);
    FUZZ_CHECK(got == lines[i]);
    FUZZ_CHECK(con.WhereX() >= 1 && con.WhereX() <= con.WinWidth());
    FUZZ_CHECK(con.WhereY() >= 1 && con.WhereY() <= con.WinHeight());
    FUZZ_CHECK(con.WinLeft() >= 1 && con.WinRight() <= con.Cols());
    FUZZ_CHECK(con.WinTop() >= 1 && con.WinBottom() <= con.Rows());
    if (host.exhausted) break;
  }
  FUZZ_CHECK(host.Empty());
  if (!host.resized) {
    size_t k = 0;
    for (int y = 1; y <= con.Rows(); ++y) {
      for (int x = 1; x <= con.Cols(); ++x, ++k) {
        const bool inside =
            x >= con.WinLeft() && x <= con.WinRight() && y >= con.WinTop() && y <= con.WinBottom();
        if (!inside) FUZZ_CHECK(con.At(x, y) == before[k]);
      }
    }
  }
  return 0;
}
