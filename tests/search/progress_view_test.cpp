// SPDX-License-Identifier: MIT
// The progress view keeps a file's name, its line number and the kept line
// until a frame is due. Whenever it does show a frame, the grid (the status
// row, row 5 and the cursor) must be exactly what drawing every report at
// once would have left there: the same cells, a wide number's digits
// cleared as they would have been, and the cursor where the last drawing
// step put it.
#include "search/progress/progress_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace vz {
namespace {

struct Call {
  bool file = false;   // a file starts (else a report of its lines)
  std::string text;    // the name, or the kept line ("" when none was kept)
  int64_t number = 0;  // the file's number, or its line number
  bool last_was_kept = false;
};

std::vector<Call> MakeCalls(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Call> calls;
  int64_t dir = 0;
  for (int f = 0; f < 40; ++f) {
    std::string name = "f";
    name += std::to_string(f);
    if (rng() % 3 == 0) name.append(rng() % 50, 'n');  // long names, then short ones
    name += ".txt";
    calls.push_back({true, name, ++dir, false});
    int64_t line = 0;
    const int reports = static_cast<int>(rng() % 4);
    for (int r = 0; r < reports; ++r) {
      // Now and then a file of more lines than the field's seven digits.
      line += rng() % 9 == 0 ? 12345678 : 1 + rng() % 300;
      std::string text;
      if (rng() % 2 == 0) {
        text = "kept in ";
        text += name;
        text += " at ";
        text += std::to_string(line);
      }
      calls.push_back({false, text, line, !text.empty() && rng() % 2 == 0});
    }
  }
  return calls;
}

struct Shown {
  std::string status, kept;
  int x = 0, y = 0;
  bool operator==(const Shown&) const = default;
};

Shown Grab(const Console& con) {
  return {test::WindowRow(con, 1), test::WindowRow(con, 5), con.WhereX(), con.WhereY()};
}

void Apply(ProgressView& view, const Call& c) {
  if (c.file) {
    view.FileStart(c.text, c.number);
    return;
  }
  LineText kept;
  kept.Assign(c.text);
  ScanPoint p;
  p.LineNo = c.number;
  p.Lines = 1;
  p.Kept = c.text.empty() ? nullptr : &kept;
  p.LastWasKept = c.last_was_kept;
  view.Progress(p);
}

TEST(ProgressView, AFrameShowsWhatDrawingEveryReportAtOnceShows) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Call> calls = MakeCalls(seed);

    // Every report drawn as it comes.
    test::ScriptedHost eager_host;
    eager_host.frame_due = true;
    Console eager_con(80, 25, true, &eager_host);
    eager_con.Window(1, 2, 80, 25);
    ProgressView eager(eager_con);
    eager.Start();
    std::vector<Shown> after;
    for (const Call& c : calls) {
      Apply(eager, c);
      eager.Draw();
      after.push_back(Grab(eager_con));
    }

    // Frames now and then: each must show the state after its call.
    std::mt19937 rng(seed * 31);
    size_t at = 0;
    std::vector<std::pair<size_t, Shown>> frames;
    test::ScriptedHost lazy_host;
    lazy_host.on_frame = [&rng] { return rng() % 5 == 0; };
    lazy_host.on_present = [&](const Console& con) { frames.push_back({at, Grab(con)}); };
    Console lazy_con(80, 25, true, &lazy_host);
    lazy_con.Window(1, 2, 80, 25);
    ProgressView lazy(lazy_con);
    lazy.Start();
    for (at = 0; at < calls.size(); ++at) Apply(lazy, calls[at]);
    ASSERT_GT(frames.size(), 3u);
    ASSERT_LT(frames.size(), calls.size() / 2);  // most reports were drawn late
    for (const auto& [call, shown] : frames) {
      EXPECT_EQ(shown, after[call]) << "frame at call " << call;
    }
    lazy.Draw();
    EXPECT_EQ(Grab(lazy_con), after.back());
  }
}

}  // namespace
}  // namespace vz
